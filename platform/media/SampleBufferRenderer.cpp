#include "platform/media/SampleBufferRenderer.h"

#include "common/HeapTuning.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/media/CompressedSample.h"
#include "platform/media/LargePageFrames.h"
#include "platform/media/VideoFrameStorage.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace orvane::platform::media {
namespace {

constexpr std::int32_t nanosecondScale = 1'000'000'000;
constexpr AVRational nanosecondBase{1, nanosecondScale};
// How long frames the decoder still holds back may stay overdue, with nothing left to decode,
// before it is drained to let them out (see drainIfStarved).
constexpr dispatch::Duration starvationGrace = std::chrono::milliseconds(50);

// The result serves both as a packet time and as the key in `pendingFrames`, so both must use this
// one scale: 1.5 s becomes 1,500,000,000. A time that is not numeric becomes libavcodec's "no
// timestamp" value.
std::int64_t toTicks(const MediaTime& time) {
    return time.isNumeric() ? time.ticks(1, nanosecondScale) : AV_NOPTS_VALUE;
}

Error rendererError(const std::string& what, int code) {
    return Error{"SampleBufferRenderer", 1, what + ": " + avErrorText(code)};
}

}  // namespace

// Lock order: the renderer's `mutex` before a timebase's own lock (the renderer reads its
// timebase under `mutex`; the timebase calls its observers with no lock held), and before the
// display observers' list lock (asked under `mutex` whether anyone watches; the list calls its
// observers with no lock of its own held). `blockRunMutex` is taken before `mutex`, never after it.
struct SampleBufferRenderer::State : std::enable_shared_from_this<State> {
    explicit State(Settings chosen)
        : settings(std::move(chosen)),
          clock(settings.clock ? settings.clock : dispatch::SystemClock::shared()),
          timerQueue("sample-renderer", clock) {}

    struct HeldFrame {
        std::shared_ptr<const VideoFrame> frame;
    };

    const Settings settings;
    const std::shared_ptr<dispatch::Clock> clock;
    // Where frame-due and starvation wake-ups run; on a manual clock, in the test's thread.
    const dispatch::DispatchQueue timerQueue;

    mutable std::mutex mutex;
    std::condition_variable decoderWake;
    // Notified at the top of each decoderLoop() pass, once `decoderBusy` is false again;
    // waitUntilDecoderIdle() waits on it.
    std::condition_variable decoderSettled;

    // Guarded by mutex.
    std::deque<SampleBuffer> samples;
    std::deque<HeldFrame> frames;
    std::shared_ptr<const VideoFrame> displayed;
    std::uint64_t displayedSerial = 0;
    Status status = Status::unknown;
    std::optional<Error> error;
    std::shared_ptr<Timebase> timebase;
    // Grows at every flush: decoder results of an older generation are dropped.
    std::uint64_t generation = 0;
    bool flushPending = false;
    std::vector<std::function<void()>> flushCompletions;
    bool drainRequested = false;
    bool decoderBusy = false;
    bool bursting = true;
    bool feedHeld = false;
    bool stopping = false;
    // Presentation times (ticks; AV_NOPTS_VALUE for none) of samples the decoder was given and
    // has not yet turned into frames, with what to do with each frame when it comes.
    enum class Pending { hold, showAtOnce, alreadyShown, neverShown };
    std::multimap<std::int64_t, Pending> pendingFrames;
    dispatch::TimePoint lastEnqueueAt{};
    dispatch::ScheduledCall presentationWake;
    std::optional<dispatch::TimePoint> presentationWakeAt;
    dispatch::ScheduledCall starvationCheck;
    // The media-data request.
    std::optional<dispatch::DispatchQueue> requestQueue;
    std::function<void()> requestBlock;
    std::uint64_t requestGeneration = 0;
    bool requestActive = false;
    std::uint64_t postedRequestGeneration = 0;

    // Held while the block runs, so stopRequestingMediaData() and the destructor wait for a call
    // in progress on another thread. It is recursive so that the block itself can stop the
    // request.
    std::recursive_mutex blockRunMutex;
    ChangeObservers displayObservers;
    ChangeObservation timebaseObservation;

    // Decoder thread only.
    bool heapPrepared = false;
    AvCodec codec;
    std::shared_ptr<const CodecSetup> codecSetup;
    bool needsSyncSample = true;
    // Set while the first picture of a fresh start, decoded on its own, is on its way: the main
    // decoder's pictures before it (in presentation order) are dropped, so the screen never
    // steps back to them.
    std::optional<std::int64_t> firstPictureTicks;

