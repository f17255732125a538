#pragma once
// Time encodings of the system: seconds since 2001-01-01 00:00:00 UTC (the reference date),
// seconds since 1970, and ISO 8601 UTC timestamps with milliseconds.

#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::reftime {

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kReferenceDateOffset = 978307200.0;

using SystemTime = std::chrono::system_clock::time_point;

double secondsSinceReferenceDate(SystemTime time);
SystemTime fromSecondsSinceReferenceDate(double seconds);
double nowSinceReferenceDate();
double secondsSince1970(SystemTime time);

// Whole seconds since the reference date of a UTC calendar time in the proleptic Gregorian
// calendar (year 0 is 1 BC), for any year a property list can name. The fields must be in range.
std::int64_t secondsSinceReferenceDate(std::int64_t year, int month, int day, int hour, int minute, int second);

// Whether the day exists in the month of that proleptic Gregorian year.
bool isValidCalendarDay(std::int64_t year, int month, int day);

// "2026-12-18T13:16:37.123Z"
std::string iso8601Milliseconds(SystemTime time);

}  // namespace orvane::reftime
