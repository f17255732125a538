#pragma once
// The registry of every surface the extension has set up for the wallpaper host, keyed by
// display and surface UUID, with the few facts about the host that the playback policy
// needs and the currently chosen video. It outlives the host's connections, so a surface
// acquired on one connection is found again when the host re-acquires it on the next.
//
// One lock owns the whole state and is held only for lookups, stores and copies; renderers
// are stopped, contexts invalidated, defaults written and lines logged after it is released.
// The one call made under it is the renderer's preserved-desktop set-up in setRenderer, so
// that a renderer is never visible in the registry without it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AurivexExtension/PlatformObject.h"
#include "AurivexExtension/VideoRenderer.h"
#include "platform/graphics/Layer.h"
#include "common/ThreadSafety.h"
#include "common/Uuid.h"
#include "platform/notify/DarwinNotifications.h"

namespace orvane::platform::system {
class UserDefaults;
}

namespace orvane::ext {

inline constexpr const char* kLibraryChangedNotification = "com.quorlane.orvane.wallpaper.libraryChanged";
inline constexpr const char* kSelectedVideoIDKey = "selectedVideoID";

struct DisplayKey {
    std::uint32_t displayID = 0;  // 0 when the request named no display
    Uuid surfaceUUID;
    friend bool operator==(const DisplayKey&, const DisplayKey&) = default;
};

struct UuidHash {
    std::size_t operator()(const Uuid& uuid) const noexcept;
};

struct DisplayKeyHash {
    std::size_t operator()(const DisplayKey& key) const noexcept;
};

struct ActiveWallpaper {
    std::shared_ptr<PlatformObject> caContext;
    std::uint32_t contextId = 0;
    std::shared_ptr<platform::graphics::Layer> rootLayer;
    std::shared_ptr<VideoRenderer> renderer;
    std::optional<std::uint32_t> displayID;
    std::optional<std::string> videoID;
    bool isPreview = false;
    bool rendererPending = false;
};

struct RendererOnDisplay {
    std::optional<std::uint32_t> displayID;  // none when the surface's request named no display
    std::shared_ptr<VideoRenderer> renderer;
};

struct DisplayContext {
    std::uint32_t displayID = 0;
    std::optional<std::string> videoID;
    friend bool operator==(const DisplayContext&, const DisplayContext&) = default;
};

class WallpaperState {
public:
    // The process's registry over the extension's user defaults and the shared notifier.
    static WallpaperState& shared();

    // Reads "selectedVideoID" from `defaults` and observes the library-changed notification
    // on `notifier`; both must outlive the registry.
    WallpaperState(platform::system::UserDefaults& defaults, platform::notify::DarwinNotifications& notifier);
    WallpaperState(const WallpaperState&) = delete;
    WallpaperState& operator=(const WallpaperState&) = delete;

    std::optional<ActiveWallpaper> context(const DisplayKey& key) const;
    void installContext(ActiveWallpaper wallpaper, const DisplayKey& key);
    std::size_t contextCount() const;

    // The right to create the renderer of an entry that has none and none being made. The
    // winner must later call setRenderer (success) or clearRendererPending (failure).
    bool claimRendererCreate(const DisplayKey& key);
    void clearRendererPending(const DisplayKey& key);
    // Installs `renderer` (after setting up its preserved-desktop layer) and answers the one
    // it replaces, which the caller stops. Nothing is installed for a key without an entry.
    std::shared_ptr<VideoRenderer> setRenderer(std::shared_ptr<VideoRenderer> renderer,
                                               std::optional<std::string> videoID, const DisplayKey& key);
    void updateVideoID(std::optional<std::string> videoID, const DisplayKey& key);

    // The body runs after the lock is released, so it may call back into the registry.
    void forEachRenderer(const std::function<void(const std::shared_ptr<VideoRenderer>&)>& body) const;
    void forRenderers(std::uint32_t displayID,
                      const std::function<void(const std::shared_ptr<VideoRenderer>&)>& body) const;
    // Every installed renderer with its surface's display, copied under the lock.
    std::vector<RendererOnDisplay> renderersWithDisplays() const;

    // Removes every entry showing `videoID`, stops their renderers and invalidates their
    // contexts; answers one display id (or none) per removed entry.
    std::vector<std::optional<std::uint32_t>> removeContexts(const std::string& videoID);
    // True when an entry existed; it is removed, its renderer stopped, its context invalidated.
    bool tearDownContext(const DisplayKey& key);

    void registerWallpaperID(const Uuid& uuid, const DisplayKey& key);
    std::optional<DisplayKey> resolveWallpaperKey(const Uuid& uuid) const;
    void forgetWallpaperID(const Uuid& uuid);

    std::set<std::uint32_t> uniqueDisplayIDs() const;
    // One element per display, from whichever of its entries the walk meets first.
    std::vector<DisplayContext> activeDisplayContexts() const;
    bool hasLiveRenderer(std::uint32_t displayID, bool isPreview) const;

    std::optional<std::filesystem::path> cachedThumbnailURL() const;
    void setCachedThumbnailURL(std::optional<std::filesystem::path> url);
    std::optional<std::filesystem::path> cacheDirectoryURL() const;
    void setCacheDirectoryURL(std::optional<std::filesystem::path> url);
    std::optional<std::string> currentVideoID() const;
    // Also stores the value under "selectedVideoID" in the defaults (removing it for none).
    void setCurrentVideoID(std::optional<std::string> videoID);
    // The same in two steps, for a caller with a host waiting on it: the value now, the
    // defaults (a file flushed to disk) once the host's answer is on its way.
    void setCurrentVideoIDUnstored(std::optional<std::string> videoID);
    void storeCurrentVideoID();
    std::string presentationMode() const;
    void setPresentationMode(std::string mode);
    std::string activityState() const;
    void setActivityState(std::string state);
    bool isDisplayAsleep() const;
    void setDisplayAsleep(bool asleep);
    bool isScreenLocked() const;
    void setScreenLocked(bool locked);

private:
    struct State {
        std::unordered_map<DisplayKey, ActiveWallpaper, DisplayKeyHash> contexts;
        std::unordered_map<Uuid, DisplayKey, UuidHash> keyForWallpaperUUID;
        std::optional<std::filesystem::path> cachedThumbnailURL;
        std::optional<std::filesystem::path> cacheDirectoryURL;
        std::optional<std::string> currentVideoID;
        std::string presentationMode = "active";
        std::string activityState = "active";
        bool isDisplayAsleep = false;
        bool isScreenLocked = false;
    };

    template <typename Body>
    auto withLock(Body&& body) const ORVANE_EXCLUDES(lock_) {
        MutexLock guard(lock_);
        return body(state_);
    }
    template <typename Body>
    auto withLock(Body&& body) ORVANE_EXCLUDES(lock_) {
        MutexLock guard(lock_);
        return body(state_);
    }

    std::vector<std::shared_ptr<VideoRenderer>> collectRenderers(std::optional<std::uint32_t> displayID) const;
    void storeVideoID(const std::optional<std::string>& videoID);
    // Stops the renderer and invalidates the context of an entry already out of the map.
    static void release(const ActiveWallpaper& removed);

    platform::system::UserDefaults& defaults_;
    mutable Mutex lock_;
    State state_ ORVANE_GUARDED_BY(lock_);
    platform::notify::NotificationObservation libraryChanged_;
};

}  // namespace orvane::ext
