#pragma once
// The plug-in registry stand-in behind bin/pluginkit: which plug-in bundles the user's system
// knows, under which identifier, and whether the user elected to use them.
//
// File: HOME/Library/Application Support/PlugInKit/Registry.plist, a binary property list
//   {"PlugIns": [{"Identifier": s, "Path": s, "Version": s, "Election": "use"|"ignore"|"default"}]}
// One record per identifier; adding a bundle again replaces its record but keeps its election.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace orvane::platform::system {

enum class PluginElection { Default, Use, Ignore };

struct PlugIn {
    std::string identifier;
    std::filesystem::path path;
    std::string version;
    PluginElection election = PluginElection::Default;

    friend bool operator==(const PlugIn&, const PlugIn&) = default;
};

class PluginRegistry {
public:
    static std::filesystem::path defaultFile();

    explicit PluginRegistry(std::filesystem::path file = defaultFile()) : file_(std::move(file)) {}

    // Registers the plug-in bundle at the path (its Contents/Info.plist names it).
    Result<PlugIn> add(const std::filesystem::path& bundle) const;
    // Sets the election of the plug-in with the identifier; fails when none is registered.
    Result<void> elect(std::string_view identifier, PluginElection election) const;
    // The registered plug-ins the user has not told the system to ignore, with the identifier
    // when one is given, in registration order.
    Result<std::vector<PlugIn>> matching(std::optional<std::string_view> identifier) const;
    Result<std::vector<PlugIn>> all() const;

    static std::optional<PluginElection> parseElection(std::string_view text);
    static std::string_view electionName(PluginElection election);
    // "+    identifier(version)": '+' for a plug-in elected for use, ' ' for the default.
    static std::string listingLine(const PlugIn& plugIn);

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace orvane::platform::system
