#include "platform/graphics/PngCodec.h"

#include <png.h>

#include <cstring>

namespace orvane::platform::graphics::PngCodec {

bool hasSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

Result<Image> decode(std::span<const std::uint8_t> bytes) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return commonError(std::string("cannot read the PNG picture: ") + png.message);
    }
    png.format = PNG_FORMAT_BGRA;
    Image image(PixelSize{static_cast<int>(png.width), static_cast<int>(png.height)});
    if (image.empty()) {
        png_image_free(&png);
        return commonError("the PNG picture has no pixels");
    }
    if (!png_image_finish_read(&png, nullptr, image.pixels(), static_cast<png_int_32>(image.stride()), nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return commonError("cannot decode the PNG picture: " + message);
    }
    return image;
}

Result<std::vector<std::uint8_t>> encode(const Image& image) {
    if (image.empty()) return commonError("cannot encode an empty picture as PNG");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = static_cast<png_uint_32>(image.height());
    png.format = PNG_FORMAT_BGRA;
    const auto stride = static_cast<png_int_32>(image.stride());
    png_alloc_size_t size = 0;
    // The first pass only measures; the second writes into a buffer of that size.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels(), stride, nullptr)) {
        return commonError(std::string("cannot encode the PNG picture: ") + png.message);
    }
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels(), stride, nullptr)) {
        return commonError(std::string("cannot encode the PNG picture: ") + png.message);
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace orvane::platform::graphics::PngCodec
