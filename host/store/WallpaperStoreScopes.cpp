/*
 * Turns an edit of some displays into paths through the nested store dictionaries, then reads,
 * writes, counts or checks the entries there. Reads go through `childDictionary`, so an absent
 * level and one of another kind take the same branch. Writes go through `replace`, which first
 * builds the levels above the last key and then swaps the entry there; `setting` wraps it for
 * callers that pass the root by value. `targets` and `validate` read the store without changing
 * it. Nothing is kept between calls except one constant empty dictionary.
 */
#include "host/store/WallpaperStoreScopes.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "host/runtime/HostError.h"

namespace orvane::host::WallpaperStoreScopes {

namespace {

// Static, because `inherited` returns a reference to it that has to outlive the call.
const plist::Dictionary& emptyDictionary() {
    static const plist::Dictionary empty;
    return empty;
}

// Walks the path creating missing levels, so that a whole store is not copied once per level.
plist::Dictionary& parentCreating(plist::Dictionary& root, const Path& path) {
    // Stops one key short of the end: for a path of one key the loop does not run and the root
    // itself is the parent. Writing the bound as `i + 1 < size` also keeps an empty path from
    // wrapping below zero.
    plist::Dictionary* level = &root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        plist::Value* child = level->find(path[i]);
        if (!child || !child->dictionary()) {
            // A value of another kind is overwritten here, since the path cannot continue through
            // it. The look-up is repeated because `child` may have been null.
            level->set(path[i], plist::Dictionary{});
            child = level->find(path[i]);
        }
        level = child->dictionary();
    }
    return *level;
}

// The display keys of one scope level: with `all`, those already in the level's "Displays"
// and the given ones; otherwise the given ones alone.
std::vector<std::string> displayKeys(const plist::Dictionary& level, const std::vector<std::string>& displays, bool all) {
    // With `all`, given displays {B, A} and a level already holding {A, C} yield A, B, C; without
    // it, A, B.
    std::vector<std::string> keys = displays;
    if (all) {
        if (const plist::Dictionary* existing = level.childDictionary("Displays")) {
            for (const auto& entry : *existing) keys.push_back(entry.first);
        }
    }
    // std::string orders by unsigned bytes, which for UTF-8 is code-point order.
    std::sort(keys.begin(), keys.end());
    // `unique` drops only neighbouring repeats, so it depends on the sort before it. A display
    // both given and already present would otherwise be targeted twice.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace

const plist::Dictionary* value(const plist::Dictionary& root, const Path& path) {
    const plist::Dictionary* current = &root;
    for (const auto& key : path) {
        current = current->childDictionary(key);
        if (!current) return nullptr;
    }
    return current;
}

plist::Dictionary* value(plist::Dictionary& root, const Path& path) {
    // Casting const away is sound because `root` came in as a non-const reference.
    return const_cast<plist::Dictionary*>(value(std::as_const(root), path));
}

plist::Dictionary setting(plist::Dictionary root, const Path& path, std::optional<plist::Dictionary> value) {
    // An empty path replaces the whole root, so the old one is simply dropped; without a value the
    // result is an empty dictionary.
    if (path.empty()) return value ? std::move(*value) : plist::Dictionary{};
    replace(root, path, std::move(value));
    return root;
}

std::optional<plist::Value> replace(plist::Dictionary& root, const Path& path, std::optional<plist::Dictionary> value) {
    if (path.empty()) {
        // The old root always comes back as a value here, even when it was empty.
        std::optional<plist::Value> previous(std::move(root));
        root = value ? std::move(*value) : plist::Dictionary{};
        return previous;
    }
    // Runs for a removal too: removing ["Spaces", "S", "Default"] from an empty store leaves
    // "Spaces" holding an empty "S".
    plist::Dictionary& parent = parentCreating(root, path);
    const std::string& key = path.back();
    plist::Value* slot = parent.find(key);
    std::optional<plist::Value> previous;
    // Moved out before the slot is erased or overwritten, so the old entry is handed back without
    // a copy.
    if (slot) previous = std::move(*slot);
    if (!value) {
        parent.erase(key);
    } else if (slot) {
        *slot = std::move(*value);
    } else {
        parent.append(key, std::move(*value));
    }
    return previous;
}

// With `all`, display A given, B under "Displays" and one space S without displays, the result is
// six paths: the two shared ones, "Displays" A and B, then the default of S and A within S. B is
// not added to S, because each level contributes only its own keys. Without `all`, just the two
// paths for A remain.
std::vector<Path> targets(const plist::Dictionary& store, const std::vector<std::string>& displays, bool all) {
    std::vector<Path> paths;
    if (all) {
        paths.push_back({"AllSpacesAndDisplays"});
        paths.push_back({"SystemDefault"});
    }
    for (auto& display : displayKeys(store, displays, all)) paths.push_back({"Displays", std::move(display)});
    if (const plist::Dictionary* spaces = store.childDictionary("Spaces")) {
        for (const auto& [space, spaceValue] : *spaces) {
            const plist::Dictionary* spaceEntry = spaceValue.dictionary();
            // A space that is not a dictionary gets no path, so an edit does not replace it.
            if (!spaceEntry) continue;
            if (all) paths.push_back({"Spaces", space, "Default"});
            for (auto& display : displayKeys(*spaceEntry, displays, all)) {
                paths.push_back({"Spaces", space, "Displays", std::move(display)});
            }
        }
    }
    return paths;
}

std::size_t entryCount(const plist::Dictionary& store) {
    // Counts the named children and the "Displays" children that are dictionaries; a null level
    // counts as zero. A shared entry, one display, and a space with a default and two displays
    // give 1 + 1 + 3 = 5.
    const auto count = [](const plist::Dictionary* level, std::initializer_list<std::string_view> keys) {
        std::size_t n = 0;
        if (!level) return n;
        for (auto key : keys) n += level->childDictionary(key) ? 1 : 0;
        if (const plist::Dictionary* displays = level->childDictionary("Displays")) {
            for (const auto& entry : *displays) n += entry.second.dictionary() ? 1 : 0;
        }
        return n;
    };
    std::size_t n = count(&store, {"AllSpacesAndDisplays", "SystemDefault"});
    if (const plist::Dictionary* spaces = store.childDictionary("Spaces")) {
        for (const auto& entry : *spaces) n += count(entry.second.dictionary(), {"Default"});
    }
    return n;
}

Result<void> validate(const plist::Dictionary& store, const std::vector<std::string>& displays, bool all) {
    // An edit with `all` writes the shared entry itself, so nothing can hide it.
    if (all) return {};
    const auto refuse = [] {
        return HostError::failure(
            "系统仍使用共享壁纸配置，请先在系统设置中为目标显示器单独设置一次壁纸，再重试动态锁屏");
    };
    if (displays.empty()) return refuse();
    const plist::Dictionary* shared = store.childDictionary("AllSpacesAndDisplays");
    // A shared entry with neither key hides nothing, so displays without their own entry are
    // accepted.
    if (!shared || (!shared->contains("Desktop") && !shared->contains("Linked"))) return {};
    for (const auto& display : displays) {
        // One display without an entry directly under "Displays" refuses the whole edit; an entry
        // within a space does not count.
        if (!value(store, {"Displays", display})) return refuse();
    }
    return {};
}

const plist::Dictionary& inherited(const plist::Dictionary& store, const Path& path) {
    // Length alone marks a display within a space, the only scope path with four keys. A space's
    // own default has three and goes straight to the shared entry.
    if (path.size() == 4) {
        // Walked by hand: a path built for the look-up would be allocated once per target.
        const plist::Dictionary* spaces = store.childDictionary("Spaces");
        const plist::Dictionary* space = spaces ? spaces->childDictionary(path[1]) : nullptr;
        if (const plist::Dictionary* spaceDefault = space ? space->childDictionary("Default") : nullptr) return *spaceDefault;
    }
    if (const plist::Dictionary* shared = store.childDictionary("AllSpacesAndDisplays")) return *shared;
    if (const plist::Dictionary* systemDefault = store.childDictionary("SystemDefault")) return *systemDefault;
    return emptyDictionary();
}

}  // namespace orvane::host::WallpaperStoreScopes
