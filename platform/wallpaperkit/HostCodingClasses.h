#pragma once
// The host's classes that adopt coding, by name, with their decoding initialisers: what the
// keyed unarchiver can make of an archived instance of a class that is not a value class.

#include <memory>
#include <string_view>

namespace orvane::platform::wallpaperkit {

class DecodedHostObject;
class KeyedUnarchiver;

// Decodes the instance whose keys the coder reads now; nothing when the initialiser refuses
// (it then says why through the coder, or leaves the coder without an error).
using HostClassDecoder = std::shared_ptr<DecodedHostObject> (*)(KeyedUnarchiver& coder);

// nullptr for a class that does not adopt coding or is not the host's.
HostClassDecoder hostClassDecoder(std::string_view className);

}  // namespace orvane::platform::wallpaperkit
