/*
 * Passes each request for a sample to the state of the reader that AssetReader::addOutput
 * attached.
 */
#include "platform/media/AssetReaderTrackOutput.h"

#include "platform/media/AssetReaderState.h"

namespace orvane::platform::media {

std::shared_ptr<AssetReaderTrackOutput> AssetReaderTrackOutput::create(const VideoTrack& track) {
    return std::shared_ptr<AssetReaderTrackOutput>(new AssetReaderTrackOutput(track));
}

AssetReaderTrackOutput::AssetReaderTrackOutput(VideoTrack track) : track_(std::move(track)) {}
AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;

const VideoTrack& AssetReaderTrackOutput::track() const { return track_; }

std::optional<SampleBuffer> AssetReaderTrackOutput::copyNextSampleBuffer() {
    // Holding the locked pointer keeps the state alive during the read; it is null before
    // attachment and after the reader is gone.
    auto reader = reader_.lock();
    if (!reader) return std::nullopt;
    return reader->nextSample();
}

}  // namespace orvane::platform::media
