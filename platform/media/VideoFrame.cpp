/*
 * Builds immutable frames around either a decoded FFmpeg frame or a BGRA picture, and draws them
 * scaled into a pixel region. Both factories fill a Storage, stamp it with a fresh serial and hand
 * it to the constructor; from then on every reader branches on which of the two sources is set.
 * Drawing sends both kinds through FrameConverter with one kept scaler, a picture first being
 * described as an FFmpeg frame.
 */
#include "platform/media/VideoFrame.h"

#include "platform/media/FrameConverter.h"
#include "platform/media/VideoFrameStorage.h"

#include <atomic>

namespace orvane::platform::media {
namespace {

std::uint64_t nextSerial() {
    // Atomic because frames may be made on several threads at once. The first serial is 1, so
    // Storage's default of 0 is not handed out.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

std::shared_ptr<const VideoFrame> VideoFrame::fromImage(std::shared_ptr<const graphics::Image> image,
                                                        MediaTime presentationTime) {
    auto storage = std::make_unique<Storage>();
    // The size has to be read before the move on the next line empties `image`. A null image is
    // accepted and gives a frame of size zero that draws nothing.
    storage->displaySize = image ? image->size() : graphics::PixelSize{};
    storage->image = std::move(image);
    storage->presentationTime = presentationTime;
    storage->serial = nextSerial();
    return std::make_shared<const VideoFrame>(std::move(storage));
}

std::shared_ptr<const VideoFrame> makeDecodedVideoFrame(AvFrame decoded, MediaTime presentationTime) {
    auto storage = std::make_unique<VideoFrame::Storage>();
    // `decoded` must not be null. Its fields are read here, ahead of the move that gives it to the
    // storage.
    storage->displaySize = squarePixelSize(decoded->width, decoded->height, decoded->sample_aspect_ratio);
    storage->decoded = std::move(decoded);
    storage->presentationTime = presentationTime;
    storage->serial = nextSerial();
    return std::make_shared<const VideoFrame>(std::move(storage));
}

VideoFrame::VideoFrame(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
VideoFrame::~VideoFrame() = default;

graphics::PixelSize VideoFrame::size() const {
    if (storage_->decoded) return {storage_->decoded->width, storage_->decoded->height};
    return storage_->image ? storage_->image->size() : graphics::PixelSize{};
}
graphics::PixelSize VideoFrame::displaySize() const { return storage_->displaySize; }
MediaTime VideoFrame::presentationTime() const { return storage_->presentationTime; }
std::uint64_t VideoFrame::serial() const { return storage_->serial; }
const std::shared_ptr<const graphics::Image>& VideoFrame::image() const { return storage_->image; }

struct VideoFrameScaler::State {
    FrameConverter::Scaler scaler;
    // Wraps picture frames for the converter without copying their pixels.
    AvFrame borrowed = makeAvFrame();
};

VideoFrameScaler::VideoFrameScaler() : state_(std::make_unique<State>()) {}
VideoFrameScaler::~VideoFrameScaler() = default;
VideoFrameScaler::VideoFrameScaler(VideoFrameScaler&&) noexcept = default;
VideoFrameScaler& VideoFrameScaler::operator=(VideoFrameScaler&&) noexcept = default;

Result<void> VideoFrameScaler::draw(const VideoFrame& frame, graphics::PixelRect source,
                                    const graphics::PixelRegion& target) {
    const VideoFrame::Storage& storage = frame.storage();
    if (storage.decoded) {
        return FrameConverter::draw(*storage.decoded, source, target, FrameConverter::Quality::playback, state_->scaler);
    }
    if (!storage.image || storage.image->empty()) return {};
    const graphics::Image& image = *storage.image;
    // Clipping comes before the pointer arithmetic below, which would otherwise leave the picture.
    // The target is not reduced to match, so the part that remains is stretched over all of it.
    source = source.intersected({0, 0, image.width(), image.height()});
    if (source.empty()) return {};
    // The borrowed frame starts at the source's corner: packed pixels crop by pointer alone.
    AVFrame& borrowed = *state_->borrowed;
    // Four bytes per BGRA pixel: a source at (10, 5) starts 40 bytes into row 5. The stride stays
    // that of the whole image, so each step down still lands in column 10.
    FrameConverter::describeBgra(borrowed, image.row(source.y) + static_cast<std::size_t>(source.x) * 4, image.stride(),
                                 {source.width, source.height});
    return FrameConverter::draw(borrowed, {0, 0, source.width, source.height}, target,
                                FrameConverter::Quality::playback, state_->scaler);
}

}  // namespace orvane::platform::media
