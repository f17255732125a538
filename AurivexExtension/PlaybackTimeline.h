#pragma once
// Where the samples of each pass through a file land on a renderer's one timeline. The first
// pass keeps the file's own timestamps; every later pass is shifted so that it begins exactly
// where the last enqueued sample of the pass before ends, so a loop has neither a gap nor an
// overlap and the timebase never jumps back. The timeline grows for as long as the video loops
// and returns to zero only when playback restarts from the top.
//
// The starts of the most recent passes are kept, so that a time the timebase shows (which may
// lie in a pass the feed has already left behind) can be mapped back to a position in a file.
//
// A plain value: the renderer keeps one on its queue.

#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>

namespace orvane::ext {

class PlaybackTimeline {
public:
    using MediaTime = platform::media::MediaTime;
    using SampleBuffer = platform::media::SampleBuffer;

    // How long a sample without a usable duration counts for.
    static constexpr MediaTime kFallbackSampleDuration{1, 60};
    // Passes remembered for mapping a time back into a file; the feed never runs more than a
    // few samples ahead of the screen, so only the last few passes can still be on it.
    static constexpr std::size_t kRememberedPasses = 16;

    // Amount added to every sample time of the current pass.
    const MediaTime& ptsOffset() const { return ptsOffset_; }
    // The latest end (presentation time plus duration) of any sample placed on the timeline.
    const MediaTime& lastEnqueuedEnd() const { return lastEnqueuedEnd_; }

    // A timeline from zero whose first pass plays `file`.
    void restart(const std::filesystem::path& file);
    // The next pass, of `file`, begins where the last enqueued sample ends.
    void beginNextPass(const std::filesystem::path& file);
    // Continues at `now` on the timeline inside the pass of `file` that began at `passStart`:
    // no sample has been placed beyond `now` yet, and the timeline before it stays as it was.
    // Until the next pass, samples that would show before `now` (a reader starts at the key
    // frame before its range) are decoded but not shown: the picture on screen stays until
    // the frames after it replace it.
    void resumeInPass(const std::filesystem::path& file, const MediaTime& passStart, const MediaTime& now);

    // The sample as it goes onto the timeline: re-timed by ptsOffset once it is positive
    // (presentation and decode times moved when valid, duration kept), unchanged otherwise;
    // marked not to be shown when it precedes the point playback resumed at.
    SampleBuffer place(const SampleBuffer& sample) const;
    // Raises lastEnqueuedEnd to the end of a placed sample when that is later; a sample without
    // a valid presentation time changes nothing.
    void account(const SampleBuffer& placed);

    // Presentation time plus duration, or plus kFallbackSampleDuration when the duration is
    // invalid or not positive; none without a valid presentation time.
    static std::optional<MediaTime> sampleEnd(const SampleBuffer& sample);

    // Which remembered pass the timeline time `now` falls in, and the position within its file.
    struct Position {
        std::filesystem::path file;
        MediaTime passStart;
        MediaTime positionInFile;
    };
    // The latest pass that began at or before `now`; the start of the earliest remembered pass
    // when `now` precedes all of them. None before the first pass.
    std::optional<Position> locate(const MediaTime& now) const;

private:
    struct Pass {
        MediaTime start;
        std::filesystem::path file;
    };
    void remember(const MediaTime& start, const std::filesystem::path& file);

    MediaTime ptsOffset_ = MediaTime::zero();
    MediaTime lastEnqueuedEnd_ = MediaTime::zero();
    MediaTime resumedAt_;      // invalid unless the current pass was resumed in place
    std::deque<Pass> passes_;  // oldest first
};

}  // namespace orvane::ext
