/*
 * Builds picture and compressed samples, re-times them by copying the small value while the
 * payload stays shared, and decides whether two codec set-ups can use one decoder.
 */
#include "platform/media/SampleBuffer.h"

#include "platform/media/CompressedSample.h"

#include <cstring>

namespace orvane::platform::media {

bool CodecSetup::sameDecoderAs(const CodecSetup& other) const {
    // Both set-ups must hold parameters; they are dereferenced without a check.
    const AVCodecParameters& a = *parameters;
    const AVCodecParameters& b = *other.parameters;
    // Sizes are compared before the bytes, so memcmp stays within both blocks and is skipped when
    // there are none.
    return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height && a.format == b.format &&
           a.extradata_size == b.extradata_size &&
           (a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, static_cast<std::size_t>(a.extradata_size)) == 0);
}

SampleBuffer SampleBuffer::makeImageSample(std::shared_ptr<const graphics::Image> image, SampleTiming timing) {
    // The sync mark keeps its default of true, so a still counts as a key frame.
    SampleBuffer sample;
    sample.kind_ = Kind::image;
    sample.timing_ = timing;
    sample.image_ = std::move(image);
    return sample;
}

SampleBuffer SampleBuffer::makeCompressedSample(std::shared_ptr<const CompressedSample> data, SampleTiming timing,
                                                bool isSyncSample) {
    SampleBuffer sample;
    sample.kind_ = Kind::compressed;
    sample.timing_ = timing;
    sample.isSyncSample_ = isSyncSample;
    sample.compressed_ = std::move(data);
    return sample;
}

SampleBuffer SampleBuffer::copyWithNewTiming(const SampleTiming& timing) const {
    SampleBuffer copy = *this;
    copy.timing_ = timing;
    return copy;
}

std::span<const std::uint8_t> SampleBuffer::dataBytes() const {
    if (!compressed_ || !compressed_->packet) return {};
    // The span borrows the packet's bytes and is valid only while something still owns the
    // payload.
    return {compressed_->packet->data, static_cast<std::size_t>(compressed_->packet->size)};
}

}  // namespace orvane::platform::media
