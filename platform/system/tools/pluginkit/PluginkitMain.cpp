// pluginkit: the plug-in registry command of the stand-in system.
//
//   pluginkit -a PATH...                          register the plug-in bundles
//   pluginkit -e use|ignore|default -i ID         set the user's election for a plug-in
//   pluginkit -m [-i ID]                          list the matching plug-ins that are not ignored,
//                                                 one "+    ID(version)" line each ('+' elected for use)
//
// Exit status 0 on success (also for a listing without matches, which prints nothing),
// 1 when an operation fails, 2 for a usage error; messages go to standard error.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/PluginRegistry.h"

using orvane::platform::system::PluginRegistry;

namespace {

int usage() {
    std::fputs("usage: pluginkit -a PATH... | -e use|ignore|default -i IDENTIFIER | -m [-i IDENTIFIER]\n", stderr);
    return 2;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "pluginkit: %s\n", message.c_str());
    return 1;
}

// "-i ID" at the given position, the rest of the arguments being nothing else.
std::optional<std::string> identifierOption(const std::vector<std::string>& arguments, std::size_t at) {
    if (arguments.size() != at + 2 || arguments[at] != "-i" || arguments[at + 1].empty()) return std::nullopt;
    return arguments[at + 1];
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) return usage();
    const PluginRegistry registry;

    if (arguments[0] == "-a") {
        if (arguments.size() < 2) return usage();
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (auto added = registry.add(arguments[i]); !added) return failed(added.error().message);
        }
        return 0;
    }
    if (arguments[0] == "-e") {
        if (arguments.size() < 2) return usage();
        auto election = PluginRegistry::parseElection(arguments[1]);
        auto identifier = identifierOption(arguments, 2);
        if (!election || !identifier) return usage();
        if (auto elected = registry.elect(*identifier, *election); !elected) return failed(elected.error().message);
        return 0;
    }
    if (arguments[0] == "-m") {
        std::optional<std::string> identifier;
        if (arguments.size() > 1) {
            identifier = identifierOption(arguments, 1);
            if (!identifier) return usage();
        }
        auto matches = registry.matching(identifier);
        if (!matches) return failed(matches.error().message);
        for (const auto& plugIn : *matches) std::printf("%s\n", PluginRegistry::listingLine(plugIn).c_str());
        return 0;
    }
    return usage();
}
