/*
 * Turns a layer tree into pixels in two steps. capture walks the tree under the tree lock, applies
 * animations and flattens the layers into a back-to-front list of elements in target pixels; it
 * then fetches video frames without that lock and drops what an opaque full-size element hides.
 * draw paints the resulting scene in list order and needs no access to the tree. Scaled still
 * pictures are carried from one draw to the next in scaled_, which draw replaces without a lock,
 * so draws on one compositor must not overlap.
 */
#include "platform/graphics/Compositor.h"

#include "platform/graphics/LayerNode.h"
#include "platform/media/SampleBufferRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace orvane::platform::graphics {
namespace {

// Clamping comes first so that an out-of-range component cannot wrap in the cast; 0.5 becomes 128.
std::uint8_t toByte(double component) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(component, 0.0, 1.0) * 255));
}

// Where a picture of `picture` size lands in `layer` under `gravity`, in area pixels.
struct Placement {
    double x, y, width, height;
};

Placement place(PixelSize picture, const PixelRect& layer, ContentsGravity gravity) {
    // An empty picture takes the whole layer too, which keeps the divisions below away from zero.
    if (gravity == ContentsGravity::resize || picture.empty()) {
        return {double(layer.x), double(layer.y), double(layer.width), double(layer.height)};
    }
    const double scaleX = double(layer.width) / picture.width;
    const double scaleY = double(layer.height) / picture.height;
    // A 400x200 picture in a 100x100 layer has scales 0.25 and 0.5. Aspect fill takes 0.5, giving
    // 200x100 that starts 50 pixels left of the layer; otherwise 0.25 gives 100x50, centred 25
    // pixels down.
    const double scale = gravity == ContentsGravity::resizeAspectFill ? std::max(scaleX, scaleY) : std::min(scaleX, scaleY);
    const double width = picture.width * scale;
    const double height = picture.height * scale;
    return {layer.x + (layer.width - width) / 2, layer.y + (layer.height - height) / 2, width, height};
}

// Fills in drawnRect and source for a picture element: the visible part of the placed picture
// and the stored pixels it comes from. False when nothing of it shows.
bool placePicture(Compositor::Element& element, PixelSize stored, PixelSize shown, ContentsGravity gravity,
                  const PixelRect& visible) {
    // Placement uses the shown size, while the source rectangle below is measured in stored
    // pixels, so the two sizes may have different proportions.
    const Placement placed = place(shown, element.layerRect, gravity);
    const PixelRect placedRect{static_cast<int>(std::lround(placed.x)), static_cast<int>(std::lround(placed.y)),
                               static_cast<int>(std::lround(placed.x + placed.width)) - static_cast<int>(std::lround(placed.x)),
                               static_cast<int>(std::lround(placed.y + placed.height)) - static_cast<int>(std::lround(placed.y))};
    // For video, `visible` is a reference to this same drawnRect, so it must not be read after
    // this assignment.
    element.drawnRect = placedRect.intersected(visible);
    if (element.drawnRect.empty() || placed.width <= 0 || placed.height <= 0) return false;
    // Stored pixels per area pixel. In the aspect fill case of 400x200 in 100x100 this is 200 /
    // 100 = 2 down and 400 / 200 = 2 across, so drawn columns 0 to 100 come from stored columns
    // 100 to 300.
    const double perPixelX = stored.width / placed.width;
    const double perPixelY = stored.height / placed.height;
    const int left = static_cast<int>(std::floor((element.drawnRect.x - placed.x) * perPixelX));
    const int top = static_cast<int>(std::floor((element.drawnRect.y - placed.y) * perPixelY));
    const int right = static_cast<int>(std::ceil((element.drawnRect.x + element.drawnRect.width - placed.x) * perPixelX));
    const int bottom = static_cast<int>(std::ceil((element.drawnRect.y + element.drawnRect.height - placed.y) * perPixelY));
    // Rounding outwards above includes pixels that are only partly covered and may step past the
    // picture's edge, so the result is cut back to the stored size.
    element.source = PixelRect{left, top, right - left, bottom - top}.intersected({0, 0, stored.width, stored.height});
    return !element.source.empty();
}

