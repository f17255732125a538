#pragma once
// The wallpaper store as the stand-in agent meets it: the agent owns the store file, reads it
// whenever it starts, and may write back its own view of an entry instead of an edit it was
// handed (the way the system's agent can drop a third-party choice).
//
// The agent remembers the last store it saw that held none of the extension's choices (its
// "known store"). Dropping the extension's choices then means, for every entry whose surface
// carries such a choice first:
//   - the entry at the same path in the known store is put back whole;
//   - when the known store has no entry there, the entry is removed (the edit created it);
//   - when there is no known store at all, only the surfaces carrying the choice are removed.
// So an agent that has seen the user's own configuration falls back to exactly that.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::agent {

class AgentStore {
public:
    using Path = std::vector<std::string>;

    // A property list of either format with a dictionary at its root.
    static Result<plist::Dictionary> read(const std::filesystem::path& file);
    // Binary, version 1.0, replaced atomically; the folder is created when missing.
    static Result<void> write(const plist::Dictionary& store, const std::filesystem::path& file);

    // Every entry of the store: the shared and default entries, the displays' entries, and per
    // space its default and its displays' entries, in that order.
    static std::vector<Path> entryPaths(const plist::Dictionary& store);
    static const plist::Dictionary* entry(const plist::Dictionary& store, const Path& path);

    // The surface keys ("Desktop", "Idle", "Linked") whose first choice names the provider.
    static std::vector<std::string> surfacesChosenBy(const plist::Dictionary& entry, std::string_view provider);
    static bool holdsChoicesOf(const plist::Dictionary& store, std::string_view provider);

    // The provider's choice a display shows: its "Configuration" bytes and the file URLs of its
    // "Files". Looked for in the display's own entry, then in its entries within spaces, then
    // in the entry shared by all displays; in each, the first surface whose first choice is
    // the provider's.
    struct Choice {
        plist::Data configuration;
        std::vector<std::string> files;
        friend bool operator==(const Choice&, const Choice&) = default;
    };
    static std::optional<Choice> choiceForDisplay(const plist::Dictionary& store, std::string_view displayUUID,
                                                  std::string_view provider);

    struct Dropped {
        plist::Dictionary store;
        std::vector<Path> paths;  // the entries that carried the provider's choice
    };
    // `known` is the agent's known store, nullptr when it has none.
    static Dropped droppingChoices(const plist::Dictionary& store, const plist::Dictionary* known,
                                   std::string_view provider);
};

}  // namespace orvane::agent
