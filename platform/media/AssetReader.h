#pragma once
// Reads the compressed samples of an asset's video track, in decode order, within a time range.
// The reader opens the file on its own when it is made; samples come out of the track output
// attached to it (AssetReaderTrackOutput), unchanged: nothing is decoded here.
//
// Reading starts at the last key frame at or before the range's start (so that the first
// sample decodes) and ends with the last sample that decodes before the range's end; a range
// with an infinite duration reads to the end of the track.
//
// Threads: a reader and its output are used from one thread (or one serial queue) at a time,
// except cancelReading() and status(), which may come from anywhere.

#include "common/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/TimeRange.h"

#include <memory>
#include <optional>

namespace orvane::platform::media {

class AssetReaderTrackOutput;

class AssetReader {
public:
    enum class Status { unknown, reading, completed, failed, cancelled };

    // Fails when the asset's file cannot be opened for reading.
    static Result<std::shared_ptr<AssetReader>> create(const Asset& asset);

    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    const Asset& asset() const;

    // Before startReading() only; later calls are ignored. The whole track by default.
    void setTimeRange(const TimeRange& range);
    TimeRange timeRange() const;

    // True for an output of one of this asset's tracks that is not attached yet, before the
    // reader starts.
    bool canAddOutput(const AssetReaderTrackOutput& output) const;
    // One output per reader; outputs that canAddOutput refuses are ignored.
    void addOutput(const std::shared_ptr<AssetReaderTrackOutput>& output);

    // False (and the status failed, with an error) when reading cannot start: no output, a
    // second start, a cancelled reader, or a file that no longer opens.
    bool startReading();
    // Stops for good; the output yields nothing more. Any thread.
    void cancelReading();

    // `completed` once the output has handed out its last sample.
    Status status() const;
    // Set when the status is failed.
    std::optional<Error> error() const;

    struct State;

private:
    explicit AssetReader(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
    friend class AssetReaderTrackOutput;
};

}  // namespace orvane::platform::media