    std::thread decoder;

    // --- under mutex -------------------------------------------------------------------------

    // The feed works in bursts too: once the queue is full, the renderer is not ready again until
    // the decoder has taken half of it, so the feeder runs once per few samples, not per sample.
    bool readyLocked() const {
        return status == Status::failed || (!feedHeld && samples.size() < settings.sampleQueueLimit);
    }
    void updateFeedLocked() {
        if (samples.size() >= settings.sampleQueueLimit) feedHeld = true;
        if (samples.size() <= settings.sampleQueueLimit / 2) feedHeld = false;
    }
    // The decoder works in bursts: once it holds as many frames as it may, it waits until one is
    // left. Fewer, longer runs keep its state in the cache and cost fewer wake-ups than one frame
    // per wake.
    void updateBurstLocked() {
        if (frames.size() >= settings.frameQueueLimit) bursting = false;
        if (frames.size() <= 1) bursting = true;
    }
    bool canDecodeLocked() const {
        return !samples.empty() && bursting && frames.size() < settings.frameQueueLimit && status != Status::failed;
    }
    bool settledLocked() const { return !decoderBusy && !flushPending && !drainRequested && !canDecodeLocked(); }

    // Moves every held frame the timebase has reached to the screen; true when the displayed
    // frame changed.
    bool advancePresentationLocked() {
        bool changed = false;
        const MediaTime now = timebase ? timebase->time() : MediaTime::positiveInfinity();
        while (!frames.empty()) {
            const MediaTime due = frames.front().frame->presentationTime();
            if (due.isNumeric() && due > now) break;
            displayed = std::move(frames.front().frame);
            frames.pop_front();
            changed = true;
        }
        updateBurstLocked();
        if (changed) {
            ++displayedSerial;
            if (canDecodeLocked()) decoderWake.notify_all();
        }
        return changed;
    }

    // The held frame whose due time needs a wake-up, if any. Someone watching the screen is told
    // of every frame as it falls due. Otherwise frames become displayed lazily, when the screen
    // is asked for, and only the decoder needs waking: when all but the last held frame are due
    // its burst resumes.
    const HeldFrame* frameToWakeForLocked() {
        if (frames.empty()) return nullptr;
        if (displayObservers.hasObservers()) return &frames.front();
        if (bursting && frames.size() < settings.frameQueueLimit) return nullptr;
        // The burst resumes once one frame is left (none when only one may be held).
        const std::size_t left = settings.frameQueueLimit > 1 ? 1 : 0;
        return frames.size() > left ? &frames[frames.size() - left - 1] : &frames.front();
    }

