#pragma once
// Still pictures from files: PNG, JPEG and the other still formats FFmpeg decodes (BMP, TIFF,
// WebP, GIF and so on), shown the way their orientation tag says.

#include "common/Result.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageOrientation.h"

#include <filesystem>

namespace orvane::platform::graphics::PictureReader {

// The whole picture, upright.
Result<Image> read(const std::filesystem::path& path);

// The picture upright and shrunk so that its longer side is at most `maxPixelSize`, aspect ratio
// kept, never enlarged (0 or less: full size). Fails for files that are not still pictures,
// movies included.
Result<Image> readThumbnail(const std::filesystem::path& path, int maxPixelSize);

// `readThumbnail` in its two steps: the picture decoded as stored (possibly already shrunk
// towards the size), and then shrunk and turned upright. Once the first step has a picture, the
// second fails only when memory runs out.
class DecodedPicture {
public:
    Result<Image> upright() &&;

private:
    friend Result<DecodedPicture> decodeThumbnail(const std::filesystem::path& path, int maxPixelSize);
    DecodedPicture(Image image, ImageOrientation orientation, PixelSize bound)
        : image_(std::move(image)), orientation_(orientation), bound_(bound) {}
    Image image_;
    ImageOrientation orientation_;
    PixelSize bound_;
};
Result<DecodedPicture> decodeThumbnail(const std::filesystem::path& path, int maxPixelSize);

}  // namespace orvane::platform::graphics::PictureReader
