/*
 * Demuxes one video track of an asset into compressed samples, in decode order and without
 * decoding them. A reader is used in a fixed order: create opens the file, setTimeRange and
 * addOutput prepare it, startReading seeks and moves the status from unknown to reading, and
 * State::nextSample then yields samples until the status becomes completed, failed or cancelled.
 * The State is shared between the reader and its output, and holds the demuxer, the range, the
 * status and the error. Setting the range or adding an output has no effect once the status has
 * left unknown.
 */
#include "platform/media/AssetReader.h"

#include "platform/media/AssetReaderState.h"
#include "platform/media/AssetReaderTrackOutput.h"

namespace orvane::platform::media {
namespace {

MediaTime timeOf(std::int64_t ticks, AVRational timeBase) {
    if (ticks == AV_NOPTS_VALUE) return MediaTime::invalid();
    return MediaTime::fromTicks(ticks, timeBase.num, timeBase.den);
}

// Opens the file for demuxing. Probing the streams (which decodes a little of each) is only
// needed when the container does not describe them itself, as with bare coded streams; a
// player opens a reader for every pass of a loop, so the common case skips it.
Result<AvInput> openForReading(const std::filesystem::path& path, int streamIndex) {
    auto opened = openAvFile(path);
    if (!opened) return opened;
    AvInput input = std::move(*opened);
    // The stream index is -1 when the asset has no video track; that counts as not described and
    // takes the probing path. The bounds check must come first, since the later conditions index
    // the stream array.
    const bool described = streamIndex >= 0 && streamIndex < static_cast<int>(input->nb_streams) &&
                           input->streams[streamIndex]->codecpar->width > 0 &&
                           input->streams[streamIndex]->codecpar->codec_id != AV_CODEC_ID_NONE &&
                           input->streams[streamIndex]->time_base.den > 0;
    if (!described) return probeStreams(std::move(input), path);
    return input;
}

}  // namespace

void AssetReader::State::fail(Error failure) {
    {
        std::lock_guard lock(errorMutex);
        error = std::move(failure);
    }
    // The status changes after the error is stored, so a thread that sees failed and then calls
    // error() finds the reason.
    status = Status::failed;
}

// Returns nothing both at the end and on failure; the status tells which it was. Packets of other
// streams are dropped in the loop, so one call may read several packets.
std::optional<SampleBuffer> AssetReader::State::nextSample() {
    if (cancelled) status = Status::cancelled;
    if (status != Status::reading) return std::nullopt;
    for (;;) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF) {
            status = Status::completed;
            return std::nullopt;
        }
        if (read < 0) {
            fail(avError("cannot read " + asset.path().string(), read));
            return std::nullopt;
        }
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        // A packet without a decode time is judged by its presentation time. With a time base of
        // 1/600 and a range ending at 2 s, endTicks is 1200: a packet decoding at 1100 is still
        // returned even if it is shown at 1250, while one decoding at 1200 completes the reading.
        const std::int64_t decodeTicks = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        // Decode order: once a sample decodes at or after the end, every later one does too, and
        // its picture (never shown before it decodes) lies outside the range.
        if (decodeTicks != AV_NOPTS_VALUE && decodeTicks >= endTicks) {
            av_packet_unref(packet.get());
            status = Status::completed;
            return std::nullopt;
        }
        auto sample = std::make_shared<CompressedSample>();
        sample->packet = makeAvPacket();
        if (!sample->packet) {
            fail(commonError("out of memory for a sample"));
            return std::nullopt;
        }
        // Moves the data without copying it and leaves the reader's own packet blank for the next
        // av_read_frame. The sample has its own packet, so later reads do not disturb it.
        av_packet_move_ref(sample->packet.get(), packet.get());
        sample->codec = codec;
        const AVPacket& stored = *sample->packet;
        const AVRational timeBase = codec->streamTimeBase;
        SampleTiming timing;
        timing.presentationTime = timeOf(stored.pts, timeBase);
        timing.decodeTime = timeOf(stored.dts, timeBase);
        // FFmpeg uses a duration of 0 for unknown, so it becomes an invalid time rather than a
        // sample of no length.
        timing.duration = stored.duration > 0 ? timeOf(stored.duration, timeBase) : MediaTime::invalid();
        const bool sync = (stored.flags & AV_PKT_FLAG_KEY) != 0;
        return SampleBuffer::makeCompressedSample(std::move(sample), timing, sync);
    }
}