    void schedulePresentationWakeLocked() {
        std::optional<dispatch::TimePoint> deadline;
        const HeldFrame* wakeFor = timebase ? frameToWakeForLocked() : nullptr;
        if (wakeFor) deadline = timebase->sourceTimeWhenReaching(wakeFor->frame->presentationTime());
        if (deadline == presentationWakeAt && (!deadline || presentationWake)) return;
        presentationWake.cancel();
        presentationWake = {};
        presentationWakeAt = deadline;
        if (!deadline) return;
        presentationWake = clock->schedule(*deadline, timerQueue, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->onTimeMoved(true);
        });
    }

    // The earliest instant at which a frame the decoder holds back is due; nothing when none is.
    std::optional<dispatch::TimePoint> earliestPendingDueLocked() const {
        std::optional<std::int64_t> earliest;
        // Keys run in ascending order, so the first held entry is the earliest. The loop still
        // goes on to the end, because a later entry marked showAtOnce is due now whatever its
        // time.
        for (const auto& [ticks, pending] : pendingFrames) {
            // Entries whose picture will never reach the screen from this decoder must not cause a
            // drain.
            if (pending == Pending::alreadyShown || pending == Pending::neverShown) continue;
            if (pending == Pending::showAtOnce || ticks == AV_NOPTS_VALUE || !timebase) return clock->now();
            if (!earliest) earliest = ticks;
        }
        if (!earliest) return std::nullopt;
        return timebase->sourceTimeWhenReaching(MediaTime(*earliest, nanosecondScale));
    }

    // A decoder holds a few frames back to put them in display order and lets them out only
    // when later samples arrive. When nothing more arrives and one of those frames is due (the
    // last frames of a feed that ended, or a single still), the decoder is drained; afterwards
    // decoding resumes at the next key frame.
    void scheduleStarvationCheckLocked() {
        if (!samples.empty() || starvationCheck) return;
        const auto due = earliestPendingDueLocked();
        if (!due) return;
        const dispatch::TimePoint deadline = dispatch::addSaturating(std::max(*due, lastEnqueueAt), starvationGrace);
        starvationCheck = clock->schedule(deadline, timerQueue, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drainIfStarved();
        });
    }

    // Posts at most one call per request at a time, however often readiness changes before the
    // queue gets to it. Callers decide whether the renderer is ready; this does not test it.
    void postBlockLocked() {
        if (!requestActive || postedRequestGeneration == requestGeneration || !requestQueue) return;
        postedRequestGeneration = requestGeneration;
        requestQueue->async([weak = weak_from_this(), generation = requestGeneration] {
            if (auto self = weak.lock()) self->runBlock(generation);
        });
    }

    void failLocked(Error failure) {
        if (status == Status::failed) return;
        status = Status::failed;
        error = std::move(failure);
        samples.clear();
        updateFeedLocked();
        postBlockLocked();
    }

    // --- wake-ups --------------------------------------------------------------------------

    void onTimeMoved(bool fromWake) {
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            if (fromWake) {
                presentationWake = {};
                presentationWakeAt.reset();
            }
            changed = advancePresentationLocked();
            schedulePresentationWakeLocked();
            // A timebase change moves the due times, so the old starvation deadline may no longer
            // hold.
            starvationCheck.cancel();
            starvationCheck = {};
            scheduleStarvationCheckLocked();
        }
        // Called after `mutex` is released, since an observer may well call displayedFrame(),
        // which locks it.
        if (changed) displayObservers.notify();
    }

    void drainIfStarved() {
        std::lock_guard lock(mutex);
        starvationCheck = {};
        if (!samples.empty() || stopping) return;
        const auto due = earliestPendingDueLocked();
        const auto now = clock->now();
        // Both conditions are needed: a sample enqueued after the check was set restarts the
        // grace, and a timebase change can move the due time. Otherwise a new check is scheduled.
        if (due && *due <= now && now >= dispatch::addSaturating(lastEnqueueAt, starvationGrace)) {
            drainRequested = true;
            decoderWake.notify_all();
        } else {
            scheduleStarvationCheckLocked();
        }
    }

    void runBlock(std::uint64_t generation) {
        std::lock_guard run(blockRunMutex);
        std::function<void()> block;
        {
            std::lock_guard lock(mutex);
            // Cleared before the block runs, so a readiness change during the call can post the
            // next one.
            if (postedRequestGeneration == generation) postedRequestGeneration = 0;
            // A call posted for a request since stopped or replaced ends here.
            if (!requestActive || requestGeneration != generation) return;
            // Copied so that the block runs without `mutex` and can call enqueue() or
            // isReadyForMoreMediaData().
            block = requestBlock;
        }
        if (block) block();
    }

    // --- decoder thread --------------------------------------------------------------------

    void deliver(std::uint64_t forGeneration, std::shared_ptr<const VideoFrame> frame, bool immediate) {
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            // A flush came while this frame was being decoded, so it belongs to the dropped feed.
            if (forGeneration != generation) return;
            if (immediate) {
                // An immediate frame replaces the held ones too; left in the queue, they would
                // cover it as they became due.
                frames.clear();
                displayed = std::move(frame);
                ++displayedSerial;
                changed = true;
            } else {
                frames.push_back({std::move(frame)});
            }
            changed = advancePresentationLocked() || changed;
            schedulePresentationWakeLocked();
        }
        if (changed) displayObservers.notify();
    }

    Result<void> openDecoderFor(const std::shared_ptr<const CodecSetup>& setup) {
        if (codec && codecSetup && (codecSetup == setup || codecSetup->sameDecoderAs(*setup))) return {};
        codec.reset();
        codecSetup.reset();
        const AVCodec* decoderCodec = avcodec_find_decoder(setup->parameters->codec_id);
        if (!decoderCodec) {
            return Error{"SampleBufferRenderer", 2,
                         std::string("no decoder for ") + avcodec_get_name(setup->parameters->codec_id)};
        }
        AvCodec context(avcodec_alloc_context3(decoderCodec));
        if (!context) return Error{"SampleBufferRenderer", 1, "out of memory for a decoder"};
        if (int status = avcodec_parameters_to_context(context.get(), setup->parameters.get()); status < 0) {
            return rendererError("cannot configure the decoder", status);
        }
        context->pkt_timebase = nanosecondBase;
        context->thread_count = std::max(1, settings.decoderThreads);
        if (settings.decoderThreads > 1) context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        // A damaged sample fails the renderer, as a hardware decoder reports bad data, instead of
        // being papered over: the player then rebuilds from a clean start.
        context->err_recognition |= AV_EF_EXPLODE;
        // Its frames' pages are what a new screen's first picture waits for, more than decoding;
        // then its tables' pages (about two bytes a pixel, on this thread's heap).
        useLargePageFramePool(*context);
        if (!heapPrepared) {
            heapPrepared = true;
            prepareThreadHeap(2 * static_cast<std::size_t>(std::max(0, setup->parameters->width)) *
                              static_cast<std::size_t>(std::max(0, setup->parameters->height)));
        }
        if (int status = avcodec_open2(context.get(), decoderCodec, nullptr); status < 0) {
            return rendererError(std::string("cannot open the ") + decoderCodec->name + " decoder", status);
        }
        codec = std::move(context);
        codecSetup = setup;
        return {};
    }

    // Looks up what to do with a picture by its time and uses up one entry. A picture with no
    // matching entry is held until its time, or shown at once if it has no time.
    Pending takePending(std::int64_t ticks) {
        std::lock_guard lock(mutex);
        auto found = pendingFrames.find(ticks);
        if (found == pendingFrames.end()) return ticks == AV_NOPTS_VALUE ? Pending::showAtOnce : Pending::hold;
        const Pending pending = found->second;
        pendingFrames.erase(found);
        return pending;
    }

    // Takes every frame the decoder has ready.
    Result<void> receiveFrames(std::uint64_t forGeneration) {
        for (;;) {
            AvFrame frame = makeAvFrame();
            if (!frame) return Error{"SampleBufferRenderer", 1, "out of memory for a frame"};
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
            if (received < 0) return rendererError("cannot decode a sample", received);
            if (frame->decode_error_flags != 0) {
                return Error{"SampleBufferRenderer", 1, "cannot decode a sample: the picture is damaged"};
            }
            const std::int64_t ticks = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            const Pending pending = takePending(ticks);
            if (firstPictureTicks && ticks != AV_NOPTS_VALUE && ticks <= *firstPictureTicks) {
                if (ticks == *firstPictureTicks) firstPictureTicks.reset();
                continue;
            }
            if (pending == Pending::alreadyShown || pending == Pending::neverShown) continue;
            const MediaTime time = ticks == AV_NOPTS_VALUE ? MediaTime::invalid() : MediaTime(ticks, nanosecondScale);
            deliver(forGeneration, makeDecodedVideoFrame(std::move(frame), time), pending == Pending::showAtOnce);
        }
    }

    Result<void> decode(const SampleBuffer& sample, std::uint64_t forGeneration) {
        if (sample.kind() == SampleBuffer::Kind::image) {
            if (sample.doNotDisplay()) return {};
            deliver(forGeneration, VideoFrame::fromImage(sample.image(), sample.presentationTime()),
                    sample.displayImmediately());
            return {};
        }
        const auto& data = sample.compressedData();
        if (!data || !data->packet || !data->codec) return Error{"SampleBufferRenderer", 1, "the sample holds no data"};
        if (needsSyncSample && !sample.isSyncSample()) return {};
        const bool startsAfresh = needsSyncSample;

        AvPacket packet = makeAvPacket();
        if (!packet) return Error{"SampleBufferRenderer", 1, "out of memory for a sample"};
        if (int status = av_packet_ref(packet.get(), data->packet.get()); status < 0) {
            return rendererError("cannot take the sample", status);
        }
        // The sample's own times (a re-timed copy has new ones), in the decoder's time base.
        packet->pts = toTicks(sample.presentationTime());
        packet->dts = toTicks(sample.decodeTime());
        packet->duration = sample.duration().isNumeric() ? toTicks(sample.duration()) : 0;
        // A display-immediately key frame is shown at once from a decoder of its own, which gives
        // it up without waiting for later samples; the main decoder still gets it, so the stream
        // that may follow decodes on, and its copy of the picture is dropped when it comes.
        const bool showsAlone = !sample.doNotDisplay() && sample.displayImmediately() && sample.isSyncSample();
        // So is the key frame that starts a screen showing nothing (a new renderer, a flush that
        // removed the picture), though held for the timebase as usual: the decoder would only
        // give it up after the pictures the stream reorders behind it, each of which costs as
        // much to decode, so the first picture would wait for several decodes instead of one.
        bool startsTheScreen = false;
        {
            std::lock_guard lock(mutex);
            startsTheScreen = startsAfresh && !showsAlone && !sample.doNotDisplay() && packet->pts != AV_NOPTS_VALUE &&
                              !displayed && frames.empty();
            pendingFrames.emplace(packet->pts, sample.doNotDisplay()                 ? Pending::neverShown
                                               : showsAlone || startsTheScreen       ? Pending::alreadyShown
                                               : sample.displayImmediately()         ? Pending::showAtOnce
                                                                                     : Pending::hold);
        }
        if (showsAlone || startsTheScreen) {
            if (auto shown = decodeAlone(*packet, data->codec, forGeneration, /*immediate=*/showsAlone, startsAfresh); !shown) return shown;
            if (startsTheScreen) firstPictureTicks = packet->pts;
        }
        if (auto opened = openDecoderFor(data->codec); !opened) return opened.error();
        needsSyncSample = false;
        for (;;) {
            const int sent = avcodec_send_packet(codec.get(), packet.get());
            if (sent == 0) break;
            if (sent != AVERROR(EAGAIN)) return rendererError("cannot decode a sample", sent);
            if (auto received = receiveFrames(forGeneration); !received) return received;
        }
        return receiveFrames(forGeneration);
    }

    // A key frame that starts the stream afresh (the decoder is new or flushed, holding nothing)
    // is decoded by the stream's own decoder, which then goes on: drained and flushed, it starts
    // over at the same key frame as a new one would, and a new screen's first picture waits for
    // one decoder to open instead of two. Later in a stream the decoder holds pictures still to
    // come out, so a decoder of its own decodes the key frame.
    Result<void> decodeAlone(const AVPacket& packet, const std::shared_ptr<const CodecSetup>& setup,
                             std::uint64_t forGeneration, bool immediate, bool startsAfresh) {
        const bool keepsDecoder = startsAfresh;
        AvCodec own;
        std::shared_ptr<const CodecSetup> ownSetup;
        if (!keepsDecoder) {
            std::swap(own, codec);
            ownSetup = std::exchange(codecSetup, nullptr);
        }
        Result<void> shown = openDecoderFor(setup);
        if (shown) {
            AvFrame frame = makeAvFrame();
            int status = frame ? avcodec_send_packet(codec.get(), &packet) : AVERROR(ENOMEM);
            if (status >= 0) status = avcodec_send_packet(codec.get(), nullptr);
            if (status >= 0) status = avcodec_receive_frame(codec.get(), frame.get());
            if (status < 0) {
                shown = rendererError("cannot decode a sample", status);
            } else if (frame->decode_error_flags != 0) {
                shown = Error{"SampleBufferRenderer", 1, "cannot decode a sample: the picture is damaged"};
            } else {
                const MediaTime time = packet.pts == AV_NOPTS_VALUE ? MediaTime::invalid() : MediaTime(packet.pts, nanosecondScale);
                deliver(forGeneration, makeDecodedVideoFrame(std::move(frame), time), immediate);
            }
        }
        if (keepsDecoder) {
            if (shown) {
                avcodec_flush_buffers(codec.get());
            } else {
                codec.reset();
                codecSetup.reset();
            }
            return shown;
        }
        codec = std::move(own);
        codecSetup = std::move(ownSetup);
        return shown;
    }

    Result<void> drain(std::uint64_t forGeneration) {
        if (!codec) return {};
        const int sent = avcodec_send_packet(codec.get(), nullptr);
        Result<void> received = sent < 0 && sent != AVERROR_EOF ? Result<void>(rendererError("cannot drain the decoder", sent))
                                                                  : receiveFrames(forGeneration);
        avcodec_flush_buffers(codec.get());
        needsSyncSample = true;
        firstPictureTicks.reset();
        return received;
    }

    void decoderLoop() {
        std::unique_lock lock(mutex);
        for (;;) {
            decoderBusy = false;
            scheduleStarvationCheckLocked();
            decoderSettled.notify_all();
            decoderWake.wait(lock, [this] { return stopping || flushPending || drainRequested || canDecodeLocked(); });
            if (stopping) return;
            decoderBusy = true;

            if (flushPending) {
                flushPending = false;
                auto completions = std::move(flushCompletions);
                flushCompletions.clear();
                pendingFrames.clear();
                lock.unlock();
                // The decoder is closed rather than reset, so its picture buffers go too (a
                // paused player flushes to give its memory back); the next key frame opens
                // a fresh one.
                codec.reset();
                codecSetup.reset();
                needsSyncSample = true;
                firstPictureTicks.reset();
                for (auto& completion : completions) {
                    if (completion) completion();
                }
                lock.lock();
                continue;
            }

            const std::uint64_t forGeneration = generation;
            if (drainRequested) {
                drainRequested = false;
                lock.unlock();
                Result<void> drained = drain(forGeneration);
                lock.lock();
                pendingFrames.clear();
                if (!drained && forGeneration == generation) failLocked(drained.error());
                continue;
            }

            const bool wasReady = readyLocked();
            SampleBuffer sample = std::move(samples.front());
            samples.pop_front();
            updateFeedLocked();
            if (!wasReady && readyLocked()) postBlockLocked();
            lock.unlock();
            Result<void> decoded = decode(sample, forGeneration);
            lock.lock();
            if (!decoded && forGeneration == generation) failLocked(decoded.error());
        }
    }
};

