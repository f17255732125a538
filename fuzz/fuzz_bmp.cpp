// Decodes arbitrary bytes as a BMP file; whatever decodes must be an opaque picture that the
// writer stores and the reader reads back pixel for pixel.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/graphics/BmpCodec.h"

namespace {

namespace BmpCodec = orvane::platform::graphics::BmpCodec;
using orvane::platform::graphics::Image;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_bmp: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool samePixels(const Image& a, const Image& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = BmpCodec::decode(std::span<const std::uint8_t>(data, size));
    if (!decoded.ok()) {
        if (decoded.error().message.empty()) fail("refusal without a message", "");
        return 0;
    }
    const Image& image = *decoded;
    if (image.empty()) fail("decoded an empty picture", "");
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y).alpha != 255) fail("decoded a translucent pixel", std::to_string(x) + "," + std::to_string(y));
    // A decoded picture is never larger than its file, so it always fits a file of its own.
    auto encoded = BmpCodec::encode(image);
    if (!encoded.ok()) fail("cannot write a decoded picture", encoded.error().message);
    auto again = BmpCodec::decode(*encoded);
    if (!again.ok()) fail("cannot read back what was written", again.error().message);
    if (!samePixels(image, *again)) fail("read back different pixels", "");
    return 0;
}
