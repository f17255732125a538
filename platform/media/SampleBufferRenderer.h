#pragma once
// The decoder behind a display layer. Samples are enqueued in decode order; a decoder thread of
// the renderer's own decodes compressed ones with libavcodec (image samples need no decoding)
// and holds the decoded frames until the control timebase reaches their presentation time, when
// each in turn becomes the displayed frame. A display-immediately sample is displayed as soon as
// it is decoded, whatever the timebase says; without a timebase every frame is displayed as soon
// as it is decoded. A do-not-display sample is decoded and never displayed.
//
// Frames stay in the decoder's pixel format: whoever composites the displayed frame converts it
// then (VideoFrameScaler).
//
// The feed's only brake is readiness: the queue of samples waiting for the decoder is bounded.
// Once it is full the renderer is not ready until the decoder has taken half of it, so a feeder
// fills several places per call rather than one. A feeder asks to be called whenever the
// renderer is ready (requestMediaDataWhenReady) and enqueues while isReadyForMoreMediaData()
// holds.
//
// Time: frames become due on the timebase's source clock. Under a ManualClock they become due
// when the test moves that clock, so which frame shows at a timebase time is deterministic.
// With a display observer the renderer wakes as each frame falls due, to tell it; with none, a
// frame that fell due becomes the displayed one when displayedFrame() (or the serial) is asked
// for, and the renderer wakes only when its decoder should go on.
//
// Threads: every operation may be called from any thread. Decoding never runs on the caller's
// thread. The media-data block runs on the queue it was given, never on two threads at once.
//
// States: unknown until the first sample is enqueued; rendering while it decodes; failed when a
// sample could not be decoded (a corrupt sample never crashes): then error() says why,
// requiresFlushToResumeDecoding() is true and enqueued samples are dropped until a flush, which
// returns the renderer to unknown.

#include "common/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/Timebase.h"
#include "platform/media/VideoFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::platform::media {

class SampleBufferRenderer {
public:
    enum class Status { unknown = 0, rendering = 1, failed = 2 };

    struct Settings {
        // libavcodec threads of the decoder. One is the cheapest per frame and plenty for 1080p30;
        // more cut the latency of large frames at a higher total CPU cost.
        int decoderThreads = 1;
        // Samples that may wait for the decoder before the renderer stops being ready (until
        // half of them are taken).
        std::size_t sampleQueueLimit = 8;
        // Decoded frames held ahead of the timebase (each is a full picture in memory: 3 MiB at
        // 1080p). The decoder fills up to this many in one run and starts again when one is left.
        std::size_t frameQueueLimit = 4;
        // Frames become due on this clock's time (the system clock when none).
        std::shared_ptr<dispatch::Clock> clock;
    };

    static std::shared_ptr<SampleBufferRenderer> create(Settings settings);
    static std::shared_ptr<SampleBufferRenderer> create() { return create(Settings{}); }

    // Ends the decoder thread; a pending media-data block is not called any more.
    ~SampleBufferRenderer();
    SampleBufferRenderer(const SampleBufferRenderer&) = delete;
    SampleBufferRenderer& operator=(const SampleBufferRenderer&) = delete;

    // The timebase frames are held against; none by default. Its source clock should be the
    // renderer's clock.
    void setControlTimebase(std::shared_ptr<Timebase> timebase);
    std::shared_ptr<Timebase> controlTimebase() const;

    // Queues a sample for the decoder. Enqueueing while not ready is allowed (the queue grows
    // past its bound); a failed renderer drops the sample.
    void enqueue(SampleBuffer sample);

    bool isReadyForMoreMediaData() const;

    // Calls `block` on `queue` whenever the renderer is ready for more, again and again, until
    // stopRequestingMediaData() (or another request, which replaces this one). A block that
    // leaves the renderer ready is called again on its next readiness change, not in a loop.
    void requestMediaDataWhenReady(const dispatch::DispatchQueue& queue, std::function<void()> block);
    // Once this returns, no further call of the block starts.
    void stopRequestingMediaData();

    Status status() const;
    std::optional<Error> error() const;
    bool requiresFlushToResumeDecoding() const;

    // Drops every queued sample and held frame and closes the decoder, so that its buffers are
    // freed (the next sample must be a key frame); the displayed frame stays on screen.
    void flush();
    // As flush(); with `removeDisplayedImage` the displayed frame goes too. `completion` runs
    // once the decoder has let go of everything (on the decoder thread; keep it short).
    void flushWithRemovalOfDisplayedImage(bool removeDisplayedImage, std::function<void()> completion);

    // The frame on screen now: held frames the timebase has reached become displayed first.
    // Null before anything was displayed and after a removing flush.
    std::shared_ptr<const VideoFrame> displayedFrame();
    // Grows whenever the displayed frame changes (a compositor's cheap "anything new?").
    std::uint64_t displayedFrameSerial();

    // Calls `onChange` (on the decoder thread or the clock's delivery, briefly) whenever a new
    // frame is displayed or the displayed frame is removed, until the handle goes. For a
    // compositor that redraws only on change.
    [[nodiscard]] ChangeObservation observeDisplayedFrameChanges(std::function<void()> onChange);

    // Blocks until the decoder has done everything it can for now: its sample queue is empty, or
    // it holds as many frames as it may. For tests and benchmarks that need a settled renderer
    // before they move the clock; not for production code.
    void waitUntilDecoderIdle();

    struct State;

private:
    explicit SampleBufferRenderer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace orvane::platform::media
