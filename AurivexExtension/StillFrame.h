#pragma once
// Every picture the extension puts on a surface goes through a display layer, so a still is
// shown as a one-frame video sample that its caller marks display-immediately. Two ways to
// get one: from a picture (the cached snapshot that seeds a new renderer, the preserved
// desktop picture) and from a video file (its first sample, still compressed, for the layer
// to decode).
//
// Neither holds any state: both may run on any thread.

#include "platform/graphics/Image.h"
#include "platform/media/SampleBuffer.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace orvane::ext {

// The whole picture as one uncompressed frame (a copy of its pixels, so the caller may change
// or drop its picture afterwards): presentation time zero, decode time and duration invalid.
// None for a picture without pixels. Not marked display-immediately.
std::optional<platform::media::SampleBuffer> makeStillSampleBuffer(const platform::graphics::Image& image);
// The same over a picture that nobody can change any more: the frame shares its pixels, which
// spares a new surface's still a copy of several megabytes on the way to its reply.
std::optional<platform::media::SampleBuffer> makeStillSampleBuffer(std::shared_ptr<const platform::graphics::Image> image);

// The first sample of the file's first video track as the file stores it; none when the file
// cannot be read or has no video track. Blocks while the file's tracks are read.
std::optional<platform::media::SampleBuffer> decodeFirstSampleBuffer(const std::filesystem::path& url);

}  // namespace orvane::ext
