#include "platform/graphics/PngCodec.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "common/PromptThread.h"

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
    // libpng writes every pixel of every row.
    Image image = Image::uninitialized(PixelSize{static_cast<int>(png.width), static_cast<int>(png.height)});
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

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The "up" filter: each byte less the one above it (nothing above the first row). For
// photographs and flat pictures alike it compresses about as well as choosing a filter per row,
// at a fraction of the cost.
constexpr std::uint8_t kUpFilter = 2;
// zlib's header for a 32 KiB window at its fastest level.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
// Rows are filtered into pieces of about this size before they are compressed.
constexpr std::size_t kPieceBytes = 64 * 1024;
// A band of fewer pixels than this costs about what a thread of its own costs.
constexpr std::int64_t kBandPixels = std::int64_t{1} << 18;
constexpr int kMostBands = 4;

bool isOpaque(const Image& image) {
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        // Eight pixels at a time: the alpha bytes of all of them are 255 exactly when the
        // alpha lanes of the words' conjunction are.
        static const std::uint64_t alphas = [] {
            const std::uint8_t lanes[8] = {0, 0, 0, 255, 0, 0, 0, 255};
            std::uint64_t word;
            std::memcpy(&word, lanes, sizeof word);
            return word;
        }();
        std::uint64_t all = alphas;
        int x = 0;
        for (; x + 8 <= image.width(); x += 8) {
            std::uint64_t words[4];
            std::memcpy(words, row + static_cast<std::size_t>(x) * Image::bytesPerPixel, sizeof words);
            all &= words[0] & words[1] & words[2] & words[3];
        }
        if ((all & alphas) != alphas) return false;
        for (; x < image.width(); ++x) {
            if (row[x * Image::bytesPerPixel + 3] != 255) return false;
        }
    }
    return true;
}

void putBigEndian(std::vector<std::uint8_t>& into, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) into.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putChunk(std::vector<std::uint8_t>& into, const char (&type)[5], std::span<const std::uint8_t> data) {
    putBigEndian(into, static_cast<std::uint32_t>(data.size()));
    const auto* name = reinterpret_cast<const std::uint8_t*>(type);
    into.insert(into.end(), name, name + 4);
    into.insert(into.end(), data.begin(), data.end());
    uLong crc = crc32(0L, name, 4);
    // Without bytes (and so perhaps without a pointer) zlib would hand back its initial value.
    if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
    putBigEndian(into, static_cast<std::uint32_t>(crc));
}

// One band of rows, filtered and compressed into a raw deflate stream of its own: flushed to a
// byte boundary and left open, so that the next band's stream carries on from it, or, for the
// last band, finished. `checksum` is the Adler-32 of the filtered bytes, `length` their count.
struct Band {
    int first = 0;
    int end = 0;
    std::vector<std::uint8_t> deflated;
    uLong checksum = 0;
    std::size_t length = 0;
};

Result<void> compress(const Image& image, int channels, bool last, Band& band) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels);
    const std::size_t rows = static_cast<std::size_t>(band.end - band.first);
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return commonError("cannot start the PNG compressor");
    struct End {
        z_stream& stream;
        ~End() { deflateEnd(&stream); }
    } end{stream};
    band.length = rows * (rowBytes + 1);
    band.deflated.resize(deflateBound(&stream, static_cast<uLong>(band.length)) + 16);
    stream.next_out = band.deflated.data();
    stream.avail_out = static_cast<uInt>(band.deflated.size());
    band.checksum = adler32(0L, Z_NULL, 0);

    // The row above, in the file's channel order; zero above the first row.
    std::vector<std::uint8_t> above(rowBytes, 0), current(rowBytes);
    const auto convert = [&](int y, std::uint8_t* into) {
        const std::uint8_t* pixel = image.row(y);
        for (int x = 0; x < image.width(); ++x, pixel += Image::bytesPerPixel, into += channels) {
            into[0] = pixel[2];
            into[1] = pixel[1];
            into[2] = pixel[0];
            if (channels == 4) into[3] = pixel[3];
        }
    };
    if (band.first > 0) convert(band.first - 1, above.data());

    const std::size_t rowsPerPiece = std::max<std::size_t>(1, kPieceBytes / (rowBytes + 1));
    std::vector<std::uint8_t> piece(rowsPerPiece * (rowBytes + 1));
    for (int y = band.first; y < band.end;) {
        std::uint8_t* at = piece.data();
        const int pieceEnd = std::min(band.end, y + static_cast<int>(rowsPerPiece));
        for (; y < pieceEnd; ++y) {
            convert(y, current.data());
            *at++ = kUpFilter;
            for (std::size_t i = 0; i < rowBytes; ++i) at[i] = static_cast<std::uint8_t>(current[i] - above[i]);
            at += rowBytes;
            above.swap(current);
        }
        const auto filled = static_cast<std::size_t>(at - piece.data());
        band.checksum = adler32_z(band.checksum, piece.data(), filled);
        stream.next_in = piece.data();
        stream.avail_in = static_cast<uInt>(filled);
        const bool final = y == band.end;
        const int flush = final ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        const int status = deflate(&stream, flush);
        // The output has room for the whole band, so one call takes each piece in.
        if (stream.avail_in != 0 || (flush == Z_FINISH ? status != Z_STREAM_END : status != Z_OK))
            return commonError("cannot compress the PNG picture");
    }
    band.deflated.resize(band.deflated.size() - stream.avail_out);
    return {};
}

}  // namespace

