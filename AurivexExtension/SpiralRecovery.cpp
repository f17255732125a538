#include "AurivexExtension/SpiralRecovery.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "AurivexExtension/Logging.h"
#include "common/GuardedFile.h"
#include "common/ThreadSafety.h"
#include "common/Utf8.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/system/Paths.h"

namespace orvane::ext::SpiralRecovery {
namespace {

namespace fs = std::filesystem;

struct Counter {
    Mutex lock;
    int value ORVANE_GUARDED_BY(lock) = 0;
};

Counter& counter() {
    static Counter* const instance = new Counter();
    return *instance;
}

struct RecoveryConditions {
    Mutex lock;
    WallClock wallClock ORVANE_GUARDED_BY(lock);  // empty: the system's
    bool frameworkMissing ORVANE_GUARDED_BY(lock) = false;
};

RecoveryConditions& conditions() {
    static RecoveryConditions* const instance = new RecoveryConditions();
    return *instance;
}

std::mutex& recoverLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

bool isWhiteSpaceOrLineBreak(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

void resetCounter() {
    MutexLock guard(counter().lock);
    counter().value = 0;
}

int incrementCounter() {
    MutexLock guard(counter().lock);
    return ++counter().value;
}

int counterValue() {
    MutexLock guard(counter().lock);
    return counter().value;
}

fs::path lastRecoveryURL() { return platform::paths::containerCaches() / kMarkerFileName; }

double nowSince1970() {
    WallClock clock;
    {
        MutexLock guard(conditions().lock);
        clock = conditions().wallClock;
    }
    const auto now = clock ? clock() : std::chrono::system_clock::now();
    return std::chrono::duration<double>(now.time_since_epoch()).count();
}

void installWallClock(WallClock clock) {
    MutexLock guard(conditions().lock);
    conditions().wallClock = std::move(clock);
}

void setFrameworkMissing(bool missing) {
    MutexLock guard(conditions().lock);
    conditions().frameworkMissing = missing;
}

std::optional<double> readMarker(const fs::path& marker) {
    // Only a plain file of a marker's size is read, without following a link or waiting for
    // a writer: anything else at the marker's place counts as no marker.
    const auto read = readGuardedTextFile(marker, {.maximumBytes = kMaximumMarkerBytes});
    if (!read) return std::nullopt;
    const std::string& text = *read;
    if (!utf8::isValid(text)) return std::nullopt;
    std::string_view trimmed = text;
    while (!trimmed.empty() && isWhiteSpaceOrLineBreak(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && isWhiteSpaceOrLineBreak(trimmed.back())) trimmed.remove_suffix(1);
    if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (error != std::errc() || end != trimmed.data() + trimmed.size()) return std::nullopt;
    // An infinite or not-a-number marker could hold recovery off for ever; it counts as
    // malformed and is overwritten by the next signal.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string formatMarker(double secondsSince1970) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, secondsSince1970);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

void recover(pid_t pid, int count) {
    std::lock_guard serialised(recoverLock());
    const std::string stuck =
        "  [spiral] STUCK (agent pid " + std::to_string(pid) + ", " + std::to_string(count) + " empty) but ";
    bool frameworkMissing;
    {
        MutexLock guard(conditions().lock);
        frameworkMissing = conditions().frameworkMissing;
    }
    if (frameworkMissing) {
        extensionLog(stuck + "WallpaperExtensionKit did not load — a restarted host would be refused the same; "
                             "not signaling");
        return;
    }
    const fs::path marker = lastRecoveryURL();
    const double now = nowSince1970();
    if (const auto last = readMarker(marker)) {
        const double elapsed = now - *last;
        // A marker more than the cool-down ahead counts as malformed, so the elapsed time of
        // a hold-off always lies within one cool-down either way of zero.
        if (elapsed < kCooldownSeconds && elapsed >= -kCooldownSeconds) {
            extensionLog(stuck + "signaled " + std::to_string(static_cast<std::int64_t>(elapsed)) + "s ago (< " +
                         "20" + "s cooldown) — holding off");
            return;
        }
    }
    {
        std::error_code ignored;
        fs::create_directories(marker.parent_path(), ignored);
        // Written in place, never through a link; a failed write is ignored: the next call may
        // then signal again without cool-down.
        (void)writeFileInPlace(marker, formatMarker(now));
    }
    extensionLog("  [spiral] STUCK — " + std::to_string(count) + " consecutive empty connections from agent pid " +
                 std::to_string(pid) + ", no acquire. Signaling app to killall WallpaperAgent.");
    platform::notify::DarwinNotifications::shared().post(kAgentStuckNotification);
}

}  // namespace orvane::ext::SpiralRecovery