// Working state of one walk over the tree. Elements are in painting order; `videos` holds indexes
// into them, so nothing may be inserted or removed before those frames are resolved.
// videoGravities runs parallel to `videos`.
struct Capture {
    PixelSize size;
    double scaleX = 1;
    double scaleY = 1;
    double rootHeight = 0;
    dispatch::TimePoint now;
    std::vector<Compositor::Element> elements;
    // Display layers whose frames are read once the tree lock is released.
    std::vector<std::pair<std::size_t, std::shared_ptr<media::SampleBufferRenderer>>> videos;
    std::vector<ContentsGravity> videoGravities;

    PixelRect toPixels(double x, double y, double width, double height) const {
        // Edges are rounded rather than sizes, so layers that share an edge also share it in
        // pixels, with no gap or overlap. Vertically, with rootHeight 100 and scaleY 2, a layer at
        // y 10 of height 20 spans rows 140 to 180.
        const int left = static_cast<int>(std::lround(x * scaleX));
        const int right = static_cast<int>(std::lround((x + width) * scaleX));
        // Layer space has y upwards; rows go downwards from the top.
        const int top = static_cast<int>(std::lround((rootHeight - (y + height)) * scaleY));
        const int bottom = static_cast<int>(std::lround((rootHeight - y) * scaleY));
        return {left, top, right - left, bottom - top};
    }
};

// The committed properties with the layer's animations applied at `now`.
LayerProperties animated(const LayerProperties& committed, dispatch::TimePoint now) {
    LayerProperties properties = committed;
    for (const auto& [key, record] : committed.animations) {
        // The first walk that reaches the layer stamps the start, and later walks measure from it.
        // This writes to a record of the committed state, which is why it has to happen under the
        // tree lock.
        if (!record->beginTime) record->beginTime = now;
        const double elapsed = std::chrono::duration<double>(now - *record->beginTime).count();
        const BasicAnimation::Sample sample = record->animation.sampleAt(elapsed);
        // Skipping leaves the committed value in place; a finished animation that is kept goes on
        // to apply its final value.
        if (sample.finished && record->animation.removedOnCompletion) continue;
        const std::string& path = record->animation.keyPath;
        if (path == "bounds.size.width") {
            properties.bounds.size.width = sample.value;
        } else if (path == "bounds.size.height") {
            properties.bounds.size.height = sample.value;
        } else if (path == "position.x") {
            properties.position.x = sample.value;
        } else if (path == "position.y") {
            properties.position.y = sample.value;
        } else if (path == "opacity") {
            properties.opacity = static_cast<float>(std::clamp(sample.value, 0.0, 1.0));
        }
    }
    return properties;
}

