/*
 * Keeps the registry of wallpaper surfaces: one entry per display key, a table from wallpaper
 * UUIDs to those keys, and a few shared values such as the current video and the screen-lock flag.
 * Methods reach this one State through withLock and hand out copies, so every result is a
 * snapshot. An entry is installed first; claimRendererCreate then reserves the making of its
 * renderer, and setRenderer or clearRendererPending ends the reservation. Removal takes entries
 * out under the lock and stops their renderers after it. The chosen video id is also kept in user
 * defaults, read back at construction.
 */
#include "AurivexExtension/WallpaperState.h"

#include "AurivexExtension/Logging.h"
#include "platform/system/UserDefaults.h"

namespace orvane::ext {

std::size_t UuidHash::operator()(const Uuid& uuid) const noexcept {
    // FNV-1a over the bytes: UUIDs are already well spread, this only folds them.
    std::size_t hash = 1469598103934665603ull;
    for (auto byte : uuid.bytes()) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// The shifted copies of the display's hash keep the two parts from simply cancelling, as a plain
// xor could. Equal keys must hash alike, so a field that DisplayKey's equality ignores must not be
// mixed in here.
std::size_t DisplayKeyHash::operator()(const DisplayKey& key) const noexcept {
    std::size_t hash = std::hash<std::uint32_t>{}(key.displayID);
    return hash ^ (UuidHash{}(key.surfaceUUID) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2));
}

WallpaperState& WallpaperState::shared() {
    // Allocated and never deleted, so no destructor runs at process exit while a notification or a
    // renderer's queue may still be using the registry.
    static WallpaperState* const instance = new WallpaperState(
        platform::system::UserDefaults::standard(), platform::notify::DarwinNotifications::shared());
    return *instance;
}

WallpaperState::WallpaperState(platform::system::UserDefaults& defaults,
                               platform::notify::DarwinNotifications& notifier)
    : defaults_(defaults) {
    // Written without the lock: no other thread can reach the object until the observer below is
    // installed.
    state_.currentVideoID = defaults_.string(kSelectedVideoIDKey);
    libraryChanged_ = notifier.observe(kLibraryChangedNotification, [this](std::string_view) {
        withLock([](State& state) { state.cachedThumbnailURL.reset(); });
        extensionLogVerbose([] { return std::string("  [WallpaperState] Library changed — cached thumbnail URL cleared"); });
    });
}

// The copy shares the entry's renderer and keeps it alive, but later changes to the entry do not
// show in it.
std::optional<ActiveWallpaper> WallpaperState::context(const DisplayKey& key) const {
    return withLock([&](const State& state) -> std::optional<ActiveWallpaper> {
        auto found = state.contexts.find(key);
        if (found == state.contexts.end()) return std::nullopt;
        return found->second;
    });
}

// Replaces an entry already under the key as a whole, its pending flag included. The old entry
// does not go through release here.
void WallpaperState::installContext(ActiveWallpaper wallpaper, const DisplayKey& key) {
    withLock([&](State& state) { state.contexts.insert_or_assign(key, std::move(wallpaper)); });
}

std::size_t WallpaperState::contextCount() const {
    return withLock([](const State& state) { return state.contexts.size(); });
}

// Test and mark happen in one locked step, so of two threads asking for the same key only one gets
// true: the first finds no renderer and no pending flag and sets the flag, the second finds it
// set. A key without an entry is denied too. Whoever gets true must end the claim, also when
// creation fails, or later claims on that entry stay denied.
bool WallpaperState::claimRendererCreate(const DisplayKey& key) {
    const bool claimed = withLock([&](State& state) {
        auto found = state.contexts.find(key);
        if (found == state.contexts.end() || found->second.renderer || found->second.rendererPending) return false;
        found->second.rendererPending = true;
        return true;
    });
    extensionLogVerbose([&] {
        return "  [claimRendererCreate] display=" + std::to_string(key.displayID) + " → " +
               (claimed ? "CLAIMED (will create)" : "denied (renderer exists or create pending)");
    });
    return claimed;
}

// Gives a claim back without installing a renderer; does nothing when the entry was removed in the
// meantime.
void WallpaperState::clearRendererPending(const DisplayKey& key) {
    withLock([&](State& state) {
        auto found = state.contexts.find(key);
        if (found != state.contexts.end()) found->second.rendererPending = false;
    });
}

// Ends the claim and returns the renderer that was there before, still running: stopping it is the
// caller's part. Null comes back both when the entry had none and when the key has no entry; in
// the second case the new renderer is neither configured nor kept.
std::shared_ptr<VideoRenderer> WallpaperState::setRenderer(std::shared_ptr<VideoRenderer> renderer,
                                                           std::optional<std::string> videoID,
                                                           const DisplayKey& key) {
    struct Outcome {
        bool installed = false;
        std::shared_ptr<VideoRenderer> replaced;
    };
    const Outcome outcome = withLock([&](State& state) {
        auto found = state.contexts.find(key);
        if (found == state.contexts.end()) return Outcome{};
        ActiveWallpaper& entry = found->second;
        // Taken before the assignment below. It also holds the old renderer, so that dropping the
        // entry's reference cannot destroy it while the lock is held.
        Outcome result{true, entry.renderer};
        if (renderer) renderer->configurePreservedDesktop(key.displayID, entry.isPreview, state.isScreenLocked);
        // Copied rather than moved, because the log message after the lock still reads both.
        entry.renderer = renderer;
        entry.videoID = videoID;
        entry.rendererPending = false;
        return result;
    });
    if (outcome.installed) {
        extensionLogVerbose([&] {
            const auto name = [](const std::shared_ptr<VideoRenderer>& r) {
                return r ? "#" + std::to_string(r->debugID()) : std::string("nil");
            };
            return "  [setRenderer] display=" + std::to_string(key.displayID) + " new=" + name(renderer) +
                   " replacing=" + name(outcome.replaced) + " videoID=" + videoID.value_or("nil");
        });
    }
    return outcome.replaced;
}

void WallpaperState::updateVideoID(std::optional<std::string> videoID, const DisplayKey& key) {
    withLock([&](State& state) {
        auto found = state.contexts.find(key);
        if (found != state.contexts.end()) found->second.videoID = std::move(videoID);
    });
}

std::vector<std::shared_ptr<VideoRenderer>> WallpaperState::collectRenderers(
    std::optional<std::uint32_t> displayID) const {
    return withLock([&](const State& state) {
        std::vector<std::shared_ptr<VideoRenderer>> renderers;
        for (const auto& [key, entry] : state.contexts) {
            if (!entry.renderer) continue;
            // An entry without a display id matches no given id; with no id given, every entry
            // that has a renderer is taken.
            if (displayID && entry.displayID != displayID) continue;
            renderers.push_back(entry.renderer);
        }
        return renderers;
    });
}

// The body runs after the lock is released, so it may call back into the registry. A renderer
// removed meanwhile is still visited, kept alive by the collected pointer.
void WallpaperState::forEachRenderer(const std::function<void(const std::shared_ptr<VideoRenderer>&)>& body) const {
    for (const auto& renderer : collectRenderers(std::nullopt)) body(renderer);
}

void WallpaperState::forRenderers(std::uint32_t displayID,
                                  const std::function<void(const std::shared_ptr<VideoRenderer>&)>& body) const {
    for (const auto& renderer : collectRenderers(displayID)) body(renderer);
}

// Unlike uniqueDisplayIDs, this keeps entries that have no display id.
std::vector<RendererOnDisplay> WallpaperState::renderersWithDisplays() const {
    return withLock([](const State& state) {
        std::vector<RendererOnDisplay> renderers;
        for (const auto& [key, entry] : state.contexts) {
            if (entry.renderer) renderers.push_back(RendererOnDisplay{entry.displayID, entry.renderer});
        }
        return renderers;
    });
}

// Must run without the registry's lock: stop waits for the renderer's queue, and work on that
// queue may be waiting for the same lock to read the screen-lock flag.
void WallpaperState::release(const ActiveWallpaper& removed) {
    if (removed.renderer) removed.renderer->stop();
    if (removed.caContext && removed.caContext->answersInvalidate()) removed.caContext->invalidate();
}

// Returns one element per removed entry, so a display can appear twice and an entry without a
// display gives an empty element. With "A" on display 1, "B" on display 2 and "A" on no display,
// removing "A" yields 1 and an empty one. Entries without a video id never match. UUID
// registrations stay until forgetWallpaperID.
std::vector<std::optional<std::uint32_t>> WallpaperState::removeContexts(const std::string& videoID) {
    std::vector<ActiveWallpaper> removed = withLock([&](State& state) {
        std::vector<ActiveWallpaper> taken;
        for (auto it = state.contexts.begin(); it != state.contexts.end();) {
            if (it->second.videoID == videoID) {
                taken.push_back(std::move(it->second));
                // Erasing invalidates the iterator, so the loop goes on from the one erase
                // returns.
                it = state.contexts.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    });
    std::vector<std::optional<std::uint32_t>> displays;
    displays.reserve(removed.size());
    for (const auto& entry : removed) {
        release(entry);
        displays.push_back(entry.displayID);
    }
    return displays;
}

// Of two concurrent calls for one key, only one takes the entry out, so release runs once; the
// other returns false.
bool WallpaperState::tearDownContext(const DisplayKey& key) {
    std::optional<ActiveWallpaper> removed = withLock([&](State& state) -> std::optional<ActiveWallpaper> {
        auto found = state.contexts.find(key);
        if (found == state.contexts.end()) return std::nullopt;
        ActiveWallpaper entry = std::move(found->second);
        state.contexts.erase(found);
        return entry;
    });
    if (!removed) return false;
    release(*removed);
    return true;
}

// The key is not checked against the entries, so a resolved key may have no context.
void WallpaperState::registerWallpaperID(const Uuid& uuid, const DisplayKey& key) {
    withLock([&](State& state) { state.keyForWallpaperUUID.insert_or_assign(uuid, key); });
}

std::optional<DisplayKey> WallpaperState::resolveWallpaperKey(const Uuid& uuid) const {
    return withLock([&](const State& state) -> std::optional<DisplayKey> {
        auto found = state.keyForWallpaperUUID.find(uuid);
        if (found == state.keyForWallpaperUUID.end()) return std::nullopt;
        return found->second;
    });
}

void WallpaperState::forgetWallpaperID(const Uuid& uuid) {
    withLock([&](State& state) { state.keyForWallpaperUUID.erase(uuid); });
}

std::set<std::uint32_t> WallpaperState::uniqueDisplayIDs() const {
    return withLock([](const State& state) {
        std::set<std::uint32_t> displays;
        for (const auto& [key, entry] : state.contexts) {
            if (entry.displayID) displays.insert(*entry.displayID);
        }
        return displays;
    });
}

std::vector<DisplayContext> WallpaperState::activeDisplayContexts() const {
    return withLock([](const State& state) {
        std::vector<DisplayContext> result;
        std::set<std::uint32_t> seen;
        for (const auto& [key, entry] : state.contexts) {
            // The empty check comes first so that the id is only read when present. The insert
            // then fails for a display already seen: of two entries on display 3, the first one
            // met supplies the video id.
            if (!entry.displayID || !seen.insert(*entry.displayID).second) continue;
            result.push_back(DisplayContext{*entry.displayID, entry.videoID});
        }
        return result;
    });
}

// A pending claim does not count, and the renderer itself is not asked whether it has stopped.
bool WallpaperState::hasLiveRenderer(std::uint32_t displayID, bool isPreview) const {
    return withLock([&](const State& state) {
        for (const auto& [key, entry] : state.contexts) {
            if (entry.displayID == displayID && entry.renderer && entry.isPreview == isPreview) return true;
        }
        return false;
    });
}

std::optional<std::filesystem::path> WallpaperState::cachedThumbnailURL() const {
    return withLock([](const State& state) { return state.cachedThumbnailURL; });
}
void WallpaperState::setCachedThumbnailURL(std::optional<std::filesystem::path> url) {
    withLock([&](State& state) { state.cachedThumbnailURL = std::move(url); });
}
std::optional<std::filesystem::path> WallpaperState::cacheDirectoryURL() const {
    return withLock([](const State& state) { return state.cacheDirectoryURL; });
}
void WallpaperState::setCacheDirectoryURL(std::optional<std::filesystem::path> url) {
    withLock([&](State& state) { state.cacheDirectoryURL = std::move(url); });
}
std::optional<std::string> WallpaperState::currentVideoID() const {
    return withLock([](const State& state) { return state.currentVideoID; });
}
// Memory is updated first, and the defaults write happens outside the lock, so readers do not wait
// for it.
void WallpaperState::setCurrentVideoID(std::optional<std::string> videoID) {
    setCurrentVideoIDUnstored(videoID);
    storeVideoID(videoID);
}
void WallpaperState::setCurrentVideoIDUnstored(std::optional<std::string> videoID) {
    withLock([&](State& state) { state.currentVideoID = std::move(videoID); });
}
// Writes whatever is current at the time of the call: after several setCurrentVideoIDUnstored
// calls, only the last id is stored.
void WallpaperState::storeCurrentVideoID() { storeVideoID(currentVideoID()); }
// No id removes the key instead of storing an empty text.
void WallpaperState::storeVideoID(const std::optional<std::string>& videoID) {
    // A defaults write that fails leaves the in-memory choice in place; the next choice
    // writes again.
    if (videoID) {
        (void)defaults_.setString(kSelectedVideoIDKey, *videoID);
    } else {
        (void)defaults_.remove(kSelectedVideoIDKey);
    }
}
std::string WallpaperState::presentationMode() const {
    return withLock([](const State& state) { return state.presentationMode; });
}
void WallpaperState::setPresentationMode(std::string mode) {
    withLock([&](State& state) { state.presentationMode = std::move(mode); });
}
std::string WallpaperState::activityState() const {
    return withLock([](const State& state) { return state.activityState; });
}
void WallpaperState::setActivityState(std::string activity) {
    withLock([&](State& state) { state.activityState = std::move(activity); });
}
bool WallpaperState::isDisplayAsleep() const {
    return withLock([](const State& state) { return state.isDisplayAsleep; });
}
void WallpaperState::setDisplayAsleep(bool asleep) {
    withLock([&](State& state) { state.isDisplayAsleep = asleep; });
}
bool WallpaperState::isScreenLocked() const {
    return withLock([](const State& state) { return state.isScreenLocked; });
}
// Only records the flag; renderers are not told from here.
void WallpaperState::setScreenLocked(bool locked) {
    withLock([&](State& state) { state.isScreenLocked = locked; });
}

}  // namespace orvane::ext
