/*
 * Plays a video file as an endless loop by copying stored samples from an asset reader into a
 * sample buffer renderer, timed by a timebase that runs at rate 0 while paused and 1 while
 * playing. One reader feeds the current pass while a second waits for the next; when the first
 * runs dry the second takes its place and its samples are placed later on the same timeline, so
 * the clock need not be reset. Playback state is used on queue_, and public calls hop there, while
 * the variant selector and the preserved desktop have locks of their own. Starting, switching
 * files, recovering from a decoder failure and leaving a deep pause all rebuild the reader and
 * then ask for the next reader and for more data. Work that runs later holds the renderer weakly
 * and checks isRunning_ before it touches playback.
 */
#include "AurivexExtension/VideoRenderer.h"

#include "AurivexExtension/HeapRelease.h"
#include "AurivexExtension/Logging.h"
#include "AurivexExtension/RateRamp.h"
#include "AurivexExtension/StillFrame.h"
#include "AurivexExtension/WallpaperState.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/graphics/Transaction.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace orvane::ext {
namespace {

using platform::graphics::Transaction;
using platform::media::Asset;
using platform::media::AssetReader;
using platform::media::AssetReaderTrackOutput;
using platform::media::MediaTime;
using platform::media::SampleBuffer;
using platform::media::SampleBufferRenderer;
using platform::media::TimeRange;
using platform::media::VideoTrack;

// The counter has its own lock because renderers may be created on different threads. The first ID
// handed out is 1.
int nextDebugID() {
    static std::mutex idCounterLock;
    static int idCounter = 0;  // guarded by idCounterLock
    std::lock_guard guard(idCounterLock);
    return ++idCounter;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

std::string id(int debugID) { return "#" + std::to_string(debugID); }

// The shortest text that reads back as the same number.
std::string secondsText(double seconds) {
    char text[32];
    // The shortest form of a double needs at most 24 characters, so the buffer cannot overflow.
    // to_chars writes no terminator, hence the string is built from the end pointer.
    const auto written = std::to_chars(text, text + sizeof text, seconds);
    return std::string(text, written.ptr);
}

std::string identity(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

std::string statusText(SampleBufferRenderer::Status status) { return std::to_string(static_cast<int>(status)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, start and stop

Result<std::shared_ptr<VideoRenderer>> VideoRenderer::create(const std::shared_ptr<platform::graphics::Layer>& rootLayer,
                                                             const std::filesystem::path& videoURL,
                                                             std::shared_ptr<const platform::graphics::Image> stillImage,
                                                             Environment environment) {
    Asset asset = Asset::open(videoURL);
    auto tracks = asset.videoTracks();
    // The file is checked before any layer is made, so a failed create() leaves the root layer's
    // tree as it was.
    if (!tracks) return tracks.error();
    if (tracks->empty()) {
        return Error{kCorruptFileErrorDomain, kFileReadCorruptFile, "No video track found in " + fileName(videoURL)};
    }
    if (!rootLayer) return Error{kCorruptFileErrorDomain, kFileReadCorruptFile, "No layer to play " + fileName(videoURL) + " into"};
    // Filled in before anything uses it, so the timebase, the decoder and the queue all measure
    // time with the same clock.
    if (!environment.clock) environment.clock = platform::dispatch::SystemClock::shared();
    // Without its own clock the renderer cannot hold frames back or run its loop on one timeline.
    auto timebase = platform::media::Timebase::create(environment.clock);
    if (!timebase) return Error{kCorruptFileErrorDomain, kFileReadCorruptFile, "No playback timebase for " + fileName(videoURL)};

    SampleBufferRenderer::Settings decoder;
    decoder.clock = environment.clock;
    auto displayLayer = platform::graphics::DisplayLayer::create(decoder);
    displayLayer->setVideoGravity(platform::graphics::ContentsGravity::resizeAspectFill);
    displayLayer->setFrame(rootLayer->bounds());
    displayLayer->setContentsScale(rootLayer->contentsScale());
    displayLayer->setOpaque(true);

    std::shared_ptr<VideoRenderer> renderer(new VideoRenderer(rootLayer, std::move(displayLayer), std::move(timebase),
                                                              std::move(asset), tracks->front(), std::move(environment)));
    renderer->seedStill(rootLayer, stillImage);
    return renderer;
}

// Members are initialised in the order the class declares them. renderer_ reads the displayLayer_
// member because the parameter of that name has been moved from, so displayLayer_ must stay
// declared ahead of renderer_.
VideoRenderer::VideoRenderer(const std::shared_ptr<platform::graphics::Layer>& rootLayer,
                             std::shared_ptr<platform::graphics::DisplayLayer> displayLayer,
                             std::shared_ptr<platform::media::Timebase> timebase, Asset asset, VideoTrack videoTrack,
                             Environment environment)
    : debugID_(nextDebugID()),
      clock_(environment.clock),
      queue_(kQueueLabel, environment.clock),
      displayLayer_(std::move(displayLayer)),
      timebase_(std::move(timebase)),
      renderer_(displayLayer_->sampleBufferRenderer()),
      stillFrameLayer_(platform::graphics::Layer::create()),
      isScreenLocked_(environment.isScreenLocked ? std::move(environment.isScreenLocked)
                                                 : std::function<bool()>([] { return WallpaperState::shared().isScreenLocked(); })),
      decoderSettings_([&] {
          SampleBufferRenderer::Settings settings;
          settings.clock = environment.clock;
          return settings;
      }()),
      asset_(std::move(asset)),
      videoTrack_(std::move(videoTrack)) {
    stillFrameLayer_->setFrame(rootLayer->bounds());
    stillFrameLayer_->setContentsGravity(platform::graphics::ContentsGravity::resizeAspectFill);
    stillFrameLayer_->setContentsScale(rootLayer->contentsScale());
    // Lies fully transparent above the video, and leavePause() sets it back to this value.
    stillFrameLayer_->setOpacity(0);
    // The name is how a later renderer on the same root layer finds this layer and removes it in
    // seedStill().
    stillFrameLayer_->setName(kStillFrameLayerName);

    // The clock stands still at zero until start() sets its rate, so frames that are due later are
    // held back.
    timebase_->setRateAndTime(0, MediaTime::zero());
    displayLayer_->setControlTimebase(timebase_);
}

// Attaches both layers and puts a picture on screen before any video has been read. A missing or
// unusable still image is not an error: the display layer then stays empty until the first sample
// arrives.
void VideoRenderer::seedStill(const std::shared_ptr<platform::graphics::Layer>& rootLayer,
                              const std::shared_ptr<const platform::graphics::Image>& stillImage) {
    {
        // Without disabled actions, adding and removing layers could animate implicitly and show
        // as a fade.
        Transaction::Scope transaction(/*disableActions=*/true);
        // An earlier renderer of the same surface may have left its still frame layer behind.
        for (const auto& sublayer : rootLayer->sublayers()) {
            if (sublayer->name() == kStillFrameLayerName) sublayer->removeFromSuperlayer();
        }
        // Sublayers added later are drawn on top, so this order puts the still frame layer above
        // the video.
        rootLayer->addSublayer(displayLayer_);
        rootLayer->addSublayer(stillFrameLayer_);
        extensionLogVerbose([&] {
            return "  [Renderer " + id(debugID_) + "] CREATED for " + fileName(asset_.path()) +
                   ", displayLayer=" + identity(displayLayer_.get()) +
                   ", rootLayer sublayers=" + std::to_string(rootLayer->sublayers().size());
        });
        std::optional<SampleBuffer> still = makeStillSampleBuffer(stillImage);
        if (still) {
            // The timebase is stopped at this point, so the still is marked to be shown regardless
            // of its time stamp.
            setDisplayImmediately(*still);
            renderer_->enqueue(std::move(*still));
            extensionLogVerbose([&] {
                return "  [Renderer " + id(debugID_) + "] Seeded still into display layer (" +
                       std::to_string(stillImage->width()) + "x" + std::to_string(stillImage->height()) + ")";
            });
        } else {
            extensionLogVerbose([&] {
                return "  [Renderer " + id(debugID_) + "] No still to seed (stillImage present: " +
                       boolText(stillImage != nullptr) + ")";
            });
        }
    }
    // The layers and the still reach the screen before the renderer is handed back.
    Transaction::flush();
}

// Ends timers, feeding and reading but does not take the layers out of the tree; stop() does that.
VideoRenderer::~VideoRenderer() {
    // Nobody else holds the renderer any more, so its queue fields are ours to touch here.
    rampTimer_.cancel();
    deepPauseTimer_.cancel();
    renderer_->stopRequestingMediaData();
    if (current_) current_.reader->cancelReading();
    if (next_) next_.reader->cancelReading();
}

// Calls onFirstFrameReady once on every path through the queued block, including when the renderer
// is gone, already stopped or has no reader, so a caller waiting for it is not left hanging. The
// callback runs on queue_ and may be empty.
void VideoRenderer::start(std::function<void()> onFirstFrameReady) {
    const int debugID = debugID_;
    // The weak reference keeps a start that is still queued from prolonging the renderer's life.
    queue_.async([weak = weak(), debugID, onFirstFrameReady = std::move(onFirstFrameReady)] {
        const auto firstFrameReady = [&] {
            if (onFirstFrameReady) onFirstFrameReady();
        };
        auto self = weak.lock();
        if (!self) return firstFrameReady();
        extensionLogVerbose([&] { return "  [start " + id(debugID) + "] asset=" + self->fileName(); });
        if (!self->isRunning_) {
            extensionLogVerbose([&] { return "  [start " + id(debugID) + "] aborted — already stopped"; });
            return firstFrameReady();
        }
        std::optional<ReaderPair> pair = makeReaderPair(self->asset_, self->videoTrack_);
        if (!pair) return firstFrameReady();
        pair->reader->startReading();
        self->timebase_->setTime(MediaTime::zero());
        {
            Transaction::Scope transaction(/*disableActions=*/true);
            // Counted on the timeline from the second sample on: the first is the file's own start.
            if (auto first = pair->output->copyNextSampleBuffer()) self->renderer_->enqueue(std::move(*first));
        }
        // Commits the first sample's transaction before the callback reports that the frame is
        // ready.
        Transaction::flush();
        self->current_ = std::move(*pair);
        self->timeline_.restart(self->asset_.path());
        // A pause that came in before the start holds: the clock only runs when playing.
        self->timebase_->setRate(self->isPaused_ ? 0 : 1);
        firstFrameReady();
        // Only queues the work, so the choice of the next file, which may block, does not delay
        // the first request for data.
        self->prepareNextReader();
        self->requestMediaData();
    });
}

// Returns after the queue part has run, so no feeding is under way when the layers are removed on
// the caller's thread.
void VideoRenderer::stop() {
    const auto stopOnQueue = [this] {
        extensionLog("  [stop " + id(debugID_) + "] stopping renderer for " + fileName());
        deepPauseTimer_.cancel();
        deepPauseTimer_ = {};
        // Queued blocks and timers that run after this see false and give up. No method here sets
        // it back to true, so a later start() just reports ready without playing.
        isRunning_ = false;
        runningMirror_.store(false);
        renderer_->stopRequestingMediaData();
        if (current_) current_.reader->cancelReading();
        if (next_) next_.reader->cancelReading();
    };
    // Waiting synchronously on the queue from the queue itself would deadlock, so in that case the
    // work runs in place.
    if (queue_.isCurrent()) {
        stopOnQueue();
    } else {
        queue_.sync(stopOnQueue);
    }
    {
        Transaction::Scope transaction(/*disableActions=*/true);
        displayLayer_->removeFromSuperlayer();
        stillFrameLayer_->removeFromSuperlayer();
        if (auto desktop = preservedDesktop()) desktop->layer()->removeFromSuperlayer();
    }
    Transaction::flush();
}

// Takes effect the next time prepareNextReader() runs; a reader that is already prepared stays in
// line.
void VideoRenderer::setVariantSelector(VariantSelector selector) {
    std::lock_guard guard(variantSelectorLock_);
    variantSelector_ = std::move(selector);
}

// Hands out a shared reference taken under the lock, so the caller can go on using the layer even
// if configurePreservedDesktop() replaces it meanwhile.
std::shared_ptr<PreservedDesktopLayer> VideoRenderer::preservedDesktop() const {
    std::lock_guard guard(preservedDesktopLock_);
    return preservedDesktop_;
}

// Reads all fields in one turn on the queue, so the snapshot cannot mix values from before and
// after a state change. It waits for work already running there, which may include a blocking
// track load.
VideoRenderer::PlaybackState VideoRenderer::playbackState() const {
    const auto read = [this] {
        PlaybackState state;
        state.isRunning = isRunning_;
        state.isPaused = isPaused_;
        state.currentPolicy = currentPolicy_;
        state.hasCurrentReader = static_cast<bool>(current_);
        state.hasNextReader = static_cast<bool>(next_);
        state.ramping = static_cast<bool>(rampTimer_);
        state.deepPauseScheduled = static_cast<bool>(deepPauseTimer_);
        state.flushInFlight = flushInFlight_;
        state.restartPending = restartPending_;
        state.feedLogBudget = feedLogBudget_;
        state.ptsOffset = timeline_.ptsOffset();
        state.lastEnqueuedEnd = timeline_.lastEnqueuedEnd();
        state.assetURL = asset_.path();
        return state;
    };
    if (queue_.isCurrent()) return read();
    return queue_.sync(read);
}

std::string VideoRenderer::fileName() const { return fileName(asset_.path()); }

std::string VideoRenderer::fileName(const std::filesystem::path& url) { return url.filename().string(); }

// Queues the work even when called on the queue, so it runs after the current block has returned.
// Work is dropped if the renderer is gone, but isRunning_ is not checked here: each piece of work
// must do that itself where it matters.
void VideoRenderer::onQueue(std::function<void(VideoRenderer&)> work) {
    queue_.async([weak = weak(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// The renderer keeps calling the block on queue_ while it can take samples, until
// stopRequestingMediaData(). Code that replaces current_ therefore stops the requests first and
// calls this again once the new reader is in place.
void VideoRenderer::requestMediaData() {
    renderer_->requestMediaDataWhenReady(queue_, [weak = weak()] {
        if (auto self = weak.lock()) self->feedFromCurrentReader();
    });
}

// Returns the reader unstarted, because a time range can be set only before reading begins, and
// recreatePlayback() needs one. Callers start it themselves.
std::optional<VideoRenderer::ReaderPair> VideoRenderer::makeReaderPair(const Asset& asset, const VideoTrack& track) {
    auto reader = AssetReader::create(asset);
    if (!reader) return std::nullopt;
    // No output settings: samples reach the decoder as the file stores them.
    auto output = AssetReaderTrackOutput::create(track);
    // Spares a copy of each sample's bytes. The data may then be shared with the reader, so it
    // must be treated as read-only.
    output->setAlwaysCopiesSampleData(false);
    (*reader)->addOutput(output);
    return ReaderPair{std::move(*reader), std::move(output)};
}

// A load error and a file without video tracks both come back as an empty result, so callers
// handle one failure case. Feeding and state changes wait while this runs on the queue.
std::optional<VideoTrack> VideoRenderer::loadFirstVideoTrackBlocking(const Asset& asset) {
    const std::string name = fileName(asset.path());
    extensionLogVerbose([&] { return "  [load] blocking-load START " + name + " (queue will block until AVF replies)"; });
    std::optional<VideoTrack> track;
    if (auto tracks = asset.videoTracks(); tracks && !tracks->empty()) track = tracks->front();
    extensionLogVerbose([&] { return "  [load] blocking-load DONE " + name + " track=" + (track ? "ok" : "nil"); });
    return track;
}

// Empties next_ but leaves the cancelled reader in current_. Callers must have stopped the data
// requests and must then replace or clear current_, since a cancelled reader delivers no more
// samples.
void VideoRenderer::cancelReaders() {
    if (current_) current_.reader->cancelReading();
    if (next_) next_.reader->cancelReading();
    next_ = {};
}

// Shows the first frame of a new reader at once, without waiting for the clock to reach its time
// stamp, which also works while paused. It is accounted for on the timeline before it is moved
// into the renderer, so the samples that follow continue from it. With no sample to read, the next
// feed call finds the reader exhausted.
void VideoRenderer::enqueueFirstSampleImmediately() {
    std::optional<SampleBuffer> first = current_.output->copyNextSampleBuffer();
    if (!first) return;
    SampleBuffer placed = timeline_.place(*first);
    setDisplayImmediately(placed);
    timeline_.account(placed);
    renderer_->enqueue(std::move(placed));
}

// ---------------------------------------------------------------------------------------------
// The seamless feed

void VideoRenderer::feedFromCurrentReader() {
    // A request can still arrive after stop(), because the renderer calls back through the queue.
    if (!isRunning_) {
        renderer_->stopRequestingMediaData();
        return;
    }
    if (renderer_->status() == SampleBufferRenderer::Status::failed) {
        const auto error = renderer_->error();
        extensionLog("  [Renderer] Status failed: " + (error ? error->message : std::string("unknown")) + ", recovering");
        renderer_->stopRequestingMediaData();
        // Recovery tears down the feed this call is running in, so it is queued to run after the
        // callback returns. It starts the file again from zero and then sets the rate, which
        // recreatePlayback() leaves alone.
        onQueue([](VideoRenderer& self) {
            if (!self.isRunning_) return;
            self.recreatePlayback(/*seamlessResume=*/false);
            self.setRateFollowingPause();
        });
        return;
    }
    if (renderer_->requiresFlushToResumeDecoding()) {
        extensionLogVerbose([&] {
            return "  [feed " + id(debugID_) +
                   "] requiresFlushToResumeDecoding=YES → renderer.flush() (frames enqueued after may be discarded); status=" +
                   statusText(renderer_->status());
        });
        // Only the decoder is flushed here. The same reader goes on in this call, from the sample
        // after the last one it delivered.
        renderer_->flush();
    }

    int enqueued = 0;
    if (renderer_->isReadyForMoreMediaData()) {
        // The renderer's readiness is the only brake: as many samples per call as it takes.
        for (;;) {
            // An empty result means the end of the file, but also a reader that failed or was
            // cancelled; the swap to the next reader covers each of these.
            std::optional<SampleBuffer> sample = current_.output ? current_.output->copyNextSampleBuffer() : std::nullopt;
            if (!sample) {
                if (feedLogBudget_ > 0) {
                    extensionLogVerbose([&] {
                        return "  [feed " + id(debugID_) + "] reader exhausted after enqueuing this tick=" +
                               std::to_string(enqueued) + "; status=" + statusText(renderer_->status()) + " → swapToNextReader";
                    });
                }
                // The renderer may still be ready for more, and without this it would keep calling
                // with nothing left to feed.
                renderer_->stopRequestingMediaData();
                onQueue([](VideoRenderer& self) { self.swapToNextReader(); });
                return;
            }
            // The sample is first moved from file time to its place on the running timeline, then
            // its end is recorded for the start of the next pass. Both must happen before the move
            // into the renderer.
            SampleBuffer placed = timeline_.place(*sample);
            timeline_.account(placed);
            renderer_->enqueue(std::move(placed));
            ++enqueued;
            if (!renderer_->isReadyForMoreMediaData()) break;
        }
    }
    // completeRestartFlush() refills the budget, so the calls just after a restart are logged and
    // a long-running loop does not flood the log.
    if (feedLogBudget_ > 0) {
        --feedLogBudget_;
        extensionLogVerbose([&] {
            return "  [feed " + id(debugID_) + "] tick enqueued=" + std::to_string(enqueued) +
                   " status=" + statusText(renderer_->status()) +
                   " requiresFlush=" + boolText(renderer_->requiresFlushToResumeDecoding()) +
                   " ready=" + boolText(renderer_->isReadyForMoreMediaData()) +
                   " timebase=" + secondsText(timebase_->time().seconds());
        });
    }
}

// Runs once a pass has begun and chooses the file for the pass after it, so a new choice by the
// selector shows up when the current pass ends.
void VideoRenderer::prepareNextReader() {
    onQueue([](VideoRenderer& self) {
        if (!self.isRunning_) return;
        VariantSelector selector;
        {
            // The selector is copied under the lock and called after it is released, so it may
            // take its time or even set a new selector without a deadlock.
            std::lock_guard guard(self.variantSelectorLock_);
            selector = self.variantSelector_;
        }
        const std::optional<std::filesystem::path> chosen = selector ? selector() : std::nullopt;
        // No selector, no choice, or the file already in use all lead to another pass of the
        // current file.
        if (chosen && *chosen != self.asset_.path()) {
            Asset variant = Asset::open(*chosen);
            if (auto track = loadFirstVideoTrackBlocking(variant)) {
                self.installNextReader(variant, *track);
            } else {
                // next_ is left as it is; if it is empty, swapToNextReader() makes a reader for
                // the current file instead.
                extensionLogVerbose([&] { return "  [Renderer] No video track in variant: " + fileName(*chosen); });
            }
            return;
        }
        self.installNextReader(self.asset_, self.videoTrack_);
    });
}

void VideoRenderer::installNextReader(const Asset& asset, const VideoTrack& track) {
    std::optional<ReaderPair> pair = makeReaderPair(asset, track);
    if (!pair) {
        extensionLogVerbose([] { return std::string("  [Renderer] Failed to create next reader"); });
        return;
    }
    // A reader prepared earlier has not been promoted yet, so it can be dropped without affecting
    // what is on screen.
    if (next_) next_.reader->cancelReading();
    next_ = std::move(*pair);
}

// Promotes the prepared reader to the current one. Samples of the old pass may still be waiting in
// the renderer at this point, so asset_ can already name the next file while the previous one is
// on screen.
void VideoRenderer::swapToNextReader() {
    if (!isRunning_) return;
    renderer_->stopRequestingMediaData();
    if (next_) {
        const Asset& nextAsset = next_.reader->asset();
        if (nextAsset.path() != asset_.path()) {
            // asset_ and videoTrack_ are changed together, since later readers are built from the
            // pair, and both are taken before next_ is emptied below.
            asset_ = nextAsset;
            videoTrack_ = next_.output->track();
            extensionLogVerbose([&] { return "  [Renderer] Switched variant: " + fileName(); });
        }
        // Leaves next_ empty, so the same reader cannot be promoted twice.
        current_ = std::exchange(next_, {});
    } else {
        extensionLogVerbose([] { return std::string("  [Renderer] Next reader not ready, creating synchronously"); });
        std::optional<ReaderPair> pair = makeReaderPair(asset_, videoTrack_);
        if (!pair) {
            timeline_.beginNextPass(asset_.path());
            extensionLogVerbose([] { return std::string("  [Renderer] Failed to create fallback reader"); });
            return;
        }
        current_ = std::move(*pair);
    }
    // The timebase is left alone: the next pass begins where the last enqueued sample ends.
    timeline_.beginNextPass(asset_.path());
    current_.reader->startReading();
    // Queued before data is requested, which gives the selector this whole pass to have its choice
    // opened.
    prepareNextReader();
    requestMediaData();
}

// Replaces both readers and flushes the renderer. With seamlessResume it continues at the position
// the clock shows, otherwise it clears the picture and starts the file from zero. The rate is not
// touched; the callers set it afterwards.
void VideoRenderer::recreatePlayback(bool seamlessResume) {
    extensionLogVerbose([&] {
        return "  [recreatePlayback " + id(debugID_) + "] seamless=" + boolText(seamlessResume) + " asset=" + fileName();
    });
    renderer_->stopRequestingMediaData();
    cancelReaders();

    const MediaTime now = timebase_->time();
    // A clock that is still at zero or has no numeric time offers no position to resume from, so
    // playback starts over.
    const bool inPlace = seamlessResume && now.isNumeric() && now > MediaTime::zero();
    if (inPlace) {
        renderer_->flush();  // the frame on screen stays until the resumed ones replace it
    } else {
        renderer_->flushWithRemovalOfDisplayedImage(true, [] {});
    }

    // After the video has looped the timebase lies beyond the end of the file: the position to
    // resume from is the one within the pass that is on screen, in that pass's file.
    std::optional<PlaybackTimeline::Position> resumeAt;
    if (inPlace) {
        resumeAt = timeline_.locate(now);
        // A time the timeline cannot place is read as a position in a first pass that began at
        // zero.
        if (!resumeAt) resumeAt = PlaybackTimeline::Position{asset_.path(), MediaTime::zero(), now};
        // Samples are enqueued ahead of time, so asset_ may already have moved on to the next
        // variant while the frame on screen belongs to the file before it. Playback goes back to
        // that file.
        if (resumeAt->file != asset_.path()) {
            Asset passAsset = Asset::open(resumeAt->file);
            if (auto track = loadFirstVideoTrackBlocking(passAsset)) {
                asset_ = std::move(passAsset);
                videoTrack_ = std::move(*track);
            } else {
                // The file on screen cannot be loaded, so the position is counted from the start
                // of the latest pass. With a pass start of 20 s and the clock at 27 s it is 7 s;
                // with the clock at 18 s that pass has not begun, and the position is 0.
                const MediaTime start = timeline_.ptsOffset();
                resumeAt = PlaybackTimeline::Position{asset_.path(), start, now > start ? now - start : MediaTime::zero()};
            }
        }
    }

    std::optional<ReaderPair> pair = makeReaderPair(asset_, videoTrack_);
    if (!pair) {
        extensionLog("  [recreatePlayback] FAILED to create AVAssetReader for " + fileName());
        // An empty current_ is what resume() and rampUp() take as the sign to build a new reader.
        current_ = {};
        return;
    }
    // Must come before startReading(). The open end lets the reader run to the end of the file as
    // in a normal pass.
    if (resumeAt) pair->reader->setTimeRange(TimeRange{resumeAt->positionInFile, MediaTime::positiveInfinity()});
    pair->reader->startReading();
    current_ = std::move(*pair);
    if (resumeAt) {
        // The clock keeps its time here, and the timeline is told where the pass began so that the
        // resumed samples line up with it. In the other case timeline and clock both go back to
        // zero; resetting just one of them would make samples late or early.
        timeline_.resumeInPass(asset_.path(), resumeAt->passStart, now);
    } else {
        timeline_.restart(asset_.path());
        timebase_->setTime(MediaTime::zero());
    }
    enqueueFirstSampleImmediately();
    prepareNextReader();
    requestMediaData();
}

// Sets the rate after readers were rebuilt without a change in the pause state. A deep-pause delay
// that is already running is not extended.
void VideoRenderer::setRateFollowingPause() {
    timebase_->setRate(isPaused_ ? 0 : 1);
    // Readers made for a paused renderer are released again after the deep-pause delay.
    if (isPaused_ && current_ && !deepPauseTimer_) scheduleDeepPause();
}

// ---------------------------------------------------------------------------------------------
// Switching and restarting

void VideoRenderer::switchVideo(const std::filesystem::path& url) {
    extensionLogVerbose([&] { return "  [switchVideo " + id(debugID_) + "] REQUEST target=" + fileName(url); });
    onQueue([url](VideoRenderer& self) { self.switchVideoOnQueue(url); });
}

void VideoRenderer::switchVideoOnQueue(const std::filesystem::path& url) {
    if (!isRunning_) return;
    // asset_ changes as soon as a switch is accepted, so a repeated request for the same file is
    // dropped even while its flush is still running.
    if (url == asset_.path()) {
        extensionLogVerbose([&] { return "  [switchVideo " + id(debugID_) + "] DEDUP: already on " + fileName(url); });
        return;
    }
    Asset target = Asset::open(url);
    // The track is loaded before any state changes, so a target without a usable track leaves the
    // current video playing.
    std::optional<VideoTrack> track = loadFirstVideoTrackBlocking(target);
    if (!track) {
        extensionLogVerbose([&] { return "  [switchVideo " + id(debugID_) + "] no video track in " + fileName(url); });
        return;
    }
    asset_ = std::move(target);
    videoTrack_ = std::move(*track);
    extensionLogVerbose([&] { return "  [switchVideo " + id(debugID_) + "] restarting from 0 → " + fileName(); });
    restartWithCurrentAsset();
}

// First half of a restart: it stops the clock, the feed and the readers and starts an asynchronous
// flush. completeRestartFlush() does the rest once the flush reports back.
void VideoRenderer::restartWithCurrentAsset() {
    extensionLogVerbose([&] {
        return "  [restart " + id(debugID_) + "] ENTER flushInFlight=" + boolText(flushInFlight_) +
               " restartPending=" + boolText(restartPending_) + " asset=" + fileName();
    });
    // At most one flush runs at a time. If B is being flushed for and switches to C and D arrive,
    // each replaces asset_ and sets the flag; the end of the flush then begins one more restart,
    // and D is the file that plays.
    if (flushInFlight_) {
        restartPending_ = true;
        extensionLogVerbose([&] {
            return "  [restart " + id(debugID_) + "] flush in flight → coalescing to latest (" + fileName() + ")";
        });
        return;
    }
    flushInFlight_ = true;
    // Keeps the clock from running on while there is nothing to show.
    timebase_->setRate(0);
    renderer_->stopRequestingMediaData();
    cancelReaders();
    extensionLogVerbose([&] { return "  [restart " + id(debugID_) + "] flushing decoder for " + fileName(); });

    // Runs on the decoder's thread. The renderer is only looked at there, never kept: if its
    // last owner let go meanwhile, it is released on its own queue, not on the decoder's
    // thread that its release ends.
    renderer_->flushWithRemovalOfDisplayedImage(false, [weak = weak(), queue = queue_] {
        auto self = weak.lock();
        if (!self) {
            extensionLog("  [restart] FLUSH-CB but self gone (flushInFlight leaks!)");
            return;
        }
        extensionLogVerbose([&] {
            return "  [restart " + id(self->debugID_) + "] FLUSH-CB fired (rendererStatus=" +
                   statusText(self->renderer_->status()) + ") → hop to queue";
        });
        queue.async([weak, keep = std::move(self)]() mutable {
            // Our own reference goes first. If it was the last one, the renderer is released here,
            // the lock below fails and the restart is dropped.
            keep.reset();
            if (auto renderer = weak.lock()) renderer->completeRestartFlush();
        });
    });
}

// Second half of a restart, on the queue. The in-flight flag is cleared first, because
// restartWithCurrentAsset() would otherwise just mark itself as pending again.
void VideoRenderer::completeRestartFlush() {
    flushInFlight_ = false;
    extensionLogVerbose([&] {
        return "  [restart " + id(debugID_) + "] FLUSH-CB on queue: flushInFlight→false, restartPending=" +
               boolText(restartPending_) + ", asset=" + fileName() + ", isRunning=" + boolText(isRunning_);
    });
    if (restartPending_) {
        // Every switch that came in during the flush has already replaced the asset, so only
        // the latest file is ever started.
        restartPending_ = false;
        extensionLogVerbose([&] { return "  [restart " + id(debugID_) + "] coalesced → restarting to " + fileName(); });
        restartWithCurrentAsset();
        return;
    }
    // stop() may have come in during the flush, and then no new reader may be started.
    if (!isRunning_) return;
    std::optional<ReaderPair> pair = makeReaderPair(asset_, videoTrack_);
    if (!pair) {
        extensionLog("  [restart " + id(debugID_) + "] FAILED to create AVAssetReader for " + fileName());
        current_ = {};
        return;
    }
    pair->reader->startReading();
    current_ = std::move(*pair);
    // Timeline and clock return to zero before the first sample is placed, and the rate is set
    // after it is enqueued, so the clock does not run ahead of the new file. If the renderer was
    // paused, the first frame shows and the clock stays still.
    timeline_.restart(asset_.path());
    timebase_->setTime(MediaTime::zero());
    enqueueFirstSampleImmediately();
    setRateFollowingPause();
    extensionLogVerbose([&] {
        const auto error = renderer_->error();
        return "  [restart " + id(debugID_) + "] playing " + fileName() + " rate=" + (isPaused_ ? "0" : "1") +
               " rendererStatus=" + statusText(renderer_->status()) +
               " requiresFlush=" + boolText(renderer_->requiresFlushToResumeDecoding()) +
               " readerStatus=" + std::to_string(static_cast<int>(current_.reader->status())) +
               " err=" + (error ? error->message : std::string("-"));
    });
    feedLogBudget_ = kRestartFeedLogBudget;
    prepareNextReader();
    requestMediaData();
}

// ---------------------------------------------------------------------------------------------
// Pause, ramps and deep pause

void VideoRenderer::applyPolicy(PlaybackPolicy policy, bool animated) {
    // Done on the caller's thread with the lock state of this moment, even when the policy turns
    // out to be unchanged and the queued part does nothing.
    if (auto desktop = preservedDesktop()) desktop->update(isScreenLocked_());
    onQueue([policy, animated](VideoRenderer& self) { self.applyPolicyOnQueue(policy, animated); });
}

void VideoRenderer::applyPolicyOnQueue(PlaybackPolicy policy, bool animated) {
    // A repeated policy neither restarts a ramp nor cuts one short.
    if (policy == currentPolicy_) return;
    const PlaybackPolicy old = std::exchange(currentPolicy_, policy);
    extensionLog("  [applyPolicy " + id(debugID_) + "] " + std::string(policyName(old)) + " → " +
                 std::string(policyName(policy)) + " animated=" + boolText(animated) + " asset=" + fileName());
    // A ramp in progress stops where it is.
    const bool rampCutShort = static_cast<bool>(rampTimer_);
    rampTimer_.cancel();
    rampTimer_ = {};
    if (policy == PlaybackPolicy::paused) {
        animated ? rampDown() : pause();
        return;
    }
    if (animated && old == PlaybackPolicy::paused) {
        // Does nothing when a ramp down was cut short, because isPaused_ turns true only at that
        // ramp's last step. Say the clock had slowed halfway: rampUp() returns at once and the
        // rate is then set to 1 below.
        rampUp();
    } else {
        resume();
    }
    // A cut-short ramp never left the renderer paused, so neither call above touched the rate:
    // a playing policy plays at full speed, not at the fraction the ramp had reached.
    if (rampCutShort) timebase_->setRate(1);
}

// Stops the clock at once but keeps the readers, so that a resume within the deep-pause delay just
// needs the rate set again.
void VideoRenderer::pause() {
    if (isPaused_) return;
    extensionLogVerbose([&] { return "  [pause " + id(debugID_) + "]"; });
    isPaused_ = true;
    timebase_->setRate(0);
    generateStillFrame();
    scheduleDeepPause();
}

void VideoRenderer::generateStillFrame() {
    // The display layer keeps showing the last decoded frame once the clock stops.
    extensionLogVerbose([&] {
        return "  [generateStillFrame " + id(debugID_) + "] skipped (no-op still; last frame held by displayLayer)";
    });
}

// After a short pause the live reader carries on and only the clock is restarted. After a deep
// pause current_ is empty and the reader has to be rebuilt first.
void VideoRenderer::resume() {
    if (!isPaused_) return;
    extensionLogVerbose([&] {
        return "  [resume " + id(debugID_) + "] currentReader=" + (current_ ? "live" : "nil(deep)") + " asset=" +
               fileName() + " rate→1";
    });
    leavePause();
    if (current_) {
        timebase_->setRate(1);
    } else {
        rebuildAfterDeepPause();
    }
}

// Shared by resume() and rampUp(). Cancelling the timer matters as much as the flag: its delay
// must not carry over into a later pause.
void VideoRenderer::leavePause() {
    isPaused_ = false;
    deepPauseTimer_.cancel();
    deepPauseTimer_ = {};
    {
        Transaction::Scope transaction(/*disableActions=*/true);
        stillFrameLayer_->setOpacity(0);
    }
    Transaction::flush();
}

// isPaused_ stays false while the clock slows down, and startRamp() sets it at the last step.
void VideoRenderer::rampDown() {
    if (isPaused_) return;
    startRamp(/*down=*/true);
}

void VideoRenderer::rampUp() {
    if (!isPaused_) return;
    leavePause();
    // After a deep pause there is no ramp: the rebuilt playback goes straight to full speed.
    if (!current_) {
        rebuildAfterDeepPause();
        return;
    }
    // Gives the clock a first speed right away, before the timer has taken a step.
    timebase_->setRate(RateRamp::kFirstUpRate);
    startRamp(/*down=*/false);
}

// Changes the clock's rate in kSteps timer steps on the queue. Frames follow because they are
// shown against the timebase; the readers and the feed are not involved.
void VideoRenderer::startRamp(bool down) {
    rampTimer_ = platform::dispatch::TimerSource::repeating(
        queue_, RateRamp::kStepInterval, [weak = weak(), down, step = 0](platform::dispatch::TimerSource& timer) mutable {
            auto self = weak.lock();
            // stop() does not cancel the ramp timer, so a ramp still running ends itself here.
            if (!self || !self->isRunning_) {
                timer.cancel();
                return;
            }
            ++step;
            self->timebase_->setRate(down ? RateRamp::downRate(step) : RateRamp::upRate(step));
            // step counts from 1, and the rate for the last step has been set before the ramp
            // ends.
            if (step < RateRamp::kSteps) return;
            timer.cancel();
            // An empty handle tells applyPolicyOnQueue() that no ramp is in progress, so a
            // finished ramp is not mistaken for one cut short.
            self->rampTimer_ = {};
            if (!down) return;
            self->isPaused_ = true;
            self->generateStillFrame();
            self->scheduleDeepPause();
        });
}

// Each call starts the full delay again, since the earlier timer is cancelled first.
void VideoRenderer::scheduleDeepPause() {
    deepPauseTimer_.cancel();
    deepPauseTimer_ = platform::dispatch::TimerSource::oneShot(queue_, kDeepPauseDelay, [weak = weak()] {
        if (auto self = weak.lock()) self->enterDeepPause();
    });
}

// Frees the readers and decoded frames of a renderer that has been paused for a while. The clock
// keeps its stopped time, which rebuildAfterDeepPause() uses to find the way back.
void VideoRenderer::enterDeepPause() {
    // Cleared even when nothing is freed, so that setRateFollowingPause() can schedule a new
    // delay.
    deepPauseTimer_ = {};
    if (!isRunning_ || !isPaused_ || !current_) return;
    renderer_->stopRequestingMediaData();
    cancelReaders();
    // Marks the deep pause: resume() and rampUp() test current_ to decide whether to rebuild.
    current_ = {};
    // The frames decoded ahead and the decoder's own buffers go too (the displayed frame
    // stays), and their pages go back to the system once the decoder has let go of them
    // and the extension has been quiet for a moment.
    renderer_->flushWithRemovalOfDisplayedImage(false, [] { HeapRelease::shared().releaseWhenQuiet(); });
    extensionLog("  [Renderer] Deep-paused — freed asset readers");
}

// Resumes at the time where the clock stopped, then lets it run. The flush in between keeps the
// last frame visible until new ones replace it.
void VideoRenderer::rebuildAfterDeepPause() {
    if (!isRunning_) return;
    recreatePlayback(/*seamlessResume=*/true);
    timebase_->setRate(1);
}

// ---------------------------------------------------------------------------------------------
// Preserved desktop

void VideoRenderer::configurePreservedDesktop(std::uint32_t displayID, bool isPreview, bool locked) {
    // Previews in the picker never show the preserved desktop.
    if (isPreview) return;
    // This is the root layer that seedStill() attached the display layer to. After stop() the
    // display layer has no parent, and no preserved desktop is made.
    const auto rootLayer = displayLayer_->superlayer();
    if (!rootLayer) return;
    std::shared_ptr<PreservedDesktopLayer> made = PreservedDesktopLayer::create(displayID, rootLayer, decoderSettings_);
    std::shared_ptr<PreservedDesktopLayer> replaced;
    {
        // The lock covers just the exchange; the layer tree is changed after it is released. If
        // creation gave nothing, the stored layer becomes empty and the earlier one is still
        // removed.
        std::lock_guard guard(preservedDesktopLock_);
        replaced = std::exchange(preservedDesktop_, made);
    }
    // A layer replaced here would otherwise stay in the tree with nobody to remove it.
    if (replaced && replaced != made) {
        Transaction::Scope transaction(/*disableActions=*/true);
        replaced->layer()->removeFromSuperlayer();
    }
    // Applies the given lock state right away; later changes reach the layer through
    // applyPolicy().
    if (made) made->update(locked);
}

}  // namespace orvane::ext
