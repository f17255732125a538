#pragma once
// A request/reply protocol as the connection knows it: its methods by selector, the number
// of arguments of each request and of its reply, and the classes allowed at each position.
// A method without a reply is one-way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wallpaperkit/AllowedClasses.h"

namespace orvane::platform::wallpaperkit {

struct MethodDescription {
    std::string selector;
    // One entry per argument: the classes its declared type admits until a set is registered.
    std::vector<AllowedClasses> arguments;
    // The reply's arguments; none for a one-way request.
    std::optional<std::vector<AllowedClasses>> replyArguments;

    bool hasReply() const { return replyArguments.has_value(); }
};

class ProtocolInterface {
public:
    ProtocolInterface() = default;
    ProtocolInterface(std::string name, std::vector<MethodDescription> methods);

    const std::string& name() const { return name_; }
    const MethodDescription* method(std::string_view selector) const;
    const std::vector<MethodDescription>& methods() const { return methods_; }

    // Replaces the classes allowed at one position; false when the protocol has no such position.
    bool setClasses(std::string_view selector, std::size_t argumentIndex, bool ofReply, AllowedClasses classes);
    // The classes allowed at a position, or nullptr when there is no such position.
    const AllowedClasses* classes(std::string_view selector, std::size_t argumentIndex, bool ofReply) const;

private:
    MethodDescription* findMethod(std::string_view selector);

    std::string name_;
    std::vector<MethodDescription> methods_;
};

}  // namespace orvane::platform::wallpaperkit