std::shared_ptr<SampleBufferRenderer> SampleBufferRenderer::create(Settings settings) {
    quietAvLog();
    // A limit of 0 would stall everything: the renderer would not become ready before it failed,
    // and the decoder would have no room for a frame.
    if (settings.sampleQueueLimit == 0) settings.sampleQueueLimit = 1;
    if (settings.frameQueueLimit == 0) settings.frameQueueLimit = 1;
    auto state = std::make_shared<State>(std::move(settings));
    // The thread keeps the state alive: it may outlive the renderer object when that ends on the
    // thread itself (see the destructor).
    state->decoder = std::thread([state] { state->decoderLoop(); });
    return std::shared_ptr<SampleBufferRenderer>(new SampleBufferRenderer(std::move(state)));
}

SampleBufferRenderer::~SampleBufferRenderer() {
    {
        // Taken first, as the lock order demands; once it is held, no block is running on another
        // thread, and clearing the request keeps later ones from starting.
        std::lock_guard run(state_->blockRunMutex);
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->requestActive = false;
        state_->requestBlock = nullptr;
        state_->presentationWake.cancel();
        state_->starvationCheck.cancel();
        state_->decoderWake.notify_all();
    }
    state_->timebaseObservation.reset();
    // A flush completion holding the last reference ends the renderer on its own decoder thread.
    if (state_->decoder.get_id() == std::this_thread::get_id()) {
        state_->decoder.detach();
    } else {
        // Joined only after the locks are released, because the decoder thread needs `mutex` to
        // see `stopping`.
        state_->decoder.join();
    }
}