Result<std::shared_ptr<AssetReader>> AssetReader::create(const Asset& asset) {
    auto tracks = asset.videoTracks();
    if (!tracks) return tracks.error();
    auto state = std::make_shared<State>(asset);
    // A track ID is the stream's index in the file, which is why it can be used to look the stream
    // up in the newly opened input.
    const int firstTrack = tracks->empty() ? -1 : tracks->front().trackID;
    auto input = openForReading(asset.path(), firstTrack);
    if (!input) return input.error();
    state->input = std::move(*input);
    state->packet = makeAvPacket();
    if (!state->packet) return commonError("out of memory for a reader");
    return std::shared_ptr<AssetReader>(new AssetReader(std::move(state)));
}

AssetReader::~AssetReader() = default;

const Asset& AssetReader::asset() const { return state_->asset; }

void AssetReader::setTimeRange(const TimeRange& range) {
    if (state_->status != Status::unknown) return;
    state_->range = range;
}

TimeRange AssetReader::timeRange() const { return state_->range; }

bool AssetReader::canAddOutput(const AssetReaderTrackOutput& output) const {
    if (state_->status != Status::unknown || state_->outputAttached) return false;
    const int index = output.track().trackID;
    if (index < 0 || index >= static_cast<int>(state_->input->nb_streams)) return false;
    const AVStream& stream = *state_->input->streams[index];
    // An output belongs to one reader at a time; it can be added again once the state of its
    // earlier reader is gone.
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !output.reader_.lock();
}

void AssetReader::addOutput(const std::shared_ptr<AssetReaderTrackOutput>& output) {
    if (!output || !canAddOutput(*output)) return;
    state_->outputAttached = true;
    state_->streamIndex = output->track().trackID;
    // The output is tied to the shared state, not to the AssetReader object.
    output->reader_ = state_;
}

// Works once per reader: a call in any status but unknown returns false, and a failure on the way
// leaves the status failed. To read again, create a new reader.
bool AssetReader::startReading() {
    State& state = *state_;
    if (state.cancelled || state.status != Status::unknown) {
        if (state.status == Status::unknown) state.status = Status::cancelled;
        return false;
    }
    if (!state.outputAttached) {
        state.fail(commonError("the reader has no output"));
        return false;
    }
    const AVStream& stream = *state.input->streams[state.streamIndex];
    // Only this track is read; the demuxer skips the others' packets cheaply.
    for (unsigned i = 0; i < state.input->nb_streams; ++i) {
        state.input->streams[i]->discard = static_cast<int>(i) == state.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    // The parameters are copied because samples share this setup and may outlive the input that
    // owns the originals.
    auto setup = std::make_shared<CodecSetup>();
    setup->parameters.reset(avcodec_parameters_alloc());
    if (!setup->parameters || avcodec_parameters_copy(setup->parameters.get(), stream.codecpar) < 0) {
        state.fail(commonError("out of memory for a reader"));
        return false;
    }
    setup->streamTimeBase = stream.time_base;
    state.codec = std::move(setup);

    const AVRational timeBase = stream.time_base;
    const MediaTime start = state.range.start;
    const MediaTime end = state.range.end();
    if (end.isNumeric()) state.endTicks = end.ticks(timeBase.num, timeBase.den);
    // Without a numeric start after zero, reading begins at the front of the file. Otherwise the
    // seek goes back to a key frame at or before the start, since later pictures need it for
    // decoding; the samples between it and the start are returned too.
    if (start.isNumeric() && start > MediaTime::zero()) {
        const std::int64_t startTicks = start.ticks(timeBase.num, timeBase.den);
        if (int status = av_seek_frame(state.input.get(), state.streamIndex, startTicks, AVSEEK_FLAG_BACKWARD);
            status < 0) {
            state.fail(avError("cannot seek in " + state.asset.path().string(), status));
            return false;
        }
    }
    state.status = Status::reading;
    return true;
}

void AssetReader::cancelReading() {
    // The flag is set before the status is touched. If startReading stores reading just after the
    // exchange below, the next nextSample still sees the flag and turns the status to cancelled.
    state_->cancelled = true;
    Status expected = Status::reading;
    // Only reading and unknown change to cancelled, so a reader that has already completed or
    // failed keeps its result here.
    if (!state_->status.compare_exchange_strong(expected, Status::cancelled)) {
        expected = Status::unknown;
        state_->status.compare_exchange_strong(expected, Status::cancelled);
    }
}

AssetReader::Status AssetReader::status() const { return state_->status; }

std::optional<Error> AssetReader::error() const {
    std::lock_guard lock(state_->errorMutex);
    return state_->error;
}

}  // namespace orvane::platform::media
