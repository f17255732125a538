#pragma once
// Draws a committed layer tree into a BGRA pixel area. capture() reads the tree under the tree
// lock into a scene, a flat list of what to draw where in surface pixels, with animations and
// the display layers' current frames resolved at one instant; draw() paints a scene. Two equal
// scenes look the same, so a caller that keeps the last scene redraws only on change.
//
// Geometry: the root layer's bounds fill the whole area (scaled per axis); layer coordinates
// have y upwards. Contents and video are clipped to their layer's rectangle; sublayers are not
// clipped to their superlayer.
//
// One compositor per drawing thread: it keeps scalers and scaled pictures between draws.

#include "platform/dispatch/Clock.h"
#include "platform/graphics/Layer.h"
#include "platform/graphics/PixelRegion.h"
#include "platform/media/VideoFrame.h"

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace orvane::platform::graphics {

class Compositor {
public:
    struct Element {
        enum class Kind { fill, gradient, image, video };
        Kind kind = Kind::fill;
        // The layer's rectangle on the area, and the part of it that is drawn.
        PixelRect layerRect;
        PixelRect drawnRect;
        float opacity = 1;
        Colour colour;
        std::vector<Colour> colours;
        Point startPoint;
        Point endPoint;
        // Images and video: the part of the picture drawn into drawnRect, in its stored pixels.
        PixelRect source;
        std::shared_ptr<const Image> image;
        std::shared_ptr<const media::VideoFrame> frame;

        bool isOpaque() const;
        friend bool operator==(const Element&, const Element&) = default;
    };

    struct Scene {
        PixelSize size;
        // Bottom first. Everything beneath an opaque element covering the whole area is left out.
        std::vector<Element> elements;
        // The bottom element covers the area opaquely: no clearing needed.
        bool covered = false;
        friend bool operator==(const Scene&, const Scene&) = default;
    };

    // Reads `root`'s committed tree at `now` on the animations' clock; animations added since the
    // last capture begin at `now`.
    static Scene capture(const Layer& root, PixelSize size, dispatch::TimePoint now);

    // Paints the scene over opaque black. `target` must have the scene's size.
    void draw(const Scene& scene, const PixelRegion& target);

private:
    media::VideoFrameScaler scaler_;
    struct ScaledKey {
        const Image* image;
        PixelRect source;
        PixelSize size;
        friend bool operator<(const ScaledKey& a, const ScaledKey& b) {
            return std::tie(a.image, a.source.x, a.source.y, a.source.width, a.source.height, a.size.width, a.size.height) <
                   std::tie(b.image, b.source.x, b.source.y, b.source.width, b.source.height, b.size.width, b.size.height);
        }
    };
    // Pictures scaled for the last draw, kept for the next one.
    std::map<ScaledKey, std::pair<std::shared_ptr<const Image>, Image>> scaled_;
};

}  // namespace orvane::platform::graphics
