#pragma once
// The policy's world in one process: a registry with renderers, the preferences over a
// temporary Documents folder, a power monitor over a fake sysfs tree, a notifier on a
// private bus, every queue on one manual clock, and a recording delivery in place of the
// renderers' playback.

#include <algorithm>
#include <chrono>
#include <ostream>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/PolicyApplication.h"
#include "AurivexExtension/PowerMonitor.h"
#include "AurivexExtension/VideoLibrary.h"
#include "AurivexExtension/VideoRenderer.h"
#include "AurivexExtension/WallpaperPrefs.h"
#include "AurivexExtension/WallpaperState.h"
#include "common/Uuid.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/system/UserDefaults.h"
#include "tests/extension_library/LogMessages.h"
#include "tests/extension_playback/IdleRenderers.h"
#include "tests/extension_service/InProcessHome.h"
#include "tests/fixtures/PrivateBus.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"
#include "tests/power/FakeSysfs.h"

namespace orvane::ext::testing {

// Every policy given to a renderer, in order.
class PolicyRecorder {
public:
    struct Call {
        int renderer = 0;  // debugID
        PlaybackPolicy policy = PlaybackPolicy::full;
        bool animated = false;
        friend bool operator==(const Call&, const Call&) = default;
        friend void PrintTo(const Call& call, std::ostream* out) {
            *out << "#" << call.renderer << " " << policyName(call.policy) << (call.animated ? " animated" : "");
        }
    };

    PolicyDelivery delivery() {
        return [this](VideoRenderer& renderer, PlaybackPolicy policy, bool animated) {
            std::lock_guard lock(mutex_);
            calls_.push_back(Call{renderer.debugID(), policy, animated});
        };
    }

    // The calls since the last take, and forgets them.
    std::vector<Call> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

    // The calls ordered by renderer (the registry walks its surfaces in no fixed order), each
    // renderer's own calls in the order they came.
    static std::vector<Call> byRenderer(std::vector<Call> calls) {
        std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.renderer < b.renderer; });
        return calls;
    }
    std::vector<Call> takeByRenderer() { return byRenderer(take()); }

    // The last policy each renderer was given among `calls`.
    static std::map<int, PlaybackPolicy> lastPolicies(const std::vector<Call>& calls) {
        std::map<int, PlaybackPolicy> last;
        for (const auto& call : calls) last[call.renderer] = call.policy;
        return last;
    }

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// Tells the test that a notification has been delivered in this process. Observing after
// the object under test means its own observer has already run when this one fires, since
// the notifier delivers to one name's observers in the order they were added.
class Arrivals {
public:
    // Once per name: a second observer would count each arrival twice.
    void observe(platform::notify::DarwinNotifications& notifier, const std::string& name) {
        if (!observed_.insert(name).second) return;
        observations_.push_back(notifier.observe(name, [this](std::string_view arrived) {
            std::lock_guard lock(mutex_);
            ++counts_[std::string(arrived)];
            changed_.notify_all();
        }));
    }
    bool waitFor(const std::string& name, int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return counts_[name] >= count; });
    }
    int count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return counts_[name];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> counts_;
    std::set<std::string> observed_;
    std::vector<platform::notify::NotificationObservation> observations_;
};

class PolicyWorld {
public:
    // The preferences' change observer, with the test's own after it.
    void observePrefsChanges() {
        prefs.observeChanges();
        arrivals.observe(notifier, kPrefsChangedNotification);
    }

    // A surface with a renderer on `display` (none: its request named no display).
    std::shared_ptr<VideoRenderer> addRenderer(std::optional<std::uint32_t> display,
                                               std::optional<std::string> videoID = std::nullopt) {
        const DisplayKey key{display.value_or(0), Uuid::random()};
        ActiveWallpaper wallpaper;
        wallpaper.displayID = display;
        wallpaper.videoID = videoID;
        registry.installContext(wallpaper, key);
        auto renderer = renderers.make();
        registry.setRenderer(renderer, videoID, key);
        return renderer;
    }

    // A library record (with a stand-in video file) that the next scan lists.
    void addVideo(const std::string& id, const std::string& name) {
        const auto folder = library.videosDir() / id;
        test::writeText(folder / "video.mp4", "video");
        nlohmann::json record = {{"id", id},      {"name", name},  {"filename", "video.mp4"}, {"duration", 5.0},
                                 {"fps", 30.0},   {"resolution", {1920, 1080}}, {"dateAdded", 100.0}};
        test::writeText(folder / "metadata.json", record.dump());
        library.scan();
    }

    void writePrefs(const std::string& text) { test::writeText(prefs.prefsURL(), text); }

    // Posts "prefsChanged" on the bus and runs the change handler it queues.
    void announcePrefsChange() {
        const int seen = arrivals.count(kPrefsChangedNotification);
        notifier.post(kPrefsChangedNotification);
        ASSERT_TRUE(arrivals.waitFor(kPrefsChangedNotification, seen + 1));
        clock->runUntilIdle();
    }

    std::vector<std::string> messages() const { return logMessages(log.logURL()); }

    // The registry logs through the shared log, which must find the temporary home.
    const bool inTemporaryHome = (inProcessHome(), true);
    test::TemporaryFolder folder;
    const std::filesystem::path documents = folder / "Documents";
    // Before the log's first line, which reads the verbose switch once.
    const bool verbose = (test::writeText(documents / "VERBOSE_LOG", "\n"), true);
    test::FakeSysfs sysfs;
    test::PrivateBus sessionBus;
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::DispatchQueue mainQueue{"test.main", clock};
    platform::dispatch::DispatchQueue powerQueue{"test.power", clock};
    platform::dispatch::DispatchQueue prefsQueue{"test.prefs", clock};
    platform::notify::DarwinNotifications notifier{{sessionBus.address()}};
    ExtensionLog log{documents};
    platform::system::UserDefaults defaults{folder / "defaults.plist"};
    WallpaperState registry{defaults, notifier};
    VideoLibrary library{documents, log};
    PowerMonitor power{sysfs.root(), powerQueue, log};
    PolicyRecorder recorder;
    WallpaperPrefs prefs{WallpaperPrefs::Dependencies{
        .documentsDir = documents,
        .log = log,
        .registry = registry,
        .library = library,
        .power = power,
        .notifier = notifier,
        .changeQueue = prefsQueue,
        .delivery = recorder.delivery(),
    }};
    Arrivals arrivals;
    IdleRenderers renderers;
};

}  // namespace orvane::ext::testing
