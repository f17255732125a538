#pragma once
// Time encodings of the system: seconds since 2001-01-01 00:00:00 UTC (the reference date),
// seconds since 1970, and ISO 8601 UTC timestamps with milliseconds.

#include <chrono>
#include <string>

namespace orvane::reftime {

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kReferenceDateOffset = 978307200.0;

using SystemTime = std::chrono::system_clock::time_point;

double secondsSinceReferenceDate(SystemTime time);
SystemTime fromSecondsSinceReferenceDate(double seconds);
double nowSinceReferenceDate();
double secondsSince1970(SystemTime time);

// "2026-12-18T13:16:37.123Z"
std::string iso8601Milliseconds(SystemTime time);

}  // namespace orvane::reftime
