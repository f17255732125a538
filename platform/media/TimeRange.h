#pragma once
// A stretch of a media timeline: where it starts and how long it lasts. A positive-infinite
// duration reaches to the end of whatever is read.

#include "platform/media/MediaTime.h"

namespace orvane::platform::media {

struct TimeRange {
    MediaTime start = MediaTime::zero();
    MediaTime duration = MediaTime::positiveInfinity();

    // start + duration; positive infinity for an endless range.
    MediaTime end() const { return start + duration; }
    bool containsTime(const MediaTime& time) const { return time >= start && time < end(); }

    // From the start of a timeline to its end.
    static TimeRange everything() { return {}; }

    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

}  // namespace orvane::platform::media