void SampleBufferRenderer::setControlTimebase(std::shared_ptr<Timebase> timebase) {
    ChangeObservation observation;
    if (timebase) {
        // Observing starts before the timebase is installed; a change in between is covered by the
        // onTimeMoved() call at the end. That call also displays the held frames at once when the
        // new timebase is null.
        observation = timebase->observeChanges([weak = std::weak_ptr<State>(state_)] {
            if (auto self = weak.lock()) self->onTimeMoved(false);
        });
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->timebase = std::move(timebase);
    }
    // The old observation ends outside the lock: ending it waits for a call in progress, which
    // itself takes the lock.
    std::swap(state_->timebaseObservation, observation);
    observation.reset();
    state_->onTimeMoved(false);
}

std::shared_ptr<Timebase> SampleBufferRenderer::controlTimebase() const {
    std::lock_guard lock(state_->mutex);
    return state_->timebase;
}

void SampleBufferRenderer::enqueue(SampleBuffer sample) {
    std::lock_guard lock(state_->mutex);
    if (state_->status == Status::failed) return;
    if (state_->status == Status::unknown) state_->status = Status::rendering;
    state_->samples.push_back(std::move(sample));
    state_->updateFeedLocked();
    state_->lastEnqueueAt = state_->clock->now();
    if (state_->canDecodeLocked()) state_->decoderWake.notify_all();
}

