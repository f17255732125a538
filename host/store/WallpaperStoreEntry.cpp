/*
 * Builds the store entry that carries a video and later undoes it. The entry that applying derives
 * from its base comes back at undo time as `after`, against which the entry then found is
 * compared. The restore template first has owns confirm that the written choices are still there,
 * then either brings the whole earlier entry back or returns single keys through putBack. The
 * public restoring functions are thin wrappers over the same templates, which copy from a const
 * `before` and move out of a mutable one.
 */
#include "host/store/WallpaperStoreEntry.h"

#include <initializer_list>
#include <type_traits>
#include <utility>

#include "common/BinaryPlist.h"
#include "common/ReferenceTime.h"

namespace orvane::host::WallpaperStoreEntry {

namespace {

// Passes a missing dictionary on as a missing value, so that lookups can be chained with one test
// at the end.
const plist::Value* find(const plist::Dictionary* dictionary, std::string_view key) {
    return dictionary ? dictionary->find(key) : nullptr;
}

bool isExcluded(std::string_view key, std::initializer_list<std::string_view> excluded) {
    for (auto k : excluded) {
        if (k == key) return true;
    }
    return false;
}

// Equality of two entries with some keys left out, without copying either.
bool equalExcept(const plist::Dictionary& a, const plist::Dictionary& b, std::initializer_list<std::string_view> excluded) {
    // Each kept key of `a` must have an equal value in `b`; keys that only `b` holds escape that
    // loop, and the two counts catch them. {"X": 1} against {"X": 1, "Y": 2} gives 1 and 2, so
    // unequal.
    std::size_t countA = 0;
    for (const auto& [key, value] : a) {
        if (isExcluded(key, excluded)) continue;
        ++countA;
        const plist::Value* other = b.find(key);
        if (!other || !plist::deepEqual(value, *other)) return false;
    }
    std::size_t countB = 0;
    for (const auto& entry : b) {
        if (!isExcluded(entry.first, excluded)) ++countB;
    }
    return countA == countB;
}

// The "Choices" of a surface whose first choice names the extension, else nullptr.
const plist::Array* extensionChoices(const plist::Dictionary& surface) {
    const plist::Dictionary* content = surface.childDictionary("Content");
    const plist::Value* choicesValue = find(content, "Choices");
    const plist::Array* choices = choicesValue ? choicesValue->array() : nullptr;
    if (!choices || choices->empty()) return nullptr;
    const plist::Dictionary* first = choices->front().dictionary();
    // A first choice that is not a dictionary gives nullptr here, and find turns that into no
    // provider.
    const plist::Value* providerValue = find(first, "Provider");
    const std::string* name = providerValue ? providerValue->string() : nullptr;
    return name && *name == provider ? choices : nullptr;
}

// The option values never change, so they are encoded once rather than once per entry.
const Result<plist::Data>& encodedOptionValues() {
    // Initialised by the first call, once even with several threads. A failed encoding is kept as
    // well, so later calls report the same error without trying again.
    static const Result<plist::Data> encoded = plist::writeBinary(plist::Dictionary{{"values", plist::Dictionary{}}});
    return encoded;
}

}  // namespace

bool equal(const plist::Value* a, const plist::Value* b) { return plist::optionalEqual(a, b); }

std::optional<std::string_view> ownedSurfaceName(const plist::Dictionary& entry) {
    for (std::string_view name : surfaces) {
        const plist::Dictionary* surface = entry.childDictionary(name);
        if (surface && extensionChoices(*surface)) return name;
    }
    return std::nullopt;
}

bool owns(const plist::Dictionary& current, const plist::Dictionary& written) {
    // The surface is chosen by what was written, not by what the current entry holds: the
    // extension's choice on another surface does not count. The whole choice list is compared, so
    // a later edit with another video id, which changes "Configuration", ends the ownership of the
    // earlier one.
    const auto name = ownedSurfaceName(written);
    if (!name) return false;
    const plist::Dictionary* currentSurface = current.childDictionary(*name);
    const plist::Dictionary* writtenSurface = written.childDictionary(*name);
    if (!currentSurface || !writtenSurface) return false;
    const plist::Array* currentChoices = extensionChoices(*currentSurface);
    if (!currentChoices) return false;
    const plist::Dictionary* writtenContent = writtenSurface->childDictionary("Content");
    if (!writtenContent) return false;
    const plist::Value* writtenChoices = writtenContent->find("Choices");
    return writtenChoices && writtenChoices->array() && *writtenChoices->array() == *currentChoices;
}

Result<plist::Dictionary> applying(std::string_view videoID, std::string_view videoURL, const plist::Dictionary& base) {
    const plist::Value* type = base.find("Type");
    const std::string* typeName = type ? type->string() : nullptr;
    // A "Type" that is missing or not a string falls to "Desktop" like every type other than
    // "linked".
    const std::string_view surfaceKey = typeName && *typeName == "linked" ? "Linked" : "Desktop";

    const auto& encoded = encodedOptionValues();
    if (!encoded) return encoded.error();

    // Built with appends: initializer lists would copy every nested level once more, and a
    // store edit of every display builds thousands of these.
    const plist::Date now{reftime::nowSinceReferenceDate()};
    plist::Dictionary file;
    file.append("relative", videoURL);
    plist::Array files;
    files.emplace_back(std::move(file));
    plist::Dictionary choice;
    choice.append("Provider", provider);
    choice.append("Configuration", plist::Data(videoID.begin(), videoID.end()));
    choice.append("Files", std::move(files));
    plist::Array choices;
    choices.emplace_back(std::move(choice));
    plist::Dictionary content;
    content.append("Choices", std::move(choices));
    content.append("EncodedOptionValues", *encoded);
    content.append("Shuffle", "$null");
    plist::Dictionary surface;
    surface.append("Content", std::move(content));
    surface.append("LastSet", now);
    surface.append("LastUse", now);
    // The entry is the base with its "Type" and surface replaced where they stand; the
    // surface being replaced is not copied only to be thrown away.
    const bool idle = typeName && *typeName == "idle";
    plist::Dictionary entry;
    // One more than the base, for the surface appended at the end when the base has none under
    // that key.
    entry.reserve(base.size() + 1);
    bool typeReplaced = false;
    bool surfacePlaced = false;
    for (const auto& [key, value] : base) {
        // Keys keep their order. A base {"Type": "idle", "Idle": X} becomes {"Type": "individual",
        // "Idle": X, "Desktop": surface}: the type changes in place, X is copied and the surface
        // follows after the loop.
        if (idle && !typeReplaced && key == "Type") {
            entry.append(key, "individual");
            typeReplaced = true;
        } else if (!surfacePlaced && key == surfaceKey) {
            // The surface is moved from here, so surfacePlaced must keep it from being placed a
            // second time.
            entry.append(key, std::move(surface));
            surfacePlaced = true;
        } else {
            entry.append(key, value);
        }
    }
    if (!surfacePlaced) entry.append(std::string(surfaceKey), std::move(surface));
    return entry;
}

namespace {

// `before` is either read (const) or taken: what the entry gets back from it is then moved.
template <typename T>
std::remove_const_t<T> take(T& value) {
    // T is deduced as const for a read-only `before`, and the value is then copied; otherwise it
    // is moved and the source must not be read for its content again.
    if constexpr (std::is_const_v<T>) {
        return value;
    } else {
        return std::move(value);
    }
}

template <typename Before>
Restoration becomeBefore(plist::Dictionary& entry, Before* before) {
    if (!before) return Restoration::removed;
    // Compared before the assignment, since take may empty `before`. Without an earlier entry
    // nothing is touched here: the removal is left to the caller, who knows the holder.
    const bool same = entry == *before;
    entry = take(*before);
    return same ? Restoration::unchanged : Restoration::changed;
}

// Puts `previous` back under the key, or removes the key when there is none; true when that
// changed the entry. The value is stored even when it equals the one there, which keeps its
// exact form (an integer stays an integer beside an equal real).
template <typename Previous>
bool putBack(plist::Dictionary& entry, std::string_view key, Previous* previous) {
    plist::Value* existing = entry.find(key);
    if (!previous) return entry.erase(key);
    // Must be known before take, which may move the value out and overwrites the existing one.
    const bool same = existing && plist::deepEqual(*existing, *previous);
    if (existing) {
        *existing = take(*previous);
    } else {
        entry.append(std::string(key), take(*previous));
    }
    return !same;
}

template <typename Before>
Restoration restoreLegacyIdle(plist::Dictionary& entry, Before* before, const plist::Dictionary& after) {
    // "Idle" takes no part in the comparison, so a difference there alone still brings the whole
    // earlier entry back. A changed "Desktop", "Type" or other key leads to the narrower step
    // below.
    if (equal(entry.find("Desktop"), after.find("Desktop")) && equalExcept(entry, after, {"Desktop", "Idle", "Type"}) &&
        equal(entry.find("Type"), after.find("Type")))
        return becomeBefore(entry, before);
    auto* previous = before ? before->find("Idle") : nullptr;
    // An earlier entry without "Idle" lends its "Linked" surface instead: from {"Type": "linked",
    // "Linked": L}, L goes under "Idle". With neither, or with no earlier entry, putBack removes
    // "Idle".
    if (!previous && before) previous = before->find("Linked");
    return putBack(entry, "Idle", previous) ? Restoration::changed : Restoration::unchanged;
}

template <typename Before>
Restoration restore(plist::Dictionary& entry, Before* before, const plist::Dictionary& after) {
    // Passing this test also means that `after` names an owned surface, so the optional below
    // holds a value.
    if (!owns(entry, after)) return Restoration::unchanged;
    const std::string_view surface = *ownedSurfaceName(after);
    if (surface == "Idle") return restoreLegacyIdle(entry, before, after);

    // The surface is left out because owns has already matched its choices; new dates in it, for
    // instance, do not count as somebody's change.
    if (equalExcept(entry, after, {surface})) return becomeBefore(entry, before);
    // Somebody changed other keys of an entry that did not exist before the edit: it is neither
    // removed nor altered.
    if (!before) return Restoration::unchanged;

    // Whether the type goes back is decided on the entry as it came in.
    auto* beforeType = before->find("Type");
    const plist::Value* afterType = after.find("Type");
    // The type goes back only if the edit changed it and nobody has since. With "idle" before and
    // "individual" after, an entry still at "individual" returns to "idle", while one now at
    // "linked" keeps that.
    const bool typeStillWritten = !equal(beforeType, afterType) && equal(entry.find("Type"), afterType);
    bool changed = putBack(entry, surface, before->find(surface));
    // putBack stands left of the || so that it runs even when the surface has already counted as a
    // change.
    if (typeStillWritten) changed = putBack(entry, "Type", beforeType) || changed;
    return changed ? Restoration::changed : Restoration::unchanged;
}

std::optional<plist::Dictionary> asOptional(plist::Dictionary entry, Restoration restoration) {
    if (restoration == Restoration::removed) return std::nullopt;
    return entry;
}

}  // namespace

std::optional<plist::Dictionary> restoring(plist::Dictionary current, const plist::Dictionary* before,
                                           const plist::Dictionary& after) {
    // Must finish before the next line moves `current` away, as it edits that entry in place.
    const Restoration restoration = restore(current, before, after);
    return asOptional(std::move(current), restoration);
}

std::optional<plist::Dictionary> restoringLegacyIdle(plist::Dictionary current, const plist::Dictionary* before,
                                                     const plist::Dictionary& after) {
    // Enters the legacy rule directly, without the ownership test and whichever surface `after`
    // names.
    const Restoration restoration = restoreLegacyIdle(current, before, after);
    return asOptional(std::move(current), restoration);
}

Restoration restoreInPlace(plist::Dictionary& entry, const plist::Dictionary* before, const plist::Dictionary& after) {
    return restore(entry, before, after);
}

Restoration restoreInPlace(plist::Dictionary& entry, std::optional<plist::Dictionary> before,
                           const plist::Dictionary& after) {
    // The pointer is to a mutable dictionary, which makes take move; what is emptied is this
    // function's own parameter.
    return restore(entry, before ? &*before : nullptr, after);
}

}  // namespace orvane::host::WallpaperStoreEntry