int bandsFor(PixelSize size) {
    const std::int64_t byPixels = std::int64_t{size.width} * size.height / kBandPixels;
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::clamp<std::int64_t>(byPixels, 1, std::max(1, std::min({kMostBands, processors, size.height}))));
}

Result<std::vector<std::uint8_t>> encode(const Image& image) { return encode(image, bandsFor(image.size())); }

Result<std::vector<std::uint8_t>> encode(const Image& image, int bands) {
    if (image.empty()) return commonError("cannot encode an empty picture as PNG");
    bands = std::clamp(bands, 1, image.height());
    // An opaque picture (every desktop picture is one) needs no alpha channel: a quarter less to
    // filter and compress, and it reads back with alpha 255 all the same.
    const bool opaque = isOpaque(image);
    const int channels = opaque ? 3 : 4;

    // Display-sized pictures are written on the way to a wallpaper change, so speed counts more
    // than size: the bands of rows are compressed side by side, each on its own, at zlib's
    // fastest level, and joined into the one stream of the file.
    std::vector<Band> parts(static_cast<std::size_t>(bands));
    for (int i = 0; i < bands; ++i) {
        parts[static_cast<std::size_t>(i)].first = static_cast<int>(std::int64_t{image.height()} * i / bands);
        parts[static_cast<std::size_t>(i)].end = static_cast<int>(std::int64_t{image.height()} * (i + 1) / bands);
    }
    auto made = sideBySide(bands, [&](int i) {
        return compress(image, channels, i == bands - 1, parts[static_cast<std::size_t>(i)]);
    });
    if (!made) return made.error();

    uLong checksum = parts.front().checksum;
    for (std::size_t i = 1; i < parts.size(); ++i)
        checksum = adler32_combine(checksum, parts[i].checksum, static_cast<z_off_t>(parts[i].length));

    std::size_t total = sizeof kSignature + 25 + 12 + sizeof kZlibHeader + 4;
    for (const Band& part : parts) total += part.deflated.size() + 12;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(total);
    bytes.insert(bytes.end(), std::begin(kSignature), std::end(kSignature));
    std::vector<std::uint8_t> header;
    putBigEndian(header, static_cast<std::uint32_t>(image.width()));
    putBigEndian(header, static_cast<std::uint32_t>(image.height()));
    // 8 bits a channel, RGB or RGBA, deflate, adaptive filtering, no interlacing.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(opaque ? 2 : 6), 0, 0, 0});
    putChunk(bytes, "IHDR", header);
    // One data chunk per band: the first opens with the zlib header, the last closes with the
    // checksum of the whole stream.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::vector<std::uint8_t>& data = parts[i].deflated;
        if (i == 0) data.insert(data.begin(), std::begin(kZlibHeader), std::end(kZlibHeader));
        if (i + 1 == parts.size()) putBigEndian(data, static_cast<std::uint32_t>(checksum));
        putChunk(bytes, "IDAT", data);
    }
    putChunk(bytes, "IEND", {});
    return bytes;
}

}  // namespace orvane::platform::graphics::PngCodec
