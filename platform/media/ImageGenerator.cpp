#include "platform/media/ImageGenerator.h"

#include "platform/media/AvFrameDecoder.h"
#include "platform/media/FrameConverter.h"
#include "platform/graphics/ImageOrientation.h"

#include <cmath>
#include <optional>

namespace orvane::platform::media {
namespace {

using graphics::ImageOrientation;
using graphics::PixelSize;

std::int64_t presentationTimestamp(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// A decoded frame with the time it is shown, in the stream's time base.
struct TimedFrame {
    AvFrame frame;
    std::int64_t time = 0;
};

// The length of one frame in the stream's time base, for streams whose frames carry no times
// (a bare coded stream): their times are counted from the start at the nominal rate.
std::int64_t frameStep(const AVStream& stream) {
    AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
    return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream.time_base));
}

// A seek lands on a key frame by decode time; with reordered frames that key frame may be shown
// after the requested time, so the seek backs off key frame by key frame until the first frame
// shown is not later than the target. None when the stream cannot seek or its frames carry no
// times: the caller then reads from the start.
constexpr int seekAttempts = 8;

Result<std::optional<TimedFrame>> seekBefore(AvFrameDecoder& decoder, std::int64_t target) {
    std::int64_t seekTo = target;
    std::optional<TimedFrame> landed;
    for (int attempt = 0; attempt < seekAttempts; ++attempt) {
        if (!decoder.seek(seekTo)) return std::optional<TimedFrame>();
        auto frame = decoder.nextFrame();
        if (!frame) return frame.error();
        if (!*frame) return landed;  // past the end: keep the earlier landing, if any
        const std::int64_t shown = presentationTimestamp(**frame);
        if (shown == AV_NOPTS_VALUE) return std::optional<TimedFrame>();
        const std::int64_t keyFrame = (*frame)->pkt_dts != AV_NOPTS_VALUE ? (*frame)->pkt_dts : shown;
        landed = TimedFrame{std::move(*frame), shown};
        if (shown <= target || seekTo <= 0) break;
        seekTo = std::min(seekTo, keyFrame) - 1;
    }
    return landed;
}

// Decodes on from `first` and keeps the last frame shown at or before `target`.
Result<TimedFrame> lastFrameUpTo(AvFrameDecoder& decoder, std::int64_t target, TimedFrame first) {
    const std::int64_t step = frameStep(decoder.stream());
    TimedFrame best = std::move(first);
    std::int64_t previous = best.time;
    for (;;) {
        auto frame = decoder.nextFrame();
        if (!frame) return frame.error();
        if (!*frame) break;
        const std::int64_t stamped = presentationTimestamp(**frame);
        const std::int64_t shown = stamped != AV_NOPTS_VALUE ? stamped : previous + step;
        previous = shown;
        if (shown > target) break;
        best = TimedFrame{std::move(*frame), shown};
    }
    return best;
}

// `decoder` is freshly opened; it is replaced when the stream has to be read from the start again.
Result<TimedFrame> frameAt(const std::filesystem::path& path, int trackID, std::int64_t target,
                           std::optional<AvFrameDecoder>& decoder) {
    if (target > 0) {
        auto landed = seekBefore(*decoder, target);
        if (!landed) return landed.error();
        if (*landed) return lastFrameUpTo(*decoder, target, std::move(**landed));
        // Reading from the start needs a decoder that has not been moved.
        auto fresh = AvFrameDecoder::open(path, AVMEDIA_TYPE_VIDEO, trackID);
        if (!fresh) return fresh.error();
        decoder.emplace(std::move(*fresh));
    }
    auto frame = decoder->nextFrame();
    if (!frame) return frame.error();
    if (!*frame) return commonError("the video track has no frames");
    const std::int64_t stamped = presentationTimestamp(**frame);
    return lastFrameUpTo(*decoder, target, TimedFrame{std::move(*frame), stamped != AV_NOPTS_VALUE ? stamped : 0});
}

// The picture size of a frame with square pixels.
PixelSize displayedFrameSize(const AVFrame& frame, const AVStream& stream) {
    const AVRational aspect = frame.sample_aspect_ratio.num > 0 ? frame.sample_aspect_ratio : stream.sample_aspect_ratio;
    return squarePixelSize(frame.width, frame.height, aspect);
}

}  // namespace

Result<ImageGenerator::GeneratedImage> ImageGenerator::imageAt(MediaTime time) const {
    if (!time.isNumeric()) return commonError("cannot generate a picture at time " + time.description());
    auto tracks = asset_.videoTracks();
    if (!tracks) return tracks.error();
    if (tracks->empty()) return commonError(asset_.path().string() + " has no video track");
    const VideoTrack& track = tracks->front();

    auto opened = AvFrameDecoder::open(asset_.path(), AVMEDIA_TYPE_VIDEO, track.trackID);
    if (!opened) return opened.error();
    std::optional<AvFrameDecoder> decoder(std::move(*opened));
    const AVRational timeBase = decoder->stream().time_base;
    const std::int64_t target = time < MediaTime::zero() ? 0 : time.ticks(timeBase.num, timeBase.den);
    auto timed = frameAt(asset_.path(), track.trackID, target, decoder);
    if (!timed) return timed.error();
    const AVFrame& frame = *timed->frame;

    const ImageOrientation orientation = appliesPreferredTrackTransform_
        ? graphics::Orientation::fromTransform(track.preferredTransform).value_or(ImageOrientation::up)
        : ImageOrientation::up;
    const PixelSize shown = graphics::Orientation::orientedSize(displayedFrameSize(frame, decoder->stream()), orientation)
                                .fittedWithin(maximumSize_);
    // Scaled while converting, then turned: the turn then moves the fewest pixels.
    const PixelSize stored = graphics::Orientation::swapsAxes(orientation) ? shown.transposed() : shown;
    auto image = FrameConverter::toImage(frame, stored);
    if (!image) return image.error();

    GeneratedImage generated;
    // An upright picture is handed on as it is, not copied.
    generated.image = orientation == ImageOrientation::up ? std::move(*image) : graphics::Orientation::apply(*image, orientation);
    generated.actualTime = MediaTime::fromTicks(timed->time, timeBase.num, timeBase.den);
    return generated;
}

}  // namespace orvane::platform::media
