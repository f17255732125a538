#pragma once
// One sample of a video track on its way to a sample renderer: either compressed data exactly as
// the file stores it, or one uncompressed picture (a still). Samples carry their timing, each
// part of which may be invalid, and the display-immediately mark.
//
// A sample is a small value: copies and re-timed copies share the one compressed payload or
// picture, which is never copied and never changes. Safe to pass between threads; a single
// sample value is not meant to be changed from two threads at once.

#include "platform/graphics/Image.h"
#include "platform/media/MediaTime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace orvane::platform::media {

struct SampleTiming {
    MediaTime duration;
    MediaTime presentationTime;
    MediaTime decodeTime;

    friend bool operator==(const SampleTiming&, const SampleTiming&) = default;
};

// The compressed payload of a sample and what its decoder needs (the track's codec set-up);
// defined where samples are read and decoded.
struct CompressedSample;

class SampleBuffer {
public:
    enum class Kind : std::uint8_t { compressed, image };

    // A one-frame sample holding `image` (which must not be empty).
    static SampleBuffer makeImageSample(std::shared_ptr<const graphics::Image> image, SampleTiming timing);
    // Used by readers: the payload is shared, never copied.
    static SampleBuffer makeCompressedSample(std::shared_ptr<const CompressedSample> data, SampleTiming timing,
                                             bool isSyncSample);

    Kind kind() const { return kind_; }

    MediaTime presentationTime() const { return timing_.presentationTime; }
    MediaTime decodeTime() const { return timing_.decodeTime; }
    MediaTime duration() const { return timing_.duration; }
    const SampleTiming& timing() const { return timing_; }

    // The same sample at other times: shares the payload, keeps the marks.
    SampleBuffer copyWithNewTiming(const SampleTiming& timing) const;

    // Shown as soon as it is decoded, whatever the renderer's timebase says.
    bool displayImmediately() const { return displayImmediately_; }
    void setDisplayImmediately(bool displayImmediately) { displayImmediately_ = displayImmediately; }

    // Decoded, since later samples may depend on it, but never shown: a player marks the samples
    // between a key frame and the point where it resumes, so the screen does not run through them.
    bool doNotDisplay() const { return doNotDisplay_; }
    void setDoNotDisplay(bool doNotDisplay) { doNotDisplay_ = doNotDisplay; }

    // A key frame: decoding may start here.
    bool isSyncSample() const { return isSyncSample_; }

    // Image samples only (null otherwise).
    const std::shared_ptr<const graphics::Image>& image() const { return image_; }
    // Compressed samples only (null otherwise).
    const std::shared_ptr<const CompressedSample>& compressedData() const { return compressed_; }
    // The bytes of a compressed sample as stored in the file; empty for an image sample.
    std::span<const std::uint8_t> dataBytes() const;

private:
    SampleBuffer() = default;

    Kind kind_ = Kind::compressed;
    SampleTiming timing_;
    bool displayImmediately_ = false;
    bool doNotDisplay_ = false;
    bool isSyncSample_ = true;
    std::shared_ptr<const graphics::Image> image_;
    std::shared_ptr<const CompressedSample> compressed_;
};

}  // namespace orvane::platform::media