// Appends this layer's own elements first and then recurses, so sublayers paint over their parent.
// The origin passed in is where the parent's coordinate zero lies in root coordinates.
void captureLayer(Capture& capture, const Layer::Node& node, double originX, double originY, float inheritedOpacity,
                  bool isRoot) {
    const LayerProperties p = animated(node.committed, capture.now);
    // Leaving here drops the whole subtree. Animations were applied before this test, so those of
    // a hidden layer still get their begin time, while those of its sublayers wait until the walk
    // reaches them.
    if (p.hidden) return;
    const float opacity = inheritedOpacity * p.opacity;
    if (opacity <= 0) return;

    // The layer's rectangle in root coordinates; the root itself spans its own bounds.
    double x = 0;
    double y = 0;
    if (!isRoot) {
        // The position names where the anchor point lies: position 50, anchor 0.5 and width 40 put
        // the left edge 30 from the parent's origin.
        x = originX + p.position.x - p.anchorPoint.x * p.bounds.size.width;
        y = originY + p.position.y - p.anchorPoint.y * p.bounds.size.height;
    }
    const PixelRect layerRect = capture.toPixels(x, y, p.bounds.size.width, p.bounds.size.height);
    // Cut to the scene only, not to the parent, so a sublayer may show outside its parent's
    // rectangle.
    const PixelRect visible = layerRect.intersected({0, 0, capture.size.width, capture.size.height});

    Compositor::Element base;
    base.layerRect = layerRect;
    base.drawnRect = visible;
    base.opacity = opacity;
    if (!visible.empty()) {
        if (p.backgroundColour && p.backgroundColour->alpha > 0) {
            Compositor::Element fill = base;
            fill.kind = Compositor::Element::Kind::fill;
            fill.colour = *p.backgroundColour;
            capture.elements.push_back(std::move(fill));
        }
        if (node.kind == LayerKind::gradient && !p.colours.empty()) {
            Compositor::Element gradient = base;
            gradient.kind = Compositor::Element::Kind::gradient;
            gradient.colours = p.colours;
            gradient.startPoint = p.startPoint;
            gradient.endPoint = p.endPoint;
            capture.elements.push_back(std::move(gradient));
        }
        if (p.contents && !p.contents->empty()) {
            Compositor::Element image = base;
            image.kind = Compositor::Element::Kind::image;
            image.image = p.contents;
            if (placePicture(image, p.contents->size(), p.contents->size(), p.contentsGravity, visible)) {
                capture.elements.push_back(std::move(image));
            }
        }
        if (node.kind == LayerKind::display && node.renderer) {
            Compositor::Element video = base;
            video.kind = Compositor::Element::Kind::video;
            // The current size is the index the video gets when it is pushed below. Until its
            // frame is known, its drawnRect holds the whole visible part of the layer.
            capture.videos.emplace_back(capture.elements.size(), node.renderer);
            capture.videoGravities.push_back(p.videoGravity);
            capture.elements.push_back(std::move(video));
        }
    }

    // Sublayers in z order; equal z positions keep the order they were added in.
    std::vector<const std::shared_ptr<Layer>*> order;
    // The list points into `p`, the local copy, which lives until the recursion below is done.
    order.reserve(p.sublayers.size());
    for (const auto& sublayer : p.sublayers) order.push_back(&sublayer);
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return (*a)->node()->committed.zPosition < (*b)->node()->committed.zPosition;
    });
    // A bounds origin shifts the sublayers the opposite way: an origin x of 10 moves them 10 to
    // the left while this layer stays put.
    const double childOriginX = x - p.bounds.origin.x;
    const double childOriginY = y - p.bounds.origin.y;
    for (const auto* sublayer : order) captureLayer(capture, *(*sublayer)->node(), childOriginX, childOriginY, opacity, false);
}

Bgra colourPixel(const Colour& colour) {
    return {toByte(colour.blue), toByte(colour.green), toByte(colour.red), toByte(colour.alpha)};
}

// dst = src * a + dst * (1 - a), a = src alpha * opacity, in 8-bit fixed point.
inline void blendPixel(std::uint8_t* dst, const std::uint8_t* src, unsigned opacity256) {
    // Source alpha 128 at weight 128 gives (16384 + 127) >> 8 = 64, so 200 over 100 becomes (12800
    // + 19100 + 127) / 255 = 125. Full weight, 256, leaves the source alpha unchanged.
    const unsigned a = (src[3] * opacity256 + 127) >> 8;  // 0..255
    const unsigned inverse = 255 - a;
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((src[c] * a + dst[c] * inverse + 127) / 255);
    dst[3] = 255;
}

unsigned opacity256(float opacity) { return static_cast<unsigned>(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 256)); }

void fill(const PixelRegion& region, Bgra colour, float opacity) {
    const std::uint8_t pixel[4] = {colour.blue, colour.green, colour.red, colour.alpha};
    const unsigned weight = opacity256(opacity);
    // Weight 256 stands for full opacity; only then can the pixel be copied without reading what
    // lies beneath.
    const bool opaque = colour.alpha == 255 && weight == 256;
    for (int y = 0; y < region.size.height; ++y) {
        std::uint8_t* row = region.row(y);
        for (int x = 0; x < region.size.width; ++x) {
            if (opaque) {
                std::memcpy(row + 4 * x, pixel, 4);
            } else {
                blendPixel(row + 4 * x, pixel, weight);
            }
        }
    }
}

