#pragma once
// The user's pause preferences and the report of what the extension shows, both JSON files
// in the extension's Documents folder.
//
// "aurivex-prefs.json" is written from outside (the host tool, a companion application),
// which then posts "prefsChanged": the preferences are read again and every renderer is
// given its display's policy. The file is decoded strictly: the four booleans must be
// there and be booleans, "pausedDisplays" (absent or null for none) holds display ids
// from 0 to 4294967295; unknown keys are ignored. A file that does not decode is logged
// and the old values stay.
//
// "aurivex-state.json" is written here after each change of what is shown, whole and
// atomically, then "stateChanged" is posted for outside watchers; nothing in the system
// reads it.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "AurivexExtension/PlaybackPolicy.h"
#include "AurivexExtension/PolicyApplication.h"
#include "common/Result.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/DarwinNotifications.h"

namespace orvane::ext {

class ExtensionLog;
class PowerMonitor;
class VideoLibrary;
class WallpaperState;

inline constexpr const char* kPrefsChangedNotification = "com.quorlane.orvane.wallpaper.prefsChanged";
inline constexpr const char* kStateChangedNotification = "com.quorlane.orvane.wallpaper.stateChanged";
inline constexpr const char* kPrefsFileName = "aurivex-prefs.json";
inline constexpr const char* kStateFileName = "aurivex-state.json";

struct PrefsFile : PausePreferences {
    std::optional<std::set<std::uint32_t>> pausedDisplays;

    friend bool operator==(const PrefsFile&, const PrefsFile&) = default;
};

// The error describes what is wrong, for the log.
Result<PrefsFile> decodePrefsFile(std::string_view text);

struct ContextState {
    std::uint32_t displayID = 0;
    std::optional<std::string> videoID;
    std::optional<std::string> videoName;
};

struct StateFile {
    bool isActive = false;
    std::optional<std::string> currentVideoID;
    std::optional<std::string> currentVideoName;
    std::optional<std::vector<ContextState>> contexts;
};

// Compact JSON with "/" escaped as "\/"; absent values are left out, never null. Nothing
// when a text is not UTF-8.
std::optional<std::string> encodeStateFile(const StateFile& state);

class WallpaperPrefs {
public:
    struct Dependencies {
        std::filesystem::path documentsDir;
        ExtensionLog& log;
        WallpaperState& registry;
        VideoLibrary& library;
        PowerMonitor& power;
        platform::notify::DarwinNotifications& notifier;
        // Where the change handler runs, away from the notifier's delivery thread.
        platform::dispatch::DispatchQueue changeQueue;
        PolicyDelivery delivery = deliverPolicy;
    };

    // Over the container's Documents folder and the extension's shared services; loads the
    // preferences file at once.
    static WallpaperPrefs& shared();

    // Loads the preferences file at once. The dependencies must outlive the object, and
    // work it queued on the change queue must have run or been dropped before it goes.
    explicit WallpaperPrefs(Dependencies dependencies);
    WallpaperPrefs(const WallpaperPrefs&) = delete;
    WallpaperPrefs& operator=(const WallpaperPrefs&) = delete;

    // A copy of all five values, taken under one lock.
    PrefsFile preferences() const;

    // Reads the file again; a missing file is silent, one that does not decode is logged,
    // and in both cases the values stay. Applies nothing.
    void reload();
    // Installs the "prefsChanged" observer once: reload, then applyPauseState, on the
    // change queue.
    void observeChanges();
    // Gives every renderer its display's policy, with the two-second ramp when
    // "desktopOccluded" changed under "pauseWhenOccluded". Runs on the change queue.
    void applyPauseState();

    // Rewrites the state file: active with the current video and each display's video, or
    // inactive with nothing else.
    void setActive(bool isActive);
    // Rewrites the state file as active with the current video.
    void updateCurrentVideo();
    // One element per display the registry knows, with its video and the video's name.
    std::vector<ContextState> buildContextStates() const;

    const std::filesystem::path& prefsURL() const { return prefsURL_; }
    const std::filesystem::path& stateURL() const { return stateURL_; }

private:
    struct StateWrite {
        bool encoded = false;  // false: nothing was written or posted
        std::optional<std::string> videoName;
    };
    // Writes the state file and posts "stateChanged".
    StateWrite writeState(bool isActive);

    Dependencies deps_;
    const std::filesystem::path prefsURL_;
    const std::filesystem::path stateURL_;

    mutable std::mutex lock_;
    PrefsFile prefs_;  // guarded by lock_

    std::once_flag observing_;
    platform::notify::NotificationObservation prefsChanged_;  // written once under observing_
    bool previousDesktopOccluded_ = false;                    // the change queue's own
};

}  // namespace orvane::ext
