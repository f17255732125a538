#pragma once
// Decodes the frames of one stream of a file in presentation order, for the .cpp files that turn
// files into pictures. Include it from .cpp files only: it pulls in FFmpeg's headers.

#include "platform/media/AvHandles.h"

namespace orvane::platform::media {

class AvFrameDecoder {
public:
    // The given stream of the file, or with -1 its best stream of that kind (a player's pick).
    static Result<AvFrameDecoder> open(const std::filesystem::path& path, AVMediaType kind, int streamIndex = -1);
    // The same over a file already opened; `threads` as openAvDecoder takes them.
    static Result<AvFrameDecoder> open(AvInput input, const std::filesystem::path& path, AVMediaType kind, int streamIndex,
                                       int threads = 0);

    AVFormatContext& input() const { return *input_; }
    const AVStream& stream() const { return *input_->streams[streamIndex_]; }

    // Moves to the last key frame at or before the timestamp (in the stream's time base).
    Result<void> seek(std::int64_t timestamp);

    // The next decoded frame; null after the last one.
    Result<AvFrame> nextFrame();

private:
    AvFrameDecoder(AvInput input, AvCodec codec, int streamIndex);

    AvInput input_;
    AvCodec codec_;
    AvPacket packet_;
    int streamIndex_;
    bool draining_ = false;
};

}  // namespace orvane::platform::media
