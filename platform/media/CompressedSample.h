#pragma once
// What a compressed sample holds: the packet as the file stores it (reference-counted by FFmpeg,
// so copies of a sample share its bytes) and the set-up its decoder needs, shared by every
// sample of one track of one reader. Include from .cpp files only: it pulls in FFmpeg's headers.

#include "platform/media/AvHandles.h"
#include "platform/media/SampleBuffer.h"

#include <memory>

namespace orvane::platform::media {

struct AvCodecParametersFreer {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};

struct CodecSetup {
    std::unique_ptr<AVCodecParameters, AvCodecParametersFreer> parameters;
    AVRational streamTimeBase{1, 1};

    // The same decoder set-up: a decoder opened for one serves samples of the other.
    bool sameDecoderAs(const CodecSetup& other) const;
};

struct CompressedSample {
    AvPacket packet;
    std::shared_ptr<const CodecSetup> codec;
};

}  // namespace orvane::platform::media
