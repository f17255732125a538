#include "platform/media/Asset.h"

#include <algorithm>
#include <mutex>

#include "common/HeapTuning.h"
#include "platform/media/AvFrameDecoder.h"

#include <optional>

namespace orvane::platform::media {

struct Asset::Description {
    std::filesystem::path path;
    std::optional<Error> loadError;
    // Decoding a frame costs tens of milliseconds for a large picture, so it waits until
    // someone asks whether the asset plays. Which stream would be decoded: none for neither.
    AVMediaType playabilityKind = AVMEDIA_TYPE_UNKNOWN;
    int playabilityStream = -1;
    mutable std::once_flag playabilityChecked;
    mutable bool playable = false;
    std::vector<VideoTrack> videoTracks;
    MediaTime duration = MediaTime::indefinite();
};

namespace {

using graphics::AffineTransform;

// The result points into the stream's own side data, so it is valid only while the stream exists.
// Data shorter than nine 32-bit entries (36 bytes) counts as no matrix.
const std::int32_t* displayMatrix(const AVStream& stream) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* data = av_packet_side_data_get(stream.codecpar->coded_side_data,
                                                           stream.codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    if (!data || data->size < 9 * sizeof(std::int32_t)) return nullptr;
    return reinterpret_cast<const std::int32_t*>(data->data);
#else
    size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(std::int32_t)) return nullptr;
    return reinterpret_cast<const std::int32_t*>(data);
#endif
}

// The display matrix is the movie header's matrix in 16.16 fixed point, row by row
// (a b u / c d v / tx ty w), so its entries are the transform's own.
AffineTransform preferredTransform(const AVStream& stream) {
    const std::int32_t* matrix = displayMatrix(stream);
    if (!matrix) return AffineTransform::identity();
    constexpr double one = 65536.0;
    // Entries 2, 5 and 8 (u, v, w) have no place in an affine transform and are left out. A
    // quarter turn stored as 0, 65536, -65536, 0 becomes 0, 1, -1, 0.
    return {matrix[0] / one, matrix[1] / one, matrix[3] / one, matrix[4] / one, matrix[6] / one, matrix[7] / one};
}

MediaTime streamDuration(const AVStream& stream) {
    if (stream.duration == AV_NOPTS_VALUE) return MediaTime::indefinite();
    // Stream durations count in the stream's own time base: 450000 ticks of 1/90000 are 5 seconds.
    return MediaTime::fromTicks(stream.duration, stream.time_base.num, stream.time_base.den);
}

// Cover art in a sound file is a one-picture stream, not a video track.
bool isVideoTrack(const AVStream& stream) {
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

VideoTrack describeVideoTrack(const AVStream& stream) {
    VideoTrack track;
    // The stream's index serves as the ID, so open can pass it back to the decoder to select this
    // stream.
    track.trackID = stream.index;
    track.codecName = avcodec_get_name(stream.codecpar->codec_id);
    // A numerator of 0 means the container states no pixel shape; the codec's value is used then.
    const AVRational pixelAspect = stream.sample_aspect_ratio.num > 0 ? stream.sample_aspect_ratio : stream.codecpar->sample_aspect_ratio;
    track.naturalSize = squarePixelSize(stream.codecpar->width, stream.codecpar->height, pixelAspect);
    const AVRational rate = stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    // Both parts must be positive, which also avoids a division by zero; 0 stands for an unknown
    // rate. 30000/1001 gives about 29.97.
    track.nominalFrameRate = rate.num > 0 && rate.den > 0 ? static_cast<float>(av_q2d(rate)) : 0.0f;
    track.preferredTransform = preferredTransform(stream);
    track.duration = streamDuration(stream);
    return track;
}

// Whether the stream a player would start with actually yields a frame here, on one decoding
// thread: this is a yes or no, not a race.
bool decodesAFrame(AvInput input, const std::filesystem::path& path, AVMediaType kind, int streamIndex) {
    // The decoder's tables (about two bytes a pixel) cost more in fresh pages than the frame's
    // decoding: they find them ready on this thread's heap, where the program keeps one.
    if (streamIndex >= 0 && streamIndex < static_cast<int>(input->nb_streams) && kind == AVMEDIA_TYPE_VIDEO) {
        const AVCodecParameters& video = *input->streams[streamIndex]->codecpar;
        prepareThreadHeap(2 * static_cast<std::size_t>(std::max(0, video.width)) *
                          static_cast<std::size_t>(std::max(0, video.height)));
    }
    auto decoder = AvFrameDecoder::open(std::move(input), path, kind, streamIndex, 1);
    if (!decoder) return false;
    auto frame = decoder->nextFrame();
    return frame && *frame;
}

}  // namespace

Asset Asset::open(const std::filesystem::path& path) {
    auto description = std::make_shared<Description>();
    description->path = path;
    auto input = openAvInput(path);
    if (!input) {
        description->loadError = input.error();
        return Asset(std::move(description));
    }
    const AVFormatContext& context = **input;

    std::optional<MediaTime> longest;
    int firstAudio = -1;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        const bool video = isVideoTrack(stream);
        const bool audio = stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        if (video) description->videoTracks.push_back(describeVideoTrack(stream));
        if (audio && firstAudio < 0) firstAudio = stream.index;
        if (!video && !audio) continue;
        const MediaTime length = streamDuration(stream);
        if (length.isNumeric() && (!longest || *longest < length)) longest = length;
    }
    if (longest) {
        description->duration = *longest;
    } else if (context.duration != AV_NOPTS_VALUE) {
        description->duration = MediaTime::fromTicks(context.duration, 1, AV_TIME_BASE);
    }

    if (!description->videoTracks.empty()) {
        description->playabilityKind = AVMEDIA_TYPE_VIDEO;
        description->playabilityStream = description->videoTracks.front().trackID;
    } else if (firstAudio >= 0) {
        description->playabilityKind = AVMEDIA_TYPE_AUDIO;
        description->playabilityStream = firstAudio;
    }
    return Asset(std::move(description));
}

const std::filesystem::path& Asset::path() const { return description_->path; }

bool Asset::isPlayable() const {
    const Description& d = *description_;
    std::call_once(d.playabilityChecked, [&d] {
        if (d.playabilityStream < 0) return;
        auto input = openAvInput(d.path);
        d.playable = input && decodesAFrame(std::move(*input), d.path, d.playabilityKind, d.playabilityStream);
    });
    return d.playable;
}

Result<std::vector<VideoTrack>> Asset::videoTracks() const {
    if (description_->loadError) return *description_->loadError;
    // A file that opened but has no video gives an empty list, not an error.
    return description_->videoTracks;
}

Result<MediaTime> Asset::duration() const {
    if (description_->loadError) return *description_->loadError;
    return description_->duration;
}

}  // namespace orvane::platform::media