bool SampleBufferRenderer::isReadyForMoreMediaData() const {
    std::lock_guard lock(state_->mutex);
    return state_->readyLocked();
}

void SampleBufferRenderer::requestMediaDataWhenReady(const dispatch::DispatchQueue& queue, std::function<void()> block) {
    std::lock_guard lock(state_->mutex);
    // Makes a call already posted for the previous request end without running its block.
    ++state_->requestGeneration;
    state_->requestActive = true;
    state_->requestQueue = queue;
    state_->requestBlock = std::move(block);
    // When the queue is full nothing is posted now; the decoder thread does so when it takes a
    // sample out.
    if (state_->readyLocked()) state_->postBlockLocked();
}

void SampleBufferRenderer::stopRequestingMediaData() {
    // Declared outside the locked scope, so whatever the block captured is destroyed after both
    // locks are released and its destructors can call the renderer.
    std::function<void()> dropped;
    {
        std::lock_guard run(state_->blockRunMutex);
        std::lock_guard lock(state_->mutex);
        state_->requestActive = false;
        dropped = std::move(state_->requestBlock);
        state_->requestBlock = nullptr;
    }
}

SampleBufferRenderer::Status SampleBufferRenderer::status() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

std::optional<Error> SampleBufferRenderer::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

bool SampleBufferRenderer::requiresFlushToResumeDecoding() const {
    std::lock_guard lock(state_->mutex);
    return state_->status == Status::failed;
}

