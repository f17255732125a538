/*
 * Turns JPEG bytes into BGRA pictures and back through the TurboJPEG API, with a new handle for
 * each call, so calls share no state here. Decoding reads the header first, picks a shrink factor
 * from the size found there, allocates the picture at the scaled size and decompresses straight
 * into it. Encoding copies the library's output into a vector.
 */
#include "platform/graphics/JpegCodec.h"

#include <turbojpeg.h>

#include <memory>

namespace orvane::platform::graphics::JpegCodec {
namespace {

struct TurboFreer {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboHandle = std::unique_ptr<void, TurboFreer>;

// The message is read from the handle, so this must run before the handle is destroyed or used for
// another call.
Error turboError(const char* what, void* handle) {
    return commonError(std::string(what) + ": " + tjGetErrorStr2(handle));
}

// The strongest of libjpeg-turbo's shrink factors that keeps both sides at least the size the
// picture will be fitted to, so that the final resampling still has full detail to work from.
tjscalingfactor shrinkFactor(int width, int height, PixelSize bound) {
    tjscalingfactor best{1, 1};
    const PixelSize atLeast = PixelSize{width, height}.fittedWithin(bound);
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor factor = factors[i];
        // Factors that enlarge, such as 2/1, are passed over; starting from 1/1 means there is a
        // result even if no other factor qualifies.
        if (factor.num > factor.denom) continue;
        // For a 4000x3000 picture to be fitted to 600x450, 1/8 gives 500x375 and is refused, while
        // 1/4 gives 1000x750 and qualifies.
        if (TJSCALED(width, factor) < atLeast.width || TJSCALED(height, factor) < atLeast.height) continue;
        // Compares the fractions by cross-multiplying, without rounding: 1/4 beats 3/8 because 1 *
        // 8 is less than 3 * 4.
        if (factor.num * best.denom < best.num * factor.denom) best = factor;
    }
    return best;
}

}  // namespace

bool hasSignature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

Result<Image> decode(std::span<const std::uint8_t> bytes, PixelSize bound) {
    TurboHandle handle(tjInitDecompress());
    if (!handle) return commonError("cannot start the JPEG decoder");
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colourspace) != 0) {
        return turboError("cannot read the JPEG picture", handle.get());
    }
    const tjscalingfactor factor = shrinkFactor(width, height, bound);
    Image image(PixelSize{TJSCALED(width, factor), TJSCALED(height, factor)});
    if (image.empty()) return commonError("the JPEG picture has no pixels");
    // A nonzero result also covers warnings, such as data that ends early; what was decoded is
    // then kept, and only a fatal error fails the call.
    if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels(),
                      image.width(), static_cast<int>(image.stride()), image.height(), TJPF_BGRA, TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(handle.get()) == TJERR_FATAL) {
        return turboError("cannot decode the JPEG picture", handle.get());
    }
    return image;
}

Result<std::vector<std::uint8_t>> encode(const Image& image, int quality) {
    if (image.empty()) return commonError("cannot encode an empty picture as JPEG");
    TurboHandle handle(tjInitCompress());
    if (!handle) return commonError("cannot start the JPEG encoder");
    // Null makes TurboJPEG allocate the buffer itself, so it has to be released with tjFree, after
    // a failure as well as after the copy.
    unsigned char* output = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), image.pixels(), image.width(), static_cast<int>(image.stride()), image.height(),
                    TJPF_BGRA, &output, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT) != 0) {
        tjFree(output);
        return turboError("cannot encode the JPEG picture", handle.get());
    }
    std::vector<std::uint8_t> bytes(output, output + size);
    tjFree(output);
    return bytes;
}

}  // namespace orvane::platform::graphics::JpegCodec
