#include "platform/graphics/BmpCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "common/FileDescriptor.h"

namespace orvane::platform::graphics::BmpCodec {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kUncompressed = 0;

std::uint16_t readLE16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t readLE32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Each byte is widened before its shift: a plain byte promotes to int, and 128 or more shifted
    // left by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void writeLE16(std::span<std::uint8_t> buffer, std::size_t offset, std::uint16_t value) {
    buffer[offset] = static_cast<std::uint8_t>(value);
    buffer[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// What a colour channel looks like over black.
std::uint8_t overBlack(std::uint8_t channel, std::uint8_t alpha) {
    // Adding 127 rounds to the nearest value: channel 200 at alpha 128 gives 25727 / 255 = 100.
    return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
}

Error malformed(const std::string& why) { return commonError("not a readable BMP file: " + why); }

}  // namespace

bool hasSignature(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

// Adding 3 and clearing the low two bits rounds up: 5 pixels take 15 bytes, and 18 is cut to 16.
std::size_t rowStride24(int width) { return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3); }

void bmpWriteLE32(std::span<std::uint8_t> buffer, std::size_t offset, std::uint32_t value) {
    buffer[offset] = static_cast<std::uint8_t>(value);
    buffer[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    buffer[offset + 2] = static_cast<std::uint8_t>(value >> 16);
    buffer[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

Result<std::vector<std::uint8_t>> encode(const Image& image) {
    if (image.empty()) return commonError("cannot write an empty picture as a BMP file");
    const std::size_t stride = rowStride24(image.width());
    const std::uint64_t imageSize = static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(image.height());
    // The header is taken off the limit because the size stored at offset 2 counts headers and
    // pixels together.
    if (imageSize > UINT32_MAX - kHeaderSize)
        return commonError("a " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                           " picture is too large for a BMP file");

    // Zero filling supplies the row padding and the header fields that are not written below.
    std::vector<std::uint8_t> file(kHeaderSize + static_cast<std::size_t>(imageSize), 0);
    const std::span<std::uint8_t> bytes(file);
    bytes[0] = 'B';
    bytes[1] = 'M';
    bmpWriteLE32(bytes, 2, static_cast<std::uint32_t>(file.size()));
    bmpWriteLE32(bytes, 10, static_cast<std::uint32_t>(kHeaderSize));
    bmpWriteLE32(bytes, 14, kInfoHeaderSize);
    bmpWriteLE32(bytes, 18, static_cast<std::uint32_t>(image.width()));
    // A negative height says the rows are stored top first.
    bmpWriteLE32(bytes, 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(image.height())));
    writeLE16(bytes, 26, 1);
    writeLE16(bytes, 28, 24);
    bmpWriteLE32(bytes, 30, kUncompressed);
    bmpWriteLE32(bytes, 34, static_cast<std::uint32_t>(imageSize));

    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* source = image.row(y);
        std::uint8_t* target = file.data() + kHeaderSize + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < image.width(); ++x, source += Image::bytesPerPixel, target += 3) {
            const std::uint8_t alpha = source[3];
            if (alpha == 255) {
                target[0] = source[0];
                target[1] = source[1];
                target[2] = source[2];
            } else {
                target[0] = overBlack(source[0], alpha);
                target[1] = overBlack(source[1], alpha);
                target[2] = overBlack(source[2], alpha);
            }
        }
    }
    return file;
}

namespace {

// Where a file's pixels are and how they are stored, once its headers have been checked
// against the file's length.
struct Layout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topFirst = false;
    std::uint64_t bytesPerPixel = 0;
    std::uint64_t stride = 0;
    std::uint64_t pixelOffset = 0;
};

// `head` holds the file's first bytes, the 54 bytes of its headers at least when the file has
// them; `fileSize` is the length of the whole file.
Result<Layout> readLayout(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    if (!hasSignature(head)) return malformed("no BM signature");
    if (head.size() < kFileHeaderSize + kInfoHeaderSize) return malformed("the headers are cut off");
    const std::uint32_t pixelOffset = readLE32(head, 10);
    const std::uint32_t infoSize = readLE32(head, 14);
    // Smaller headers are the old OS/2 layout; larger ones (V4, V5) extend the 40-byte one.
    if (infoSize < kInfoHeaderSize) return malformed("info header of " + std::to_string(infoSize) + " bytes");
    if (kFileHeaderSize + infoSize > fileSize) return malformed("the info header is cut off");

    const auto width = static_cast<std::int32_t>(readLE32(head, 18));
    const auto storedHeight = static_cast<std::int32_t>(readLE32(head, 22));
    const std::uint16_t planes = readLE16(head, 26);
    const std::uint16_t bitsPerPixel = readLE16(head, 28);
    const std::uint32_t compression = readLE32(head, 30);
    if (width <= 0 || storedHeight == 0 || storedHeight == INT32_MIN)
        return malformed("size " + std::to_string(width) + "x" + std::to_string(storedHeight));
    if (planes != 1) return malformed(std::to_string(planes) + " planes");
    if (compression != kUncompressed) return malformed("compression " + std::to_string(compression) + " is not read");
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return malformed(std::to_string(bitsPerPixel) + " bits per pixel are not read");

    Layout layout;
    layout.width = width;
    layout.topFirst = storedHeight < 0;
    layout.height = layout.topFirst ? -storedHeight : storedHeight;
    layout.bytesPerPixel = bitsPerPixel / 8;
    layout.pixelOffset = pixelOffset;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * layout.bytesPerPixel;
    layout.stride = (rowBytes + 3) & ~std::uint64_t{3};
    if (pixelOffset < kFileHeaderSize + infoSize) return malformed("the pixels overlap the headers");
    // The last row's padding may be left off; its pixels may not. Divided rather than
    // multiplied out, since a lying header's sizes overflow any product.
    const std::uint64_t available = pixelOffset <= fileSize ? fileSize - pixelOffset : 0;
    if (rowBytes > available || static_cast<std::uint64_t>(layout.height - 1) > (available - rowBytes) / layout.stride)
        return malformed(std::to_string(width) + "x" + std::to_string(layout.height) + " pixels at offset " +
                         std::to_string(pixelOffset) + " do not fit in " + std::to_string(fileSize) + " bytes");
    return layout;
}

// Fills the picture's rows from `count` stored rows starting at stored row `first`; `rows`
// holds them from their first byte, the last one perhaps without its padding.
void convertRows(const Layout& layout, const std::uint8_t* rows, std::int32_t first, std::int32_t count, Image& image) {
    for (std::int32_t storedRow = first; storedRow < first + count; ++storedRow) {
        const std::int32_t y = layout.topFirst ? storedRow : layout.height - 1 - storedRow;
        const std::uint8_t* source = rows + static_cast<std::uint64_t>(storedRow - first) * layout.stride;
        std::uint8_t* target = image.row(y);
        // Four bytes are moved at a time, the fourth overwritten with full alpha; the row's last
        // pixel may end the file, so it is moved byte by byte.
        for (std::int32_t x = 0; x + 1 < layout.width; ++x, source += layout.bytesPerPixel, target += Image::bytesPerPixel) {
            std::uint32_t pixel;
            std::memcpy(&pixel, source, sizeof pixel);
            pixel = std::bit_cast<std::uint32_t>(std::array<std::uint8_t, 4>{0, 0, 0, 255}) | pixel;
            std::memcpy(target, &pixel, sizeof pixel);
        }
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
        target[3] = 255;
    }
}

// Reads up to `length` bytes at `offset`, fewer only at the end of the file.
Result<std::size_t> readAt(int fd, std::uint8_t* into, std::size_t length, std::uint64_t offset,
                           const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return commonError("could not read " + path.string() + ": " + std::strerror(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

Result<Image> decode(std::span<const std::uint8_t> bytes) {
    auto layout = readLayout(bytes, bytes.size());
    if (!layout) return layout.error();
    Image image = Image::uninitialized(PixelSize{layout->width, layout->height});
    convertRows(*layout, bytes.data() + layout->pixelOffset, 0, layout->height, image);
    return image;
}

Result<Image> readFile(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return commonError("could not open " + path.string() + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return commonError("could not read " + path.string() + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return malformed(path.string() + " is not a plain file");
    // A size taken once: a file that shrinks under the reader is refused below, never read past.
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);

    // The rows pass through a slice that stays in the processor's cache on their way into the
    // picture; the slice is kept for the thread's next file.
    constexpr std::size_t kSliceBytes = 256 * 1024;
    thread_local std::vector<std::uint8_t> slice;
    if (slice.size() < kSliceBytes) slice.resize(kSliceBytes);

    const std::size_t headLength = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kHeaderSize));
    auto head = readAt(file.get(), slice.data(), headLength, 0, path);
    if (!head) return head.error();
    auto layout = readLayout(std::span<const std::uint8_t>(slice.data(), *head), fileSize);
    if (!layout) return layout.error();

    Image image = Image::uninitialized(PixelSize{layout->width, layout->height});
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(layout->width) * layout->bytesPerPixel;
    if (slice.size() < layout->stride) slice.resize(static_cast<std::size_t>(layout->stride));
    const auto rowsPerSlice = static_cast<std::int32_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(layout->height), std::max<std::uint64_t>(1, slice.size() / layout->stride)));
    for (std::int32_t first = 0; first < layout->height; first += rowsPerSlice) {
        const std::int32_t count = std::min(rowsPerSlice, layout->height - first);
        // The last row needs its pixels only, not its padding.
        const std::uint64_t wanted = static_cast<std::uint64_t>(count - 1) * layout->stride + rowBytes;
        const std::uint64_t offset = layout->pixelOffset + static_cast<std::uint64_t>(first) * layout->stride;
        auto got = readAt(file.get(), slice.data(), static_cast<std::size_t>(wanted), offset, path);
        if (!got) return got.error();
        if (*got < wanted) return malformed(path.string() + " ended while its pixels were read");
        convertRows(*layout, slice.data(), first, count, image);
    }
    return image;
}

}  // namespace orvane::platform::graphics::BmpCodec
