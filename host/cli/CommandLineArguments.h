#pragma once
// The process arguments as text, decoded as the platform decodes them (see Utf8Repair).

#include <string>
#include <vector>

namespace orvane::host::CommandLineArguments {

// The arguments after the program name.
std::vector<std::string> decode(int argc, char** argv);

}  // namespace orvane::host::CommandLineArguments
