#pragma once
// The wire form of reflected values: each value is a property-list dictionary tagged with
// its kind. File descriptors do not travel in the tree: a descriptor leaf names an index
// into the descriptors that accompany the message.
//
// Decoding is secure: the value at the top of a position, every element of a top-level
// list and every object anywhere in the tree must be of a class the position allows, and
// anything else is refused before it is built.

#include <cstddef>
#include <memory>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "platform/wallpaperkit/AllowedClasses.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::platform::wallpaperkit {

// Deeper trees are refused: host objects are a handful of levels deep, and the limit keeps
// hostile input from exhausting the stack.
inline constexpr std::size_t kMaximumReflectedDepth = 64;

// Collects the descriptors of the values being encoded, each once.
class OutgoingDescriptors {
public:
    std::size_t add(const std::shared_ptr<const FileDescriptor>& descriptor);
    const std::vector<std::shared_ptr<const FileDescriptor>>& descriptors() const { return descriptors_; }

private:
    std::vector<std::shared_ptr<const FileDescriptor>> descriptors_;
};

using IncomingDescriptors = std::vector<std::shared_ptr<const FileDescriptor>>;

// The error domain of refused or malformed values.
inline constexpr const char* kWireErrorDomain = "WallpaperKitWire";

plist::Value encodeReflectedValue(const ReflectedValue& value, OutgoingDescriptors& descriptors);
// The same, moving strings, data, dictionaries and lists into the encoded tree: large replies
// (a picker model) are not copied on their way out.
plist::Value encodeReflectedValue(ReflectedValue&& value, OutgoingDescriptors& descriptors);

Result<ReflectedValue> decodeReflectedValue(const plist::Value& encoded, const AllowedClasses& allowed,
                                            const IncomingDescriptors& descriptors);
// The same, moving the encoded tree's strings, data and dictionaries into the value.
Result<ReflectedValue> decodeReflectedValue(plist::Value&& encoded, const AllowedClasses& allowed,
                                            const IncomingDescriptors& descriptors);

}  // namespace orvane::platform::wallpaperkit
