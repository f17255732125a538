#pragma once
// A wallpaper host that keeps connecting and dropping the connection without ever asking
// for anything is stuck. After a run of such empty connections the extension asks the
// companion application, by a notification, to restart the host; a marker file in the
// caches folder keeps the time of the last request so that a restart is asked for at most
// once per cool-down, also across extension restarts.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>


namespace orvane::ext::SpiralRecovery {

inline constexpr int kTriggerThreshold = 4;  // consecutive empty connections
inline constexpr double kCooldownSeconds = 20;
inline constexpr const char* kMarkerFileName = "aurivex-last-recovery";
// A marker is one number; a file much larger is no marker.
inline constexpr std::size_t kMaximumMarkerBytes = 4096;
inline constexpr const char* kAgentStuckNotification = "com.quorlane.orvane.wallpaper.agentStuck";

// The process-wide count of consecutive empty connections; each call takes the counter's
// lock for one read or write.
void resetCounter();
int incrementCounter();  // the new value
int counterValue();

// The container's caches folder + "aurivex-last-recovery".
std::filesystem::path lastRecoveryURL();

// Called with the host's pid and the counter's new value whenever it reaches the threshold.
// Calls are serialised, so two invalidations at once cannot both signal. A marker more than
// the cool-down ahead of now is malformed (a clock set back, or a marker someone wrote): it
// would hold recovery off for as long as it says.
void recover(pid_t pid, int count);

// Told at start-up when the wallpaper framework did not load: every request that needs the
// host's classes is refused, so the host only looks stuck, and restarting it cannot help.
// recover() then logs the run of empty connections and signals nothing.
void setFrameworkMissing(bool missing);

// The time recover() compares the marker with: seconds since 1970 on the wall clock, read
// afresh at each call, so a suspend or a clock step shows at once.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
double nowSince1970();
// Tests move the wall clock themselves; nullptr restores the system's.
void installWallClock(WallClock clock);

// The marker's number, or nothing when it is missing, not UTF-8, not wholly a decimal
// number, or not finite.
std::optional<double> readMarker(const std::filesystem::path& marker);
// The shortest text that reads back as the same double, always with a fractional part.
std::string formatMarker(double secondsSince1970);

}  // namespace orvane::ext::SpiralRecovery
