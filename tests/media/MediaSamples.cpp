/*
 * Reads a clip into sample buffers, moves such samples in time, and tells which numbered frame a
 * decoded picture is. Reading goes through the real asset reader, so the samples carry the timing
 * playback would see. Failures to open or start reading are thrown, since gtest's ASSERT macros
 * cannot be used in functions that return a value.
 */
#include "tests/media/MediaSamples.h"

#include "platform/media/AssetReader.h"
#include "platform/media/AssetReaderTrackOutput.h"
#include "tests/fixtures/FramePattern.h"

#include <stdexcept>

namespace orvane::test {

using namespace platform::media;

std::vector<SampleBuffer> readAllSamples(const std::filesystem::path& clip) {
    const Asset asset = Asset::open(clip);
    auto tracks = asset.videoTracks();
    if (!tracks || tracks->empty()) throw std::runtime_error("no video track in " + clip.string());
    auto reader = AssetReader::create(asset);
    if (!reader) throw std::runtime_error(reader.error().message);
    auto output = AssetReaderTrackOutput::create(tracks->front());
    (*reader)->addOutput(output);
    if (!(*reader)->startReading()) throw std::runtime_error("cannot read " + clip.string());
    std::vector<SampleBuffer> samples;
    while (auto sample = output->copyNextSampleBuffer()) samples.push_back(std::move(*sample));
    return samples;
}

std::vector<SampleBuffer> shifted(const std::vector<SampleBuffer>& samples, MediaTime offset) {
    std::vector<SampleBuffer> moved;
    for (const auto& sample : samples) {
        SampleTiming timing = sample.timing();
        timing.presentationTime += offset;
        // Both times move by the same offset, which keeps the distance between decoding and
        // presentation. Samples without a decode time stay that way.
        if (timing.decodeTime.isValid()) timing.decodeTime += offset;
        moved.push_back(sample.copyWithNewTiming(timing));
    }
    return moved;
}

std::optional<int> frameNumberOf(const std::shared_ptr<const VideoFrame>& frame) {
    if (!frame) return std::nullopt;
    // The image has the frame's own size, so the pattern is drawn one to one and not resampled
    // before its number is read.
    platform::graphics::Image image(frame->size());
    VideoFrameScaler scaler;
    auto drawn = scaler.draw(*frame, {0, 0, image.width(), image.height()}, {image.pixels(), image.stride(), image.size()});
    if (!drawn) return std::nullopt;
    return FramePattern::readFrameNumber(image);
}

}  // namespace orvane::test
