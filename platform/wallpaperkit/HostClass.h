#pragma once
// A class of the host's framework as the extension sees it: its name, its instance size and
// the offsets of its instance variables (the stand-ins of class_getInstanceSize,
// class_getInstanceVariable and ivar_getOffset).

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/wallpaperkit/HostClassInfo.h"

namespace orvane::platform::wallpaperkit {

class HostClass {
public:
    // `info` must stay valid for the class's life: the framework's tables are never unloaded.
    explicit HostClass(const OrvaneClassInfo* info) : info_(info) {}

    std::string_view name() const { return info_->name ? info_->name : ""; }
    std::size_t instanceSize() const { return info_->instanceSize; }
    // The instance variable of that name, or nullptr.
    const OrvaneIvarInfo* instanceVariable(std::string_view ivarName) const;
    std::optional<std::ptrdiff_t> ivarOffset(std::string_view ivarName) const;
    const OrvaneClassInfo* info() const { return info_; }

    friend bool operator==(const HostClass& a, const HostClass& b) { return a.info_ == b.info_; }

private:
    const OrvaneClassInfo* info_;
};

}  // namespace orvane::platform::wallpaperkit
