/*
 * Supplies a single sample buffer for a still picture, either by wrapping an image already in
 * memory or by reading the first sample of a video file. Both ways return nothing when there is no
 * usable input.
 */
#include "AurivexExtension/StillFrame.h"

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetReaderTrackOutput.h"

#include <memory>

namespace orvane::ext {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

// Tests for emptiness before copying the image into shared ownership; callers that already share
// theirs use the other overload and avoid the copy.
std::optional<SampleBuffer> makeStillSampleBuffer(const platform::graphics::Image& image) {
    if (image.empty()) return std::nullopt;
    return makeStillSampleBuffer(std::make_shared<const platform::graphics::Image>(image));
}

std::optional<SampleBuffer> makeStillSampleBuffer(std::shared_ptr<const platform::graphics::Image> image) {
    if (!image || image->empty()) return std::nullopt;
    // The sample is stamped at time zero and has no duration or decode time of its own.
    return SampleBuffer::makeImageSample(std::move(image), {.duration = MediaTime::invalid(),
                                                            .presentationTime = MediaTime::zero(),
                                                            .decodeTime = MediaTime::invalid()});
}

std::optional<SampleBuffer> decodeFirstSampleBuffer(const std::filesystem::path& url) {
    const auto asset = platform::media::Asset::open(url);
    const auto tracks = asset.videoTracks();
    if (!tracks || tracks->empty()) return std::nullopt;
    auto reader = platform::media::AssetReader::create(asset);
    if (!reader) return std::nullopt;
    auto output = platform::media::AssetReaderTrackOutput::create(tracks->front());
    // Lets the output hand over its own sample data without a copy. This is set before reading
    // starts, since an output's settings are fixed from then on.
    output->setAlwaysCopiesSampleData(false);
    (*reader)->addOutput(output);
    if (!(*reader)->startReading()) return std::nullopt;
    return output->copyNextSampleBuffer();
}

}  // namespace orvane::ext
