/*
 * Walks a JPEG's segments or a PNG's chunks until it meets the EXIF block, then hands that block
 * to fromTiff, which searches its first directory for the orientation entry. Lengths found in the
 * data are compared with the bytes left before anything they cover is read. Damage, a missing tag
 * and an invalid value all give the same empty result.
 */
#include "platform/graphics/ExifOrientation.h"

#include <cstring>

namespace orvane::platform::graphics::ExifOrientation {
namespace {

constexpr std::uint16_t orientationTag = 0x0112;
constexpr std::uint16_t shortType = 3;

struct TiffReader {
    std::span<const std::uint8_t> bytes;
    bool littleEndian;

    // Subtracts rather than adding offset and length, so a huge length cannot wrap round and pass.
    // With 20 bytes, has(10, 12) is false because only 10 remain.
    bool has(std::size_t offset, std::size_t length) const {
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }
    // Neither this nor u32 checks the range; the caller must have done so, by has() or by the size
    // test on the header.
    std::uint16_t u16(std::size_t offset) const {
        return littleEndian ? static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8)
                            : static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
    }
    std::uint32_t u32(std::size_t offset) const {
        return littleEndian ? static_cast<std::uint32_t>(u16(offset)) | static_cast<std::uint32_t>(u16(offset + 2)) << 16
                            : static_cast<std::uint32_t>(u16(offset)) << 16 | u16(offset + 2);
    }
};

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::optional<ImageOrientation> fromTiff(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    TiffReader reader{tiff, false};
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        reader.littleEndian = true;
    } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
        return std::nullopt;
    }
    if (reader.u16(2) != 42) return std::nullopt;
    // The orientation lives in the first directory (the main picture's); later ones describe
    // the embedded thumbnail.
    const std::size_t directory = reader.u32(4);
    if (!reader.has(directory, 2)) return std::nullopt;
    const std::size_t count = reader.u16(directory);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 0 is at 10
        // and entry 1 at 22.
        const std::size_t entry = directory + 2 + i * 12;
        if (!reader.has(entry, 12)) return std::nullopt;
        if (reader.u16(entry) != orientationTag) continue;
        if (reader.u16(entry + 2) != shortType || reader.u32(entry + 4) < 1) return std::nullopt;
        // A short fills the first two bytes of the four-byte value field in either byte order, so
        // reading it as u32 would give a wrong number for big-endian data.
        return Orientation::fromExifValue(reader.u16(entry + 8));
    }
    return std::nullopt;
}

std::optional<ImageOrientation> fromJpeg(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::size_t position = 2;
    while (position + 4 <= jpeg.size()) {
        if (jpeg[position] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[position + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++position;
            continue;
        }
        // Start of scan or end of image: no metadata segment follows that matters.
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(jpeg[position + 2]) << 8 | jpeg[position + 3];
        // The stored length counts its own two bytes but not the marker: a length of 16 means 14
        // payload bytes and a step of 18.
        if (length < 2 || position + 2 + length > jpeg.size()) return std::nullopt;
        const std::uint8_t* payload = jpeg.data() + position + 4;
        const std::size_t payloadLength = length - 2;
        // APP1 segments can carry other metadata such as XMP, so the name decides. The size test
        // comes first to keep memcmp inside the payload.
        if (marker == 0xE1 && payloadLength > 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
            return fromTiff({payload + 6, payloadLength - 6});
        }
        position += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageOrientation> fromPng(std::span<const std::uint8_t> png) {
    constexpr std::size_t signatureLength = 8;
    std::size_t position = signatureLength;
    while (position + 12 <= png.size()) {
        const std::size_t length = bigEndian32(png.data() + position);
        const std::uint8_t* type = png.data() + position + 4;
        // The 12 bytes are the length, type and checksum around the data; the loop condition keeps
        // this subtraction from going below zero. A 13-byte chunk at 8 puts the next one at 33.
        if (length > png.size() - position - 12) return std::nullopt;
        if (std::memcmp(type, "eXIf", 4) == 0) return fromTiff({type + 4, length});
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return std::nullopt;
        position += 12 + length;
    }
    return std::nullopt;
}

}  // namespace orvane::platform::graphics::ExifOrientation
