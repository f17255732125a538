#include "platform/wallpaperkit/AllowedClasses.h"

namespace orvane::platform::wallpaperkit {

std::string AllowedClasses::joined() const {
    std::string out;
    for (const auto& name : names_) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace orvane::platform::wallpaperkit
