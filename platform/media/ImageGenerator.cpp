#include "platform/media/ImageGenerator.h"

#include "platform/graphics/AvFrameDecoder.h"
#include "platform/graphics/FrameConverter.h"
#include "platform/graphics/ImageOrientation.h"

#include <cmath>

namespace orvane::platform::media {
namespace {

using graphics::AvFrame;
using graphics::AvFrameDecoder;
using graphics::ImageOrientation;
using graphics::PixelSize;

std::int64_t presentationTimestamp(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// A seek lands on a key frame by decode time; with reordered frames that key frame may be shown
// after the requested time, so the seek backs off key frame by key frame until the first frame
// shown is not later than the target.
constexpr int seekAttempts = 8;

Result<AvFrame> frameAt(AvFrameDecoder& decoder, std::int64_t target) {
    AvFrame first;
    std::int64_t seekTo = target;
    for (int attempt = 0; attempt < seekAttempts && target > 0; ++attempt) {
        if (auto sought = decoder.seek(seekTo); !sought) return sought.error();
        auto frame = decoder.nextFrame();
        if (!frame) return frame.error();
        first = std::move(*frame);
        if (!first) break;
        const std::int64_t shown = presentationTimestamp(*first);
        if (shown == AV_NOPTS_VALUE || shown <= target || seekTo <= 0) break;
        const std::int64_t landed = first->pkt_dts != AV_NOPTS_VALUE ? first->pkt_dts : shown;
        seekTo = std::min(seekTo, landed) - 1;
    }
    if (!first) {
        if (target > 0) {  // the seek found nothing (a target past the end); start over from the top
            if (auto sought = decoder.seek(0); !sought) return sought.error();
        }
        auto frame = decoder.nextFrame();
        if (!frame) return frame.error();
        first = std::move(*frame);
        if (!first) return commonError("the video track has no frames");
    }
    AvFrame best = std::move(first);
    for (;;) {
        auto frame = decoder.nextFrame();
        if (!frame) return frame.error();
        if (!*frame) break;
        const std::int64_t shown = presentationTimestamp(**frame);
        if (shown != AV_NOPTS_VALUE && shown > target) break;
        best = std::move(*frame);
    }
    return best;
}

// The picture size of a frame with square pixels.
PixelSize displayedFrameSize(const AVFrame& frame, const AVStream& stream) {
    AVRational aspect = frame.sample_aspect_ratio.num > 0 ? frame.sample_aspect_ratio : stream.sample_aspect_ratio;
    int width = frame.width;
    if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den) {
        width = std::max(1, static_cast<int>(std::lround(width * av_q2d(aspect))));
    }
    return {width, frame.height};
}

}  // namespace

Result<ImageGenerator::GeneratedImage> ImageGenerator::imageAt(MediaTime time) const {
    if (!time.isNumeric()) return commonError("cannot generate a picture at time " + time.description());
    auto tracks = asset_.videoTracks();
    if (!tracks) return tracks.error();
    if (tracks->empty()) return commonError(asset_.path().string() + " has no video track");
    const VideoTrack& track = tracks->front();

    auto decoder = AvFrameDecoder::open(asset_.path(), AVMEDIA_TYPE_VIDEO, track.trackID);
    if (!decoder) return decoder.error();
    const AVRational timeBase = decoder->stream().time_base;
    const std::int64_t target = time < MediaTime::zero() ? 0 : time.ticks(timeBase.num, timeBase.den);
    auto frame = frameAt(*decoder, target);
    if (!frame) return frame.error();

    const ImageOrientation orientation = appliesPreferredTrackTransform_
        ? graphics::Orientation::fromTransform(track.preferredTransform).value_or(ImageOrientation::up)
        : ImageOrientation::up;
    const PixelSize shown = graphics::Orientation::orientedSize(displayedFrameSize(**frame, decoder->stream()), orientation)
                                .fittedWithin(maximumSize_);
    // Scaled while converting, then turned: the turn then moves the fewest pixels.
    const PixelSize stored = graphics::Orientation::swapsAxes(orientation) ? shown.transposed() : shown;
    auto image = graphics::FrameConverter::toImage(**frame, stored);
    if (!image) return image.error();

    GeneratedImage generated;
    generated.image = graphics::Orientation::apply(*image, orientation);
    const std::int64_t pts = presentationTimestamp(**frame);
    generated.actualTime = pts == AV_NOPTS_VALUE ? MediaTime::invalid() : MediaTime::fromTicks(pts, timeBase.num, timeBase.den);
    return generated;
}

}  // namespace orvane::platform::media
