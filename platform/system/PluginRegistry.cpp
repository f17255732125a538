/*
 * Stores plug-in records in a property list and answers queries about them. Reads decode the whole
 * list into PlugIn values; add and elect alter those inside a RegistryFile change and encode them
 * back. parseElection and electionName are the two directions of the file's election text, so they
 * must agree.
 */
#include "platform/system/PluginRegistry.h"

#include <algorithm>

#include "platform/system/BundleInfo.h"
#include "platform/system/Paths.h"
#include "platform/system/RegistryFile.h"

namespace orvane::platform::system {
namespace {

constexpr std::string_view kPlugIns = "PlugIns";

std::string stringField(const plist::Dictionary& record, std::string_view key) {
    const plist::Value* value = record.find(key);
    return value && value->string() ? *value->string() : std::string();
}

// Unusable input is passed over rather than reported: a missing list gives no plug-ins, and an
// element that is not a dictionary or has no identifier is skipped. Since add and elect write back
// what this returns, skipped elements are not carried into the list they set.
std::vector<PlugIn> decode(const plist::Dictionary& contents) {
    std::vector<PlugIn> plugIns;
    const plist::Value* list = contents.find(kPlugIns);
    if (!list || !list->array()) return plugIns;
    for (const auto& element : *list->array()) {
        const plist::Dictionary* record = element.dictionary();
        if (!record) continue;
        PlugIn plugIn;
        plugIn.identifier = stringField(*record, "Identifier");
        if (plugIn.identifier.empty()) continue;
        plugIn.path = stringField(*record, "Path");
        plugIn.version = stringField(*record, "Version");
        // Missing or unknown election text reads as Default instead of making the record unusable.
        plugIn.election = PluginRegistry::parseElection(stringField(*record, "Election")).value_or(PluginElection::Default);
        plugIns.push_back(std::move(plugIn));
    }
    return plugIns;
}

// Writes exactly these four keys, so any others a record held are not carried over.
plist::Value encode(const std::vector<PlugIn>& plugIns) {
    plist::Array list;
    for (const auto& plugIn : plugIns) {
        list.emplace_back(plist::Dictionary{{"Identifier", plugIn.identifier},
                                            {"Path", plugIn.path.string()},
                                            {"Version", plugIn.version},
                                            {"Election", PluginRegistry::electionName(plugIn.election)}});
    }
    return list;
}

}  // namespace

std::filesystem::path PluginRegistry::defaultFile() {
    return paths::home() / "Library" / "Application Support" / "PlugInKit" / "Registry.plist";
}

Result<PlugIn> PluginRegistry::add(const std::filesystem::path& bundle) const {
    std::error_code error;
    // The resolved path is what gets stored, so the record does not depend on the caller's working
    // directory.
    const auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(bundle, error), error);
    if (error || !std::filesystem::is_directory(absolute, error))
        return commonError("no plug-in bundle at " + bundle.string());
    auto info = BundleInfo::read(absolute);
    if (!info) return commonError("not a plug-in bundle: " + info.error().message);

    PlugIn added{info->identifier, absolute, info->version, PluginElection::Default};
    auto changed = RegistryFile(file_).change([&](plist::Dictionary& contents) -> Result<void> {
        auto plugIns = decode(contents);
        auto existing = std::find_if(plugIns.begin(), plugIns.end(),
                                     [&](const PlugIn& p) { return p.identifier == added.identifier; });
        if (existing != plugIns.end()) {
            // The earlier election has to be copied before the record is overwritten. Because
            // added is captured by reference, the caller also gets the kept election back, for
            // instance Ignore rather than Default. Replacing in place keeps the plug-in's position
            // in the list.
            added.election = existing->election;
            *existing = added;
        } else {
            plugIns.push_back(added);
        }
        contents.set(std::string(kPlugIns), encode(plugIns));
        return {};
    });
    if (!changed) return changed.error();
    return added;
}

Result<void> PluginRegistry::elect(std::string_view identifier, PluginElection election) const {
    return RegistryFile(file_).change([&](plist::Dictionary& contents) -> Result<void> {
        auto plugIns = decode(contents);
        bool found = false;
        for (auto& plugIn : plugIns) {
            if (plugIn.identifier != identifier) continue;
            plugIn.election = election;
            found = true;
        }
        // Failing before set leaves the contents as they were handed in.
        if (!found) return commonError("no plug-in registered as " + std::string(identifier));
        contents.set(std::string(kPlugIns), encode(plugIns));
        return {};
    });
}

Result<std::vector<PlugIn>> PluginRegistry::all() const {
    auto contents = RegistryFile(file_).load();
    if (!contents) return contents.error();
    return decode(*contents);
}

Result<std::vector<PlugIn>> PluginRegistry::matching(std::optional<std::string_view> identifier) const {
    auto plugIns = all();
    if (!plugIns) return plugIns.error();
    std::vector<PlugIn> matches;
    for (auto& plugIn : *plugIns) {
        // An ignored plug-in is left out even when its own identifier is asked for; all still
        // lists it.
        if (plugIn.election == PluginElection::Ignore) continue;
        if (identifier && plugIn.identifier != *identifier) continue;
        matches.push_back(std::move(plugIn));
    }
    return matches;
}

std::optional<PluginElection> PluginRegistry::parseElection(std::string_view text) {
    if (text == "use") return PluginElection::Use;
    if (text == "ignore") return PluginElection::Ignore;
    if (text == "default") return PluginElection::Default;
    return std::nullopt;
}

std::string_view PluginRegistry::electionName(PluginElection election) {
    switch (election) {
        case PluginElection::Use: return "use";
        case PluginElection::Ignore: return "ignore";
        case PluginElection::Default: break;
    }
    return "default";
}

std::string PluginRegistry::listingLine(const PlugIn& plugIn) {
    // An ignored plug-in "a.b" with version "1.2" gives "-    a.b(1.2)"; an empty version leaves
    // "()".
    const char mark = plugIn.election == PluginElection::Use ? '+' : plugIn.election == PluginElection::Ignore ? '-' : ' ';
    return std::string(1, mark) + "    " + plugIn.identifier + "(" + plugIn.version + ")";
}

}  // namespace orvane::platform::system