// The picture must be at least as large as the region, because its rows are read by the region's
// coordinates.
void blend(const PixelRegion& region, const Image& picture, float opacity) {
    const unsigned weight = opacity256(opacity);
    for (int y = 0; y < region.size.height; ++y) {
        std::uint8_t* row = region.row(y);
        const std::uint8_t* source = picture.row(y);
        for (int x = 0; x < region.size.width; ++x) blendPixel(row + 4 * x, source + 4 * x, weight);
    }
}

void drawGradient(const PixelRegion& region, const Compositor::Element& element) {
    const PixelRect& layer = element.layerRect;
    const double dx = element.endPoint.x - element.startPoint.x;
    const double dy = element.endPoint.y - element.startPoint.y;
    const double length2 = dx * dx + dy * dy;
    // There must be at least one colour, or this subtraction wraps; captureLayer adds a gradient
    // only when it has colours.
    const std::size_t segments = element.colours.size() - 1;
    const unsigned weight = opacity256(element.opacity);
    for (int y = 0; y < region.size.height; ++y) {
        std::uint8_t* row = region.row(y);
        // Unit coordinates of the pixel's centre within the layer, y upwards.
        const double v = 1 - ((element.drawnRect.y + y - layer.y) + 0.5) / layer.height;
        for (int x = 0; x < region.size.width; ++x) {
            // Measured from the layer's edge and not from the drawn part, so clipping does not
            // shift the gradient: in a layer 100 wide cut at column 20, the first pixel has u =
            // 0.205.
            const double u = ((element.drawnRect.x + x - layer.x) + 0.5) / layer.width;
            // Projects the pixel onto the line from start to end, 0 at the start and 1 at the end.
            // When both points coincide, the first colour fills the layer.
            double t = length2 > 0 ? ((u - element.startPoint.x) * dx + (v - element.startPoint.y) * dy) / length2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            Colour colour = element.colours.front();
            if (segments > 0) {
                const double position = t * static_cast<double>(segments);
                // Three colours make two segments: t = 0.75 gives position 1.5, index 1 and f 0.5,
                // midway between the second and third colour. The minimum keeps t = 1 in the last
                // segment, with f = 1, instead of reading past the end.
                const std::size_t index = std::min(segments - 1, static_cast<std::size_t>(position));
                const double f = position - static_cast<double>(index);
                const Colour& a = element.colours[index];
                const Colour& b = element.colours[index + 1];
                colour = {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f,
                          a.alpha + (b.alpha - a.alpha) * f};
            }
            const Bgra pixel = colourPixel(colour);
            const std::uint8_t bytes[4] = {pixel.blue, pixel.green, pixel.red, pixel.alpha};
            blendPixel(row + 4 * x, bytes, weight);
        }
    }
}

}  // namespace

// capture drops what lies beneath a full-size element for which this is true, so doubtful cases
// must answer false, which costs only extra drawing. Still pictures answer false because their
// pixels may be translucent and are not examined here.
bool Compositor::Element::isOpaque() const {
    if (opacity < 1) return false;
    switch (kind) {
        case Kind::fill: return colour.alpha >= 1;
        case Kind::gradient:
            return std::all_of(colours.begin(), colours.end(), [](const Colour& c) { return c.alpha >= 1; });
        case Kind::video: return frame != nullptr;
        case Kind::image: return false;
    }
    return false;
}

