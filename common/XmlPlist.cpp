#include "common/XmlPlist.h"

#include "common/BinaryPlist.h"
#include "common/LibplistBridge.h"

namespace orvane::plist {

Result<Value> readXml(std::span<const std::uint8_t> bytes) {
    // libplist's memory reader would also take a binary list; this entry point is for XML only,
    // so binary input goes to our own reader through readAny instead.
    if (isBinaryPlist(bytes)) return commonError("Invalid XML property list: the data is a binary property list");
    return readWithLibplist(bytes);
}

Result<Value> readAny(std::span<const std::uint8_t> bytes) {
    if (isBinaryPlist(bytes)) return readBinary(bytes);
    return readXml(bytes);
}

}  // namespace orvane::plist
