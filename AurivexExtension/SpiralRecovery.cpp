#include "AurivexExtension/SpiralRecovery.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>

#include "AurivexExtension/Logging.h"
#include "common/GuardedFile.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/system/Paths.h"

namespace orvane::ext::SpiralRecovery {
namespace {

namespace fs = std::filesystem;
using platform::dispatch::Clock;
using platform::dispatch::TimePoint;

struct Counter {
    std::mutex lock;
    int value = 0;  // guarded by lock
};

Counter& counter() {
    static Counter* const instance = new Counter();
    return *instance;
}

// The wall time at the moment a clock was installed, carried forward by that clock.
struct TimeSource {
    std::shared_ptr<Clock> clock;
    TimePoint clockAtAnchor;
    double wallAtAnchor = 0;
};

double systemWallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::mutex& timeSourceLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

TimeSource& timeSource() {  // requires timeSourceLock()
    static TimeSource* const source = [] {
        auto* created = new TimeSource();
        created->clock = platform::dispatch::SystemClock::shared();
        created->clockAtAnchor = created->clock->now();
        created->wallAtAnchor = systemWallSeconds();
        return created;
    }();
    return *source;
}

std::mutex& recoverLock() {
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) { ++i; continue; }
        if ((lead & 0xE0) == 0xC0) { length = 2; point = lead & 0x1F; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; point = lead & 0x0F; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; point = lead & 0x07; }
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool isWhiteSpaceOrLineBreak(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

void resetCounter() {
    std::lock_guard guard(counter().lock);
    counter().value = 0;
}

int incrementCounter() {
    std::lock_guard guard(counter().lock);
    return ++counter().value;
}

int counterValue() {
    std::lock_guard guard(counter().lock);
    return counter().value;
}

fs::path lastRecoveryURL() { return platform::paths::containerCaches() / kMarkerFileName; }

double nowSince1970() {
    std::lock_guard guard(timeSourceLock());
    const TimeSource& source = timeSource();
    return source.wallAtAnchor + std::chrono::duration<double>(source.clock->now() - source.clockAtAnchor).count();
}

void installClock(std::shared_ptr<Clock> clock) {
    std::lock_guard guard(timeSourceLock());
    TimeSource& source = timeSource();
    source.clock = clock ? std::move(clock) : platform::dispatch::SystemClock::shared();
    source.clockAtAnchor = source.clock->now();
    source.wallAtAnchor = systemWallSeconds();
}

std::optional<double> readMarker(const fs::path& marker) {
    // Only a plain file of a marker's size is read, without following a link or waiting for
    // a writer: anything else at the marker's place counts as no marker.
    const auto read = readGuardedTextFile(marker, {.maximumBytes = kMaximumMarkerBytes});
    if (!read) return std::nullopt;
    const std::string& text = *read;
    if (!isValidUtf8(text)) return std::nullopt;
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
    const fs::path marker = lastRecoveryURL();
    const double now = nowSince1970();
    if (const auto last = readMarker(marker)) {
        const double elapsed = now - *last;
        // The hold-off line needs the elapsed seconds as a 64-bit integer; a marker so far off
        // that they do not fit is treated like a malformed one.
        constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63
        if (elapsed < kCooldownSeconds && elapsed > -kInt64Limit) {
            extensionLog("  [spiral] STUCK (agent pid " + std::to_string(pid) + ", " + std::to_string(count) +
                         " empty) but signaled " + std::to_string(static_cast<std::int64_t>(elapsed)) + "s ago (< " +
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
