/*
 * Finds an instance variable by a linear search of the class's table, where the first match wins,
 * and reads its offset from the entry found.
 */
#include "platform/wallpaperkit/HostClass.h"

namespace orvane::platform::wallpaperkit {

const OrvaneIvarInfo* HostClass::instanceVariable(std::string_view ivarName) const {
    for (std::size_t i = 0; i < info_->ivarCount; ++i) {
        const OrvaneIvarInfo& ivar = info_->ivars[i];
        // Entries without a name are skipped: a string_view cannot be compared with a null
        // pointer.
        if (ivar.name && ivarName == ivar.name) return &ivar;
    }
    return nullptr;
}

std::optional<std::ptrdiff_t> HostClass::ivarOffset(std::string_view ivarName) const {
    const OrvaneIvarInfo* ivar = instanceVariable(ivarName);
    if (!ivar) return std::nullopt;
    return ivar->offset;
}

}  // namespace orvane::platform::wallpaperkit
