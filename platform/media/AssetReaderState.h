#pragma once
// The state an asset reader shares with its track output. Include from .cpp files only: it
// pulls in FFmpeg's headers.

#include "platform/media/AssetReader.h"
#include "platform/media/CompressedSample.h"

#include <atomic>
#include <mutex>

namespace orvane::platform::media {

struct AssetReader::State {
    explicit State(Asset readAsset) : asset(std::move(readAsset)) {}

    // The next sample of the attached output's track, or nothing when reading ended (the status
    // then says how).
    std::optional<SampleBuffer> nextSample();

    const Asset asset;
    std::atomic<Status> status{Status::unknown};
    // Set by cancelReading from any thread; read where the reading thread checks the status.
    std::atomic<bool> cancelled{false};

    // Touched only by the reading thread (and by cancel, which only sets the flags above),
    // except `error`, guarded by errorMutex.
    AvInput input;
    AvPacket packet;
    TimeRange range = TimeRange::everything();
    int streamIndex = -1;
    std::shared_ptr<const CodecSetup> codec;
    bool outputAttached = false;
    // The range's end in the stream's time base; unbounded for an infinite range.
    std::int64_t endTicks = INT64_MAX;

    mutable std::mutex errorMutex;
    std::optional<Error> error;

    void fail(Error failure);
};

}  // namespace orvane::platform::media
