/*
 * Turns one stream of a file into decoded frames by feeding demuxed packets to an FFmpeg decoder.
 * Both open functions end in the same stream choice and decoder setup; nextFrame then pulls
 * frames, and seek moves the file and clears the decoder together.
 */
#include "platform/media/AvFrameDecoder.h"

namespace orvane::platform::media {

AvFrameDecoder::AvFrameDecoder(AvInput input, AvCodec codec, int streamIndex)
    : input_(std::move(input)), codec_(std::move(codec)), packet_(makeAvPacket()), streamIndex_(streamIndex) {}

Result<AvFrameDecoder> AvFrameDecoder::open(const std::filesystem::path& path, AVMediaType kind, int streamIndex) {
    auto input = openAvInput(path);
    if (!input) return input.error();
    return open(std::move(*input), path, kind, streamIndex);
}

Result<AvFrameDecoder> AvFrameDecoder::open(AvInput input, const std::filesystem::path& path, AVMediaType kind,
                                            int streamIndex, int threads) {
    // av_find_best_stream returns a negative code when there is no match, which the index test
    // below turns into an error.
    const int index = streamIndex >= 0 ? streamIndex : av_find_best_stream(input.get(), kind, -1, -1, nullptr, 0);
    if (index < 0 || index >= static_cast<int>(input->nb_streams) || input->streams[index]->codecpar->codec_type != kind) {
        return commonError(path.string() + " has no " + av_get_media_type_string(kind) + " stream");
    }
    auto codec = openAvDecoder(*input->streams[index], threads);
    if (!codec) return codec.error();
    return AvFrameDecoder(std::move(input), std::move(*codec), index);
}

Result<void> AvFrameDecoder::seek(std::int64_t timestamp) {
    if (int status = av_seek_frame(input_.get(), streamIndex_, timestamp, AVSEEK_FLAG_BACKWARD); status < 0) {
        return avError("cannot seek", status);
    }
    // Drops the packets and frames held from the old position, and lets a decoder that was already
    // drained accept packets again.
    avcodec_flush_buffers(codec_.get());
    draining_ = false;
    return {};
}

Result<AvFrame> AvFrameDecoder::nextFrame() {
    AvFrame frame = makeAvFrame();
    for (;;) {
        // Frames are asked for before a packet is sent, because one packet may yield none or
        // several. EAGAIN means the decoder needs more input.
        const int received = avcodec_receive_frame(codec_.get(), frame.get());
        if (received == 0) return frame;
        if (received == AVERROR_EOF) return AvFrame();
        if (received != AVERROR(EAGAIN)) return avError("cannot decode a frame", received);
        if (draining_) return AvFrame();

        const int read = av_read_frame(input_.get(), packet_.get());
        if (read == AVERROR_EOF) {
            // A null packet tells the decoder that the input has ended. The loop then collects the
            // frames it still holds back until it reports the end, and reads no more from the
            // file.
            draining_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        if (read < 0) return avError("cannot read the file", read);
        if (packet_->stream_index != streamIndex_) {
            av_packet_unref(packet_.get());
            continue;
        }
        const int sent = avcodec_send_packet(codec_.get(), packet_.get());
        // The decoder keeps its own reference to the data it needs, so the packet can be released
        // whatever the result.
        av_packet_unref(packet_.get());
        // A damaged packet is skipped, as players do; the decoder picks up at the next good one.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
            return avError("cannot decode a frame", sent);
        }
    }
}

}  // namespace orvane::platform::media
