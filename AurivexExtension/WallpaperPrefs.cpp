/*
 * Keeps the pause preferences read from a JSON file, turns them into playback policies for the
 * renderers, and reports what is playing in a second JSON file. A change notification leads to a
 * hop onto the change queue, a reload and then a fresh policy pass over the registry's renderers.
 * In the other direction, a report is collected from the registry and the library, encoded,
 * written and then announced. The stored preferences are replaced only as a whole, under the lock,
 * so a file that fails to decode leaves the previous ones in force.
 */
#include "AurivexExtension/WallpaperPrefs.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/PowerMonitor.h"
#include "AurivexExtension/VideoLibrary.h"
#include "AurivexExtension/WallpaperState.h"
#include "common/AtomicFile.h"
#include "common/Json.h"
#include "platform/system/Paths.h"

namespace orvane::ext {
namespace {

using json::Json;

Error prefsError(std::string message) { return commonError(std::move(message)); }

const char* text(bool value) { return value ? "true" : "false"; }

// Keeps three outcomes apart: an error for a malformed value, an empty optional when the key is
// missing or null, and a set, possibly empty, when there is an array. One bad element fails the
// whole list.
Result<std::optional<std::set<std::uint32_t>>> decodePausedDisplays(const Json& root) {
    const auto found = root.find("pausedDisplays");
    if (found == root.end() || found->is_null()) return std::optional<std::set<std::uint32_t>>();
    if (!found->is_array()) return prefsError("\"pausedDisplays\" is not an array of display ids");
    std::set<std::uint32_t> displays;
    std::size_t index = 0;
    for (const Json& element : *found) {
        const auto id = json::integerValue(element);
        // The range has to be checked before the cast below, which would wrap: 4294967296 would
        // become display 0.
        if (!id || *id < 0 || *id > std::numeric_limits<std::uint32_t>::max()) {
            return prefsError("element " + std::to_string(index) +
                              " of \"pausedDisplays\" is not a display id from 0 to 4294967295");
        }
        // Duplicates fold, so [1, 1, 2] gives two ids. The index counts array elements from 0, not
        // ids kept, so in [1, 1, "x"] the error names element 2.
        displays.insert(static_cast<std::uint32_t>(*id));
        ++index;
    }
    return std::optional<std::set<std::uint32_t>>(std::move(displays));
}

}  // namespace

Result<PrefsFile> decodePrefsFile(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return parsed.error();
    const Json& root = *parsed;
    if (!root.is_object()) return prefsError("the preferences are not a JSON object");

    PrefsFile prefs;
    // Every key in this table is required and must be a boolean, unlike "pausedDisplays", which
    // may be absent. A switch added here therefore makes each existing file without that key fail
    // to decode as a whole.
    const std::pair<const char*, bool PausePreferences::*> switches[] = {
        {"userPaused", &PausePreferences::userPaused},
        {"alwaysPauseDesktop", &PausePreferences::alwaysPauseDesktop},
        {"pauseWhenOccluded", &PausePreferences::pauseWhenOccluded},
        {"desktopOccluded", &PausePreferences::desktopOccluded},
    };
    for (const auto& [key, field] : switches) {
        const auto found = root.find(key);
        if (found == root.end()) return prefsError(std::string("the key \"") + key + "\" is missing");
        if (!found->is_boolean()) return prefsError(std::string("\"") + key + "\" is not true or false");
        prefs.*field = found->get<bool>();
    }
    auto displays = decodePausedDisplays(root);
    if (!displays) return displays.error();
    prefs.pausedDisplays = std::move(*displays);
    return prefs;
}

// An unset optional leaves its key out instead of writing null. Contexts that are set but empty
// still give an empty array, so a reader can tell "no displays" from "not reported".
std::optional<std::string> encodeStateFile(const StateFile& state) {
    Json root = Json::object();
    root["isActive"] = state.isActive;
    if (state.currentVideoID) root["currentVideoID"] = *state.currentVideoID;
    if (state.currentVideoName) root["currentVideoName"] = *state.currentVideoName;
    if (state.contexts) {
        Json contexts = Json::array();
        for (const auto& context : *state.contexts) {
            Json object = Json::object();
            object["displayID"] = context.displayID;
            if (context.videoID) object["videoID"] = *context.videoID;
            if (context.videoName) object["videoName"] = *context.videoName;
            contexts.push_back(std::move(object));
        }
        root["contexts"] = std::move(contexts);
    }
    auto written = json::write(root, json::WriteOptions{.escapeSlash = true});
    if (!written) return std::nullopt;
    return std::move(*written);
}

WallpaperPrefs& WallpaperPrefs::shared() {
    // Never destroyed: the change observer may run until the very end of the process.
    static auto* instance = new WallpaperPrefs(Dependencies{
        .documentsDir = platform::paths::containerDocuments(),
        .log = ExtensionLog::shared(),
        .registry = WallpaperState::shared(),
        .library = VideoLibrary::shared(),
        .power = PowerMonitor::shared(),
        .notifier = platform::notify::DarwinNotifications::shared(),
        .changeQueue = platform::dispatch::DispatchQueue("com.quorlane.orvane.wallpaper.prefs"),
        .delivery = deliverPolicy,
    });
    return *instance;
}

// Both paths are built from the member, because the parameter has already been moved from; deps_
// must therefore stay declared before them in the class. The reload only fills the stored
// preferences and applies no policy.
WallpaperPrefs::WallpaperPrefs(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      prefsURL_(deps_.documentsDir / kPrefsFileName),
      stateURL_(deps_.documentsDir / kStateFileName) {
    reload();
}

// Returns a copy made under the lock, so a caller works on one consistent set while a reload may
// replace the stored one.
PrefsFile WallpaperPrefs::preferences() const {
    std::lock_guard guard(lock_);
    return prefs_;
}

void WallpaperPrefs::reload() {
    const auto contents = readTextFile(prefsURL_);
    // A file that cannot be read keeps the current preferences, without a log line; one that
    // cannot be decoded keeps them too, but is logged.
    if (!contents) return;
    auto decoded = decodePrefsFile(*contents);
    if (!decoded) {
        deps_.log.write("[WallpaperPrefs] Failed to decode prefs: " + decoded.error().message);
        return;
    }
    {
        // The lock covers only the assignment: reading and decoding come before it, and the log
        // message below uses the decoded value, not the shared field.
        std::lock_guard guard(lock_);
        prefs_ = *decoded;
    }
    deps_.log.writeVerbose([&] {
        const PrefsFile& loaded = *decoded;
        return std::string("[WallpaperPrefs] Loaded: userPaused=") + text(loaded.userPaused) +
               ", alwaysPauseDesktop=" + text(loaded.alwaysPauseDesktop) +
               ", pauseWhenOccluded=" + text(loaded.pauseWhenOccluded) +
               ", desktopOccluded=" + text(loaded.desktopOccluded);
    });
}

void WallpaperPrefs::observeChanges() {
    // Repeated calls register a single observer. Its callback holds a plain pointer to this
    // object, which must therefore outlive the registration and any block still queued.
    std::call_once(observing_, [this] {
        prefsChanged_ = deps_.notifier.observe(kPrefsChangedNotification, [this](std::string_view) {
            deps_.changeQueue.async([this] {
                // The reload must come first, since the policy pass works from the stored
                // preferences. The pass also runs when the reload kept the old ones, and then
                // picks up the current power state and contexts.
                reload();
                applyPauseState();
            });
        });
    });
}

void WallpaperPrefs::applyPauseState() {
    const PrefsFile prefs = preferences();
    // Animates only when the occlusion flag differs from the one seen by the previous call and
    // pausing on occlusion is on. Going from false to true animates once; a second call with the
    // same preferences does not.
    const bool animated = prefs.desktopOccluded != previousDesktopOccluded_ && prefs.pauseWhenOccluded;
    // Remembered even when pausing on occlusion is off, so switching that preference on later does
    // not make an old occlusion change look new.
    previousDesktopOccluded_ = prefs.desktopOccluded;
    const PolicyInputs inputs = currentPolicyInputs(deps_.registry, prefs, deps_.power.state());
    applyPolicyToRenderers(deps_.registry, inputs, animated, deps_.delivery);
}

std::vector<ContextState> WallpaperPrefs::buildContextStates() const {
    std::vector<ContextState> states;
    for (const auto& context : deps_.registry.activeDisplayContexts()) {
        ContextState state{context.displayID, context.videoID, std::nullopt};
        if (context.videoID) {
            // A context whose video the library does not know is still reported, with its id but
            // no name.
            if (auto entry = deps_.library.entry(*context.videoID)) state.videoName = entry->name;
        }
        states.push_back(std::move(state));
    }
    return states;
}

WallpaperPrefs::StateWrite WallpaperPrefs::writeState(bool isActive) {
    StateFile state;
    state.isActive = isActive;
    // An inactive report carries nothing but the flag: no video and no contexts key, not even an
    // empty array.
    if (isActive) {
        state.currentVideoID = deps_.registry.currentVideoID();
        if (state.currentVideoID) {
            if (auto entry = deps_.library.entry(*state.currentVideoID)) state.currentVideoName = entry->name;
        }
        state.contexts = buildContextStates();
    }
    const auto encoded = encodeStateFile(state);
    // Without an encoded report the file stays untouched and no notification goes out; the callers
    // then skip their log line.
    if (!encoded) return StateWrite{};
    // A write that fails leaves the previous report; watchers are told either way.
    (void)writeFileAtomically(stateURL_, *encoded);
    // Posted after the write, so that a watcher reading the file in response finds the new report
    // if the write succeeded. The result's true means that encoding succeeded, not that the file
    // was replaced.
    deps_.notifier.post(kStateChangedNotification);
    return StateWrite{true, state.currentVideoName};
}

void WallpaperPrefs::setActive(bool isActive) {
    const StateWrite written = writeState(isActive);
    if (!written.encoded) return;
    // The name is filled only for an active report, so deactivating logs "nil", as does a video
    // without a library entry.
    deps_.log.write(std::string("[WallpaperPrefs] setActive(") + text(isActive) +
                    ", video: " + written.videoName.value_or("nil") + ")");
}

void WallpaperPrefs::updateCurrentVideo() {
    // Marks the report active whatever the previous one said, so a call after setActive(false)
    // turns it active again.
    const StateWrite written = writeState(true);
    if (!written.encoded) return;
    deps_.log.writeVerbose(
        [&] { return "[WallpaperPrefs] updateCurrentVideo(" + written.videoName.value_or("nil") + ")"; });
}

}  // namespace orvane::ext
