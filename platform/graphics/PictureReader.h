#pragma once
// Still pictures from files: PNG, JPEG and the other still formats FFmpeg decodes (BMP, TIFF,
// WebP, GIF and so on), shown the way their orientation tag says.

#include "common/Result.h"
#include "platform/graphics/Image.h"

#include <filesystem>

namespace orvane::platform::graphics::PictureReader {

// The whole picture, upright.
Result<Image> read(const std::filesystem::path& path);

// The picture upright and shrunk so that its longer side is at most `maxPixelSize`, aspect ratio
// kept, never enlarged (0 or less: full size). Fails for files that are not still pictures,
// movies included.
Result<Image> readThumbnail(const std::filesystem::path& path, int maxPixelSize);

}  // namespace orvane::platform::graphics::PictureReader
