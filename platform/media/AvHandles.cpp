#include "platform/media/AvHandles.h"

#include "platform/media/LargePageFrames.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <vector>

namespace orvane::platform::media {

void AvOutputCloser::operator()(AVFormatContext* context) const {
    // Formats flagged AVFMT_NOFILE have no file of ours to close. The file must be closed before
    // the context, which holds the pointer to it, is freed.
    if (context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
    avformat_free_context(context);
}

void AvCodecFreer::operator()(AVCodecContext* context) const { freeDecoder(context); }

AvFrame makeAvFrame() { return AvFrame(av_frame_alloc()); }
AvPacket makeAvPacket() { return AvPacket(av_packet_alloc()); }

void quietAvLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only ever lowers the level, so a process that already asked for less output keeps its
        // setting.
        if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    });
}

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Error avError(const std::string& what, int code) { return commonError(what + ": " + avErrorText(code)); }

namespace {

bool describesItsStreams(const AVFormatContext& input) {
    if (input.nb_streams == 0) return false;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        const AVStream& stream = *input.streams[i];
        const AVCodecParameters& codec = *stream.codecpar;
        if (codec.codec_id == AV_CODEC_ID_NONE || stream.time_base.den <= 0) return false;
        if (codec.codec_type == AVMEDIA_TYPE_VIDEO &&
            (codec.width <= 0 || codec.height <= 0 || stream.avg_frame_rate.num <= 0 || stream.avg_frame_rate.den <= 0))
            return false;
        if (codec.codec_type == AVMEDIA_TYPE_AUDIO && (codec.sample_rate <= 0 || codec.ch_layout.nb_channels <= 0))
            return false;
    }
    return true;
}

// The demuxer of the movie file extensions, or none for any other name.
const AVInputFormat* formatNamedBy(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".mp4" && extension != ".mov" && extension != ".m4v") return nullptr;
    static const AVInputFormat* const movie = av_find_input_format("mov");
    return movie;
}

}  // namespace

Result<AvInput> probeStreams(AvInput input, const std::filesystem::path& path) {
    // Probing decodes a little of each stream; on one thread, as its decoders would otherwise
    // start a thread per core (and their frames) for a few pictures.
    std::vector<AVDictionary*> options(input->nb_streams, nullptr);
    // FFmpeg expects one dictionary per stream, in stream order. av_dict_set allocates each one,
    // so they are all freed before the status is looked at, on failure as well.
    for (auto& streamOptions : options) av_dict_set(&streamOptions, "threads", "1", 0);
    const int status = avformat_find_stream_info(input.get(), options.empty() ? nullptr : options.data());
    for (auto& streamOptions : options) av_dict_free(&streamOptions);
    if (status < 0) return avError("cannot read the streams of " + path.string(), status);
    return input;
}

Result<AvInput> openAvFile(const std::filesystem::path& path) {
    quietAvLog();
    AVFormatContext* raw = nullptr;
    // A movie named as one is opened by the movie demuxer at once: finding the format by
    // content runs every demuxer's probe over the file's first bytes, which in a new process
    // is most of the cost of opening it. A file that is not what its name says is found by
    // content after all.
    if (const AVInputFormat* named = formatNamedBy(path)) {
        if (avformat_open_input(&raw, path.c_str(), named, nullptr) < 0) raw = nullptr;
    }
    if (!raw) {
        if (int status = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); status < 0) {
            return avError("cannot open " + path.string(), status);
        }
    }
    return AvInput(raw);
}

Result<AvInput> openAvInput(const std::filesystem::path& path) {
    auto input = openAvFile(path);
    if (!input) return input;
    // A container that describes its streams itself (MP4, QuickTime) needs no probing.
    if (describesItsStreams(**input)) return input;
    return probeStreams(std::move(*input), path);
}

graphics::PixelSize squarePixelSize(int width, int height, AVRational sampleAspectRatio) {
    if (sampleAspectRatio.num > 0 && sampleAspectRatio.den > 0 && sampleAspectRatio.num != sampleAspectRatio.den) {
        // Only the width changes: 720x576 with a pixel ratio of 16:15 gives 768x576. An unknown
        // ratio (0 in FFmpeg) leaves the size alone, and the width never drops below 1.
        width = std::max(1, static_cast<int>(std::lround(width * av_q2d(sampleAspectRatio))));
    }
    return {width, height};
}

Result<AvCodec> openAvDecoder(const AVStream& stream, int threads) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) {
        return commonError(std::string("no decoder for ") + avcodec_get_name(stream.codecpar->codec_id));
    }
    AvCodec context(avcodec_alloc_context3(codec));
    if (!context) return commonError("out of memory for a decoder");
    if (int status = avcodec_parameters_to_context(context.get(), stream.codecpar); status < 0) {
        return avError("cannot configure the decoder", status);
    }
    context->pkt_timebase = stream.time_base;
    // Slice threads speed up a single frame; frame threads would only add latency to it.
    context->thread_count = std::max(0, threads);
    context->thread_type = FF_THREAD_SLICE;
    // These decoders serve a picture or a few: their frames' pages are the costly part.
    useLargePageFrames(*context);
    if (int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
        return avError(std::string("cannot open the ") + codec->name + " decoder", status);
    }
    return context;
}

}  // namespace orvane::platform::media
