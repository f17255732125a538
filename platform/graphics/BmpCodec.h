#pragma once
// Windows bitmap (BMP) files to and from BGRA pictures. The format is small and fixed, so the
// codec is our own: the writer makes one layout only (uncompressed 24-bit, rows top first, the
// 40-byte info header), the reader takes the uncompressed 24- and 32-bit files that other
// programs write as well, in either row order.
//
// The reader trusts nothing in the headers: every size and offset is checked against the bytes
// actually there before a pixel is read, so a truncated file or one whose header claims more
// than it holds is refused, never read past its end.

#include "common/Result.h"
#include "platform/graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace orvane::platform::graphics::BmpCodec {

// The file header (14 bytes) and the info header (40 bytes) that the writer puts before the rows.
inline constexpr std::size_t kHeaderSize = 54;

bool hasSignature(std::span<const std::uint8_t> bytes);

// Bytes per stored row of a 24-bit picture `width` pixels wide: three per pixel, padded up to
// a multiple of four.
std::size_t rowStride24(int width);

// Stores the value's four bytes at `offset`, low byte first; the buffer must hold them.
void bmpWriteLE32(std::span<std::uint8_t> buffer, std::size_t offset, std::uint32_t value);

// A 24-bit file has no alpha: a translucent pixel is stored as it looks over black. Fails for
// an empty picture and for one whose file would not fit the format's 32-bit sizes.
Result<std::vector<std::uint8_t>> encode(const Image& image);

// The picture of a BMP file, opaque. Refuses compressed, paletted and 16-bit files and
// anything malformed.
Result<Image> decode(std::span<const std::uint8_t> bytes);

// The same for a file on disk, read a slice of rows at a time straight into the picture rather
// than whole into memory first: the file's bytes are never held at once, and a new surface's
// still is on screen sooner. Refuses what decode refuses, and a file that ends before the
// length it had when it was opened.
Result<Image> readFile(const std::filesystem::path& path);

}  // namespace orvane::platform::graphics::BmpCodec
