#pragma once
// A wallpaper host that keeps connecting and dropping the connection without ever asking
// for anything is stuck. After a run of such empty connections the extension asks the
// companion application, by a notification, to restart the host; a marker file in the
// caches folder keeps the time of the last request so that a restart is asked for at most
// once per cool-down, also across extension restarts.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"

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
// Calls are serialised, so two invalidations at once cannot both signal.
void recover(pid_t pid, int count);

// The time recover() compares the marker with: seconds since 1970 read off the clock that
// is installed (the system clock unless a test installs a manual one). The wall time is
// taken once when the clock is installed and carried forward by the clock from then on.
double nowSince1970();
void installClock(std::shared_ptr<platform::dispatch::Clock> clock);

// The marker's number, or nothing when it is missing, not UTF-8, not wholly a decimal
// number, or not finite.
std::optional<double> readMarker(const std::filesystem::path& marker);
// The shortest text that reads back as the same double, always with a fractional part.
std::string formatMarker(double secondsSince1970);

}  // namespace orvane::ext::SpiralRecovery
