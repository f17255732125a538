#include "platform/graphics/PictureReader.h"

#include "common/GuardedFile.h"
#include "platform/media/AvFrameDecoder.h"
#include "platform/graphics/ExifOrientation.h"
#include "platform/media/FrameConverter.h"
#include "platform/graphics/ImageOrientation.h"
#include "platform/graphics/ImageScaler.h"
#include "platform/graphics/JpegCodec.h"
#include "platform/graphics/PngCodec.h"

#include <cstdint>
#include <string_view>

namespace orvane::platform::graphics::PictureReader {
namespace {

using media::AvFrameDecoder;
namespace FrameConverter = media::FrameConverter;

// A picture named by the user's settings may be a link (followed: the user's own), but only a
// regular file of a picture's size is read; a FIFO or a device there is not waited on.
constexpr std::size_t kMaximumPictureBytes = 256u * 1024u * 1024u;

// FFmpeg's demuxers for single pictures; everything else (movies, sound) is not a still picture.
bool isStillPictureFormat(const AVInputFormat& format) {
    const std::string_view name = format.name;
    return name == "image2" || name == "gif" || (name.size() > 5 && name.ends_with("_pipe"));
}

Result<Image> readWithFfmpeg(const std::filesystem::path& path, PixelSize bound) {
    auto decoder = AvFrameDecoder::open(path, AVMEDIA_TYPE_VIDEO);
    if (!decoder) return commonError(path.string() + " is not a picture: " + decoder.error().message);
    if (!isStillPictureFormat(*decoder->input().iformat)) return commonError(path.string() + " is not a still picture");
    auto frame = decoder->nextFrame();
    if (!frame) return frame.error();
    if (!*frame) return commonError(path.string() + " holds no picture");
    return FrameConverter::toImage(**frame, PixelSize{(*frame)->width, (*frame)->height}.fittedWithin(bound));
}

// The picture as stored, possibly already shrunk towards `bound`, and how it is meant to be turned.
struct StoredPicture {
    Image image;
    ImageOrientation orientation = ImageOrientation::up;
};

Result<StoredPicture> decode(const std::filesystem::path& path, PixelSize bound) {
    // Only PNG and JPEG files are read whole here; a movie offered as a picture is not.
    constexpr std::size_t signatureLength = 8;
    auto head = readGuardedPrefix(path, signatureLength, FinalLink::Follow);
    if (!head) return head.error();
    const bool png = PngCodec::hasSignature(*head);
    const bool jpeg = JpegCodec::hasSignature(*head);
    if (png || jpeg) {
        auto bytes = readGuardedFile(path, {.maximumBytes = kMaximumPictureBytes, .finalLink = FinalLink::Follow});
        if (!bytes) return bytes.error();
        const std::span<const std::uint8_t> data(*bytes);
        if (png) {
            auto image = PngCodec::decode(data);
            if (!image) return image.error();
            return StoredPicture{std::move(*image), ExifOrientation::fromPng(data).value_or(ImageOrientation::up)};
        }
        const auto orientation = ExifOrientation::fromJpeg(data).value_or(ImageOrientation::up);
        // A bound is square, so it fits the stored picture whichever way it is turned.
        if (auto image = JpegCodec::decode(data, bound)) return StoredPicture{std::move(*image), orientation};
        // libjpeg-turbo refuses a few colour layouts (CMYK, for one) that FFmpeg still reads.
        auto image = readWithFfmpeg(path, bound);
        if (!image) return image.error();
        return StoredPicture{std::move(*image), orientation};
    }
    auto image = readWithFfmpeg(path, bound);
    if (!image) return image.error();
    return StoredPicture{std::move(*image), ImageOrientation::up};
}

PixelSize boundOf(int maxPixelSize) { return maxPixelSize > 0 ? PixelSize{maxPixelSize, maxPixelSize} : PixelSize{}; }

}  // namespace

Result<DecodedPicture> decodeThumbnail(const std::filesystem::path& path, int maxPixelSize) {
    const PixelSize bound = boundOf(maxPixelSize);
    auto stored = decode(path, bound);
    if (!stored) return stored.error();
    return DecodedPicture(std::move(stored->image), stored->orientation, bound);
}

Result<Image> DecodedPicture::upright() && {
    // Shrinking before turning touches fewer pixels; a square bound is the same either way. A
    // picture that needs neither is handed on as decoded: a display-sized copy is megabytes of
    // fresh pages.
    Image image = std::move(image_);
    if (image.size().fittedWithin(bound_) != image.size()) {
        auto shrunk = ImageScaler::fitted(image, bound_);
        if (!shrunk) return shrunk.error();
        image = std::move(shrunk).value();
    }
    if (orientation_ == ImageOrientation::up) return image;
    return Orientation::apply(image, orientation_);
}

Result<Image> read(const std::filesystem::path& path) { return readThumbnail(path, 0); }

Result<Image> readThumbnail(const std::filesystem::path& path, int maxPixelSize) {
    auto decoded = decodeThumbnail(path, maxPixelSize);
    if (!decoded) return decoded.error();
    return std::move(decoded).value().upright();
}

}  // namespace orvane::platform::graphics::PictureReader
