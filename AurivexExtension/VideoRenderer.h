#pragma once
// The player of one wallpaper surface: it plays one video file without end, and without a
// visible seam at the loop point, into a display layer of the surface's layer tree.
//
// Compressed samples go from an asset reader straight to the display layer's sample renderer,
// which decodes them and shows each frame when the renderer's own timebase reaches it. The
// timebase is one continuous timeline: every pass through the file after the first is shifted
// to begin exactly where the previous pass ended (PlaybackTimeline), and the reader for the
// next pass is prepared while the current one is still being read, so the hand-over at the
// loop point costs one hop of the queue. The variant selector may name another encoding for
// each next pass; the switch then happens exactly at the loop boundary.
//
// States (all flags are the renderer queue's):
//
//   built ──start──> playing ──reader runs dry──> between passes ──swap──> playing
//                      │  ^                                                 │
//          pause/ramp  │  │ resume/ramp up (rebuild first when deep-paused) │ decoding failure:
//                      v  │                                                 │ rebuild from 0
//                    paused ──30 s──> deep-paused (readers and decoder memory released,
//                                                  the last frame stays on screen)
//   any state ──stop──> stopped (for good; every callback still queued does nothing)
//
// A switch to another file (switchVideo) flushes the decoder while the last picture stays and
// restarts the new file from its start on a timeline from zero; switches that arrive while a
// flush is in flight fold into one more restart of whatever file is current when it ends.
//
// Threads: every public operation may be called from any thread (stop and playbackState wait
// for the queue when called from elsewhere). Reader work, the feed, swaps, rebuilds,
// restarts, policy changes, ramps and the deep-pause timer all run on the renderer's serial
// queue, so the fields marked "queue" below have that queue as their only reader and writer;
// policy changes hop there too, so a pause, a resume and the deep-pause timer always see one
// another's writes. Every callback the renderer schedules holds it weakly.

#include "AurivexExtension/PlaybackPolicy.h"
#include "AurivexExtension/PlaybackTimeline.h"
#include "AurivexExtension/PreservedDesktopLayer.h"
#include "common/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/graphics/DisplayLayer.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Layer.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetReaderTrackOutput.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/SampleBufferRenderer.h"
#include "platform/media/Timebase.h"
#include "platform/media/VideoTrack.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::ext {

class VideoRenderer : public std::enable_shared_from_this<VideoRenderer> {
public:
    static constexpr const char* kQueueLabel = "video-renderer";
    static constexpr const char* kStillFrameLayerName = "aurivex.stillFrame";
    static constexpr std::chrono::seconds kDeepPauseDelay{30};
    // Feed ticks logged in detail after a restart when verbose logging is on.
    static constexpr int kRestartFeedLogBudget = 4;
    // The error of a file without a video track: the platform's corrupt-file error.
    static constexpr const char* kCorruptFileErrorDomain = "NSCocoaErrorDomain";
    static constexpr int kFileReadCorruptFile = 259;

    // Asked before each pass which file to play next; none keeps the current one.
    using VariantSelector = std::function<std::optional<std::filesystem::path>()>;

    // What a renderer runs on. The defaults are production's; tests give a manual clock.
    struct Environment {
        // Drives the queue, its timers, the timebase and the decoder's frame timing; the
        // system clock when none.
        std::shared_ptr<platform::dispatch::Clock> clock;
        // The screen-lock flag the preserved desktop layer follows at each policy change; the
        // surface registry's when none.
        std::function<bool()> isScreenLocked;
    };

    // Opens `videoURL`, builds the display layer and the still frame layer into `rootLayer`
    // and shows `stillImage` at once when there is one. Fails when the file cannot be read,
    // has no video track ("No video track found in <file name>"), or no timebase can be made.
    static Result<std::shared_ptr<VideoRenderer>> create(const std::shared_ptr<platform::graphics::Layer>& rootLayer,
                                                         const std::filesystem::path& videoURL,
                                                         std::shared_ptr<const platform::graphics::Image> stillImage,
                                                         Environment environment = {});

    ~VideoRenderer();
    VideoRenderer(const VideoRenderer&) = delete;
    VideoRenderer& operator=(const VideoRenderer&) = delete;

    // Begins playback on the queue. `onFirstFrameReady` is called exactly once, on the queue,
    // whatever happens (also when the renderer is stopped or gone first).
    void start(std::function<void()> onFirstFrameReady = {});
    // Ends playback for good and takes the renderer's layers out of the tree. Waits for the
    // queue, so no feed call is still using a reader once it returns.
    void stop();
    bool isStopped() const { return !runningMirror_.load(); }

    void setVariantSelector(VariantSelector selector);

    // Plays the file at `url` from its start; nothing when it is already the current file or
    // has no video track.
    void switchVideo(const std::filesystem::path& url);

    // Pauses (at once, or over a two-second ramp when `animated`) for `paused`, and plays
    // for every other level. The preserved desktop layer follows the screen lock on every call.
    void applyPolicy(PlaybackPolicy policy, bool animated);

    // Puts the display's preserved desktop picture above the video, for surfaces that are not
    // previews; replaces any earlier layer.
    void configurePreservedDesktop(std::uint32_t displayID, bool isPreview, bool locked);

    // Shown as soon as it is decoded, whatever the timebase says.
    static void setDisplayImmediately(platform::media::SampleBuffer& sample) { sample.setDisplayImmediately(true); }

