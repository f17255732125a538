#include "platform/graphics/PngCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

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

namespace {

void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void flushNothing(png_structp) {}

[[noreturn]] void throwPngError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

bool isOpaque(const Image& image) {
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            if (row[x * Image::bytesPerPixel + 3] != 255) return false;
        }
    }
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(const Image& image) {
    if (image.empty()) return commonError("cannot encode an empty picture as PNG");
    std::string message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, throwPngError, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return commonError("cannot start the PNG encoder");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(image.stride() * static_cast<std::size_t>(image.height()) / 8);
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(image.row(y));
    // libpng reports errors by jumping back here; nothing with a destructor is created below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return commonError("cannot encode the PNG picture: " + message);
    }
    png_set_write_fn(png, &bytes, appendToVector, flushNothing);
    // An opaque picture (every desktop picture is one) needs no alpha channel: a quarter less to
    // filter and compress, and it reads back with alpha 255 all the same.
    const bool opaque = isOpaque(image);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Display-sized pictures are written on the way to a wallpaper change, so speed counts more
    // than size. Trying every filter on every row costs most of libpng's time; the "up" filter
    // alone at zlib's fastest level encodes two to three times faster, and for photographs and
    // flat pictures alike the file comes out about as small.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_set_bgr(png);
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

}  // namespace orvane::platform::graphics::PngCodec
