#pragma once
// One decoded picture of a video, as the sample renderer holds it: in the decoder's own pixel
// format (planar YUV for most files) until something draws it, or a BGRA picture for a sample
// made from an image. Immutable once made and safe to share between threads; the pixels stay
// alive as long as any holder keeps the frame.

#include "common/Result.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/PixelRegion.h"
#include "platform/media/MediaTime.h"

#include <cstdint>
#include <memory>

namespace orvane::platform::media {

class VideoFrame {
public:
    // A frame holding a BGRA picture (a still sample).
    static std::shared_ptr<const VideoFrame> fromImage(std::shared_ptr<const graphics::Image> image,
                                                       MediaTime presentationTime);

    ~VideoFrame();
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    // The stored picture size in pixels.
    graphics::PixelSize size() const;
    // The size the picture is meant to be shown at: the stored size widened or narrowed by the
    // file's pixel aspect ratio (equal to size() for square pixels).
    graphics::PixelSize displaySize() const;
    MediaTime presentationTime() const;
    // Unique per frame made in the process; tells a compositor whether the picture changed.
    std::uint64_t serial() const;
    // The picture when the frame was made from one; null for decoded frames.
    const std::shared_ptr<const graphics::Image>& image() const;

    struct Storage;
    explicit VideoFrame(std::unique_ptr<Storage> storage);
    const Storage& storage() const { return *storage_; }

private:
    std::unique_ptr<Storage> storage_;
};

// Converts and scales frames into BGRA pixel areas with libswscale, keeping its scaling set-up
// between calls of the same geometry (a compositor drawing a video layer each frame pays the
// set-up once). Not thread-safe: one scaler per drawing thread.
class VideoFrameScaler {
public:
    VideoFrameScaler();
    ~VideoFrameScaler();
    VideoFrameScaler(VideoFrameScaler&&) noexcept;
    VideoFrameScaler& operator=(VideoFrameScaler&&) noexcept;

    // Draws the part `source` of the frame (in stored pixels, clipped to the frame) scaled to
    // fill all of `target`, opaque, honouring the frame's colour matrix and range. An empty
    // source or target draws nothing.
    Result<void> draw(const VideoFrame& frame, graphics::PixelRect source, const graphics::PixelRegion& target);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace orvane::platform::media