void SampleBufferRenderer::flush() { flushWithRemovalOfDisplayedImage(false, nullptr); }

void SampleBufferRenderer::flushWithRemovalOfDisplayedImage(bool removeDisplayedImage, std::function<void()> completion) {
    bool changed = false;
    {
        std::lock_guard lock(state_->mutex);
        State& state = *state_;
        ++state.generation;
        state.samples.clear();
        state.updateFeedLocked();
        state.frames.clear();
        state.updateBurstLocked();
        if (removeDisplayedImage && state.displayed) {
            state.displayed.reset();
            ++state.displayedSerial;
            changed = true;
        }
        if (state.status == Status::failed) {
            state.status = Status::unknown;
            state.error.reset();
        }
        state.flushPending = true;
        state.flushCompletions.push_back(std::move(completion));
        state.presentationWake.cancel();
        state.presentationWake = {};
        state.presentationWakeAt.reset();
        state.starvationCheck.cancel();
        state.starvationCheck = {};
        state.decoderWake.notify_all();
        state.postBlockLocked();
    }
    if (changed) state_->displayObservers.notify();
}

// Advances the presentation itself instead of relying on the timer, so a reader gets the right
// frame even if the wake has not run yet.
std::shared_ptr<const VideoFrame> SampleBufferRenderer::displayedFrame() {
    std::shared_ptr<const VideoFrame> frame;
    bool changed = false;
    {
        std::lock_guard lock(state_->mutex);
        changed = state_->advancePresentationLocked();
        if (changed) state_->schedulePresentationWakeLocked();
        frame = state_->displayed;
    }
    if (changed) state_->displayObservers.notify();
    return frame;
}

std::uint64_t SampleBufferRenderer::displayedFrameSerial() {
    std::lock_guard lock(state_->mutex);
    // Advancing first keeps the number in step with the frame displayedFrame() would return at
    // this moment.
    if (state_->advancePresentationLocked()) state_->schedulePresentationWakeLocked();
    return state_->displayedSerial;
}

ChangeObservation SampleBufferRenderer::observeDisplayedFrameChanges(std::function<void()> onChange) {
    ChangeObservation observation = state_->displayObservers.add(std::move(onChange));
    // From now on every frame wakes the renderer as it falls due.
    std::lock_guard lock(state_->mutex);
    state_->schedulePresentationWakeLocked();
    return observation;
}

// Must not be called on the decoder thread, for instance from a flush completion or a display
// observer running there: `decoderBusy` stays true until that call returns, so the wait would not
// end.
void SampleBufferRenderer::waitUntilDecoderIdle() {
    std::unique_lock lock(state_->mutex);
    state_->decoderSettled.wait(lock, [this] { return state_->settledLocked(); });
}

}  // namespace orvane::platform::media