    int debugID() const { return debugID_; }
    const std::shared_ptr<platform::graphics::DisplayLayer>& displayLayer() const { return displayLayer_; }
    const std::shared_ptr<platform::graphics::Layer>& stillFrameLayer() const { return stillFrameLayer_; }
    const std::shared_ptr<platform::media::Timebase>& timebase() const { return timebase_; }
    std::shared_ptr<PreservedDesktopLayer> preservedDesktop() const;

    // The queue's view of playback, for the state file and for tests. Waits for the queue.
    struct PlaybackState {
        bool isRunning = false;
        bool isPaused = false;
        PlaybackPolicy currentPolicy = PlaybackPolicy::full;
        bool hasCurrentReader = false;
        bool hasNextReader = false;
        bool ramping = false;
        bool deepPauseScheduled = false;
        bool flushInFlight = false;
        bool restartPending = false;
        int feedLogBudget = 0;
        platform::media::MediaTime ptsOffset;
        platform::media::MediaTime lastEnqueuedEnd;
        std::filesystem::path assetURL;
    };
    PlaybackState playbackState() const;

private:
    VideoRenderer(const std::shared_ptr<platform::graphics::Layer>& rootLayer,
                  std::shared_ptr<platform::graphics::DisplayLayer> displayLayer,
                  std::shared_ptr<platform::media::Timebase> timebase, platform::media::Asset asset,
                  platform::media::VideoTrack videoTrack, Environment environment);
    void seedStill(const std::shared_ptr<platform::graphics::Layer>& rootLayer,
                   const std::shared_ptr<const platform::graphics::Image>& stillImage);

    std::string fileName() const;  // queue
    static std::string fileName(const std::filesystem::path& url);
    std::weak_ptr<VideoRenderer> weak() { return weak_from_this(); }
    // Runs `work` on the queue while the renderer still exists.
    void onQueue(std::function<void(VideoRenderer&)> work);
    void requestMediaData();  // queue

    struct ReaderPair {
        std::shared_ptr<platform::media::AssetReader> reader;
        std::shared_ptr<platform::media::AssetReaderTrackOutput> output;
        explicit operator bool() const { return reader != nullptr; }
    };
    // A reader with its track output attached, not started; none when the file does not open.
    static std::optional<ReaderPair> makeReaderPair(const platform::media::Asset& asset,
                                                    const platform::media::VideoTrack& track);
    static std::optional<platform::media::VideoTrack> loadFirstVideoTrackBlocking(const platform::media::Asset& asset);
    void cancelReaders();  // queue: both pairs cancelled, the prepared one cleared
    // Enqueues the first sample of a fresh pipeline marked display-immediately (queue).
    void enqueueFirstSampleImmediately();

    // The seamless feed (queue).
    void feedFromCurrentReader();
    void prepareNextReader();
    void installNextReader(const platform::media::Asset& asset, const platform::media::VideoTrack& track);
    void swapToNextReader();
    void recreatePlayback(bool seamlessResume);
    void setRateFollowingPause();

    // Switching and restarting (queue).
    void switchVideoOnQueue(const std::filesystem::path& url);
    void restartWithCurrentAsset();
    void completeRestartFlush();

    // Pause, ramps and deep pause (queue).
    void applyPolicyOnQueue(PlaybackPolicy policy, bool animated);
    void pause();
    void resume();
    void leavePause();  // clears the pause, its deep-pause timer and the still frame
    void rampDown();
    void rampUp();
    void startRamp(bool down);
    void scheduleDeepPause();
    void enterDeepPause();
    void generateStillFrame();
    void rebuildAfterDeepPause();

    const int debugID_;
    const std::shared_ptr<platform::dispatch::Clock> clock_;
    const platform::dispatch::DispatchQueue queue_;
    const std::shared_ptr<platform::graphics::DisplayLayer> displayLayer_;
    const std::shared_ptr<platform::media::Timebase> timebase_;
    const std::shared_ptr<platform::media::SampleBufferRenderer> renderer_;
    const std::shared_ptr<platform::graphics::Layer> stillFrameLayer_;
    const std::function<bool()> isScreenLocked_;
    const platform::media::SampleBufferRenderer::Settings decoderSettings_;

    mutable std::mutex preservedDesktopLock_;
    std::shared_ptr<PreservedDesktopLayer> preservedDesktop_;  // guarded by preservedDesktopLock_

    mutable std::mutex variantSelectorLock_;
    VariantSelector variantSelector_;  // guarded by variantSelectorLock_

    // isRunning as any thread may read it; written only together with isRunning_.
    std::atomic<bool> runningMirror_{true};

    platform::media::Asset asset_;             // queue
    platform::media::VideoTrack videoTrack_;   // queue
    bool isRunning_ = true;                    // queue
    bool isPaused_ = false;                    // queue
    PlaybackPolicy currentPolicy_ = PlaybackPolicy::full;  // queue
    platform::dispatch::TimerSource rampTimer_;       // queue; empty when none
    platform::dispatch::TimerSource deepPauseTimer_;  // queue; empty when none
    ReaderPair current_;                       // queue
    ReaderPair next_;                          // queue; created, not started
    bool flushInFlight_ = false;               // queue
    bool restartPending_ = false;              // queue
    int feedLogBudget_ = 0;                    // queue
    PlaybackTimeline timeline_;                // queue
};

}  // namespace orvane::ext
