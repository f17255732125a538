#pragma once
// Ownership of FFmpeg objects and FFmpeg's error text, for the .cpp files of the stand-ins that
// decode or encode with FFmpeg. Include it from .cpp files only: it pulls in FFmpeg's headers.

#include "common/Result.h"
#include "platform/graphics/PixelSize.h"

#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace orvane::platform::media {

struct AvInputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct AvOutputCloser {
    void operator()(AVFormatContext* context) const;
};
// Frees the decoder with what LargePageFrames attached to it.
struct AvCodecFreer {
    void operator()(AVCodecContext* context) const;
};
struct AvFrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvPacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using AvInput = std::unique_ptr<AVFormatContext, AvInputCloser>;
// An output context whose file (if opened) is closed with it; the trailer is the caller's.
using AvOutput = std::unique_ptr<AVFormatContext, AvOutputCloser>;
using AvCodec = std::unique_ptr<AVCodecContext, AvCodecFreer>;
using AvFrame = std::unique_ptr<AVFrame, AvFrameFreer>;
using AvPacket = std::unique_ptr<AVPacket, AvPacketFreer>;
using SwsHandle = std::unique_ptr<SwsContext, SwsFreer>;

AvFrame makeAvFrame();
AvPacket makeAvPacket();

// Lowers FFmpeg's process-wide log level to errors, once: its progress and codec banners are
// noise on the standard error of tools whose output is their reply.
void quietAvLog();

// FFmpeg's description of one of its error codes.
std::string avErrorText(int code);
// An error for a failed FFmpeg call, naming what was being done.
Error avError(const std::string& what, int code);

// Opens a file for demuxing, with the demuxer its name calls for (a movie file's at once, any
// other found by content), without reading any further than its headers.
Result<AvInput> openAvFile(const std::filesystem::path& path);
// Opens a file and reads enough of it to know its streams.
Result<AvInput> openAvInput(const std::filesystem::path& path);
// Reads enough of an opened file to know its streams.
Result<AvInput> probeStreams(AvInput input, const std::filesystem::path& path);

// The size of a coded picture shown with square pixels: non-square pixels widen or narrow it.
graphics::PixelSize squarePixelSize(int width, int height, AVRational sampleAspectRatio);

// A decoder for one stream, opened with the stream's parameters. With `threads` 0 it decodes
// each picture on as many slice threads as there are cores (one picture as fast as possible);
// otherwise on that many threads. Its frames live in large pages (LargePageFrames).
Result<AvCodec> openAvDecoder(const AVStream& stream, int threads = 0);

}  // namespace orvane::platform::media
