#pragma once
// Helpers of the playback tests: every sample of a clip's first video track, and the frame
// number a decoded frame shows.

#include "platform/media/SampleBuffer.h"
#include "platform/media/VideoFrame.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::test {

// In decode order, as an asset reader over the whole track gives them.
std::vector<platform::media::SampleBuffer> readAllSamples(const std::filesystem::path& clip);

// The same samples shifted by `offset`, as a looping feed enqueues a later pass.
std::vector<platform::media::SampleBuffer> shifted(const std::vector<platform::media::SampleBuffer>& samples,
                                                   platform::media::MediaTime offset);

// The number the frame's pattern shows; none for no frame or no pattern.
std::optional<int> frameNumberOf(const std::shared_ptr<const platform::media::VideoFrame>& frame);

}  // namespace orvane::test
