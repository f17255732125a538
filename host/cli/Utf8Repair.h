#pragma once
// Text as the platform's strings hold it: always well-formed UTF-8. Bytes from outside (process
// arguments, descriptions of lower layers that quote input) are decoded the way the platform
// decodes them, each maximal ill-formed part replaced by U+FFFD, so that every reply built
// from them can be written as JSON and printed.

#include <string>
#include <string_view>

namespace orvane::host::Utf8Repair {

std::string repaired(std::string_view bytes);

}  // namespace orvane::host::Utf8Repair