Compositor::Scene Compositor::capture(const Layer& root, PixelSize size, dispatch::TimePoint now) {
    Capture capture;
    capture.size = size;
    capture.now = now;
    {
        std::lock_guard lock(layerTreeMutex());
        const Rect bounds = root.node()->committed.bounds;
        // Empty bounds would make the scales divide by zero; the scene then stays without elements
        // and is drawn black.
        if (!bounds.empty() && !size.empty()) {
            capture.scaleX = size.width / bounds.size.width;
            capture.scaleY = size.height / bounds.size.height;
            capture.rootHeight = bounds.size.height;
            captureLayer(capture, *root.node(), 0, 0, 1, true);
        }
    }
    // Frames are asked for outside the tree lock: the renderer has its own.
    std::vector<std::size_t> empty;
    for (std::size_t i = 0; i < capture.videos.size(); ++i) {
        auto& [index, renderer] = capture.videos[i];
        Element& video = capture.elements[index];
        video.frame = renderer->displayedFrame();
        // A video without a frame, or with no visible part, is only noted here, since removing it
        // now would shift the indexes still to be visited.
        if (!video.frame ||
            !placePicture(video, video.frame->size(), video.frame->displaySize(), capture.videoGravities[i], video.drawnRect)) {
            empty.push_back(index);
        }
    }
    // The indexes are in ascending order, so erasing from the back keeps the remaining ones valid;
    // erasing 1 before 4 would make 4 name its neighbour.
    for (auto it = empty.rbegin(); it != empty.rend(); ++it) {
        capture.elements.erase(capture.elements.begin() + static_cast<std::ptrdiff_t>(*it));
    }

    Scene scene;
    scene.size = size;
    const PixelRect whole{0, 0, size.width, size.height};
    std::size_t first = 0;
    // Searches from the front for the topmost element that hides everything behind it. With a
    // full-size fill, a full-size opaque video and a caption, `first` becomes 1 and the fill is
    // dropped. If none is found, `first` stays 0 and the list is kept whole.
    for (std::size_t i = capture.elements.size(); i-- > 0;) {
        if (capture.elements[i].isOpaque() && capture.elements[i].drawnRect == whole) {
            first = i;
            scene.covered = true;
            break;
        }
    }
    scene.elements.assign(std::make_move_iterator(capture.elements.begin() + static_cast<std::ptrdiff_t>(first)),
                          std::make_move_iterator(capture.elements.end()));
    return scene;
}

void Compositor::draw(const Scene& scene, const PixelRegion& target) {
    // A covered scene starts with an element that overwrites the whole target, so clearing it
    // would be wasted work.
    if (!scene.covered) fill(target, Bgra{0, 0, 0, 255}, 1);
    // The key holds a bare image address, so the value also holds the shared pointer: while an
    // entry lives, its address cannot be reused by another image and match wrongly.
    std::map<ScaledKey, std::pair<std::shared_ptr<const Image>, Image>> kept;
    for (const Element& element : scene.elements) {
        const PixelRegion region = target.sub(element.drawnRect);
        switch (element.kind) {
            case Element::Kind::fill: fill(region, colourPixel(element.colour), element.opacity); break;
            case Element::Kind::gradient: drawGradient(region, element); break;
            case Element::Kind::video:
                if (element.opacity >= 1) {
                    (void)scaler_.draw(*element.frame, element.source, region);
                } else {
                    // The scaler has no opacity to apply here, so a translucent frame is first
                    // scaled into a picture of its own and then blended.
                    Image picture(element.drawnRect.size());
                    if (scaler_.draw(*element.frame, element.source, {picture.pixels(), picture.stride(), picture.size()})) {
                        blend(region, picture, element.opacity);
                    }
                }
                break;
            case Element::Kind::image: {
                const ScaledKey key{element.image.get(), element.source, element.drawnRect.size()};
                auto found = kept.find(key);
                if (found == kept.end()) {
                    // Moves the entry over from the previous scene without copying its pixels.
                    // Looking in `kept` first lets an image that appears twice in one scene share
                    // a single scaled copy.
                    if (auto node = scaled_.extract(key)) {
                        found = kept.insert(std::move(node)).position;
                    } else {
                        Image picture(key.size);
                        auto frame = media::VideoFrame::fromImage(element.image, media::MediaTime::zero());
                        // On failure the break leaves the switch: this element is skipped and
                        // nothing is cached for it.
                        if (!scaler_.draw(*frame, element.source, {picture.pixels(), picture.stride(), picture.size()})) break;
                        found = kept.emplace(key, std::make_pair(element.image, std::move(picture))).first;
                    }
                }
                // Opacity is applied here and is not part of the key, so a fading picture reuses
                // its scaled copy.
                blend(region, found->second.second, element.opacity);
                break;
            }
        }
    }
    // Only what this scene used is kept for the next.
    scaled_ = std::move(kept);
}

}  // namespace orvane::platform::graphics
