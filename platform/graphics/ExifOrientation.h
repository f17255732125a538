#pragma once
// The orientation tag of EXIF metadata, as JPEG (APP1 "Exif") and PNG (eXIf chunk) files carry it.

#include "platform/graphics/ImageOrientation.h"

#include <cstdint>
#include <optional>
#include <span>

namespace orvane::platform::graphics::ExifOrientation {

// Reads the orientation from a TIFF-structured EXIF block ("II*\0" or "MM\0*" first); none when
// the block is damaged or has no valid orientation tag.
std::optional<ImageOrientation> fromTiff(std::span<const std::uint8_t> tiff);

// Finds the EXIF segment among a JPEG file's markers before the image data.
std::optional<ImageOrientation> fromJpeg(std::span<const std::uint8_t> jpeg);

// Finds the eXIf chunk among a PNG file's chunks before the image data.
std::optional<ImageOrientation> fromPng(std::span<const std::uint8_t> png);

}  // namespace orvane::platform::graphics::ExifOrientation
