/*
 * Turns argv into owned UTF-8 strings; with argc 0 or 1 the list is empty.
 */
#include "host/cli/CommandLineArguments.h"

#include "host/cli/Utf8Repair.h"

namespace orvane::host::CommandLineArguments {

std::vector<std::string> decode(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(Utf8Repair::repaired(argv[i]));
    return arguments;
}

}  // namespace orvane::host::CommandLineArguments
