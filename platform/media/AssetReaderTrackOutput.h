#pragma once
// The samples of one track, as its asset reader reads them. Made without output settings: the
// samples keep the file's compressed form, for a sample renderer to decode.

#include "platform/media/AssetReader.h"
#include "platform/media/SampleBuffer.h"
#include "platform/media/VideoTrack.h"

#include <memory>
#include <optional>

namespace orvane::platform::media {



class AssetReaderTrackOutput {
public:
    static std::shared_ptr<AssetReaderTrackOutput> create(const VideoTrack& track);

    ~AssetReaderTrackOutput();
    AssetReaderTrackOutput(const AssetReaderTrackOutput&) = delete;
    AssetReaderTrackOutput& operator=(const AssetReaderTrackOutput&) = delete;

    const VideoTrack& track() const;

    // Samples are never copied here, whatever this says: payloads are shared and immutable, so
    // sharing is always safe. Kept so callers can state what they rely on.
    void setAlwaysCopiesSampleData(bool copies) { alwaysCopiesSampleData_ = copies; }
    bool alwaysCopiesSampleData() const { return alwaysCopiesSampleData_; }

    // The next sample in decode order; nothing once the reader is exhausted, cancelled, failed
    // or not started (the reader's status tells which). A sample that cannot be read fails the
    // reader with an error.
    std::optional<SampleBuffer> copyNextSampleBuffer();

    struct State;

private:
    explicit AssetReaderTrackOutput(VideoTrack track);
    friend class AssetReader;

    VideoTrack track_;
    bool alwaysCopiesSampleData_ = true;
    // The reader this output is attached to; set by AssetReader::addOutput.
    std::weak_ptr<AssetReader::State> reader_;
};

}  // namespace orvane::platform::media
