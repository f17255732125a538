/*
 * Changes and reads the model properties of layer nodes under one process-wide lock. Plain setters
 * go through `edit`, which applies the change and marks the node for committing; getters copy
 * values out through `read`. A change of size also runs down the tree through sublayers that have
 * an autoresizing mask. The helpers that walk or alter the tree expect the lock to be held
 * already. That lock is a std::mutex and not recursive, so a callback given to `edit` or `read`
 * must not call a method that locks.
 */
#include "platform/graphics/Layer.h"

#include "platform/graphics/LayerNode.h"

#include <algorithm>
#include <cmath>

namespace orvane::platform::graphics {
namespace {

// The share of a size change that goes to each flexible part of one axis (a margin before,
// the size, a margin after), split evenly between the flexible ones.
struct AxisChange {
    double origin = 0;
    double size = 0;
};

AxisChange resizeAxis(double delta, bool flexibleBefore, bool flexibleSize, bool flexibleAfter) {
    const int parts = int(flexibleBefore) + int(flexibleSize) + int(flexibleAfter);
    // With no flexible part the sublayer stays as it is, and the division below never sees zero.
    if (parts == 0 || delta == 0) return {};
    const double share = delta / parts;
    // The margin after needs no field. With a delta of 30 and all three parts flexible, the origin
    // moves by 10, the size grows by 10 and the last 10 is left over as that margin.
    return {flexibleBefore ? share : 0, flexibleSize ? share : 0};
}

// Position (100, 50) with anchor (0.5, 0.5) and size 40x20 gives the origin (80, 40). The origin
// of the bounds plays no part.
Rect frameOf(const LayerProperties& properties) {
    const Size size = properties.bounds.size;
    return {{properties.position.x - properties.anchorPoint.x * size.width,
             properties.position.y - properties.anchorPoint.y * size.height},
            size};
}

// The inverse of `frameOf`: it moves the position to suit the new frame and leaves the anchor
// point and the bounds origin alone.
void setFrameOf(LayerProperties& properties, const Rect& frame) {
    properties.bounds.size = frame.size;
    properties.position = {frame.origin.x + properties.anchorPoint.x * frame.size.width,
                           frame.origin.y + properties.anchorPoint.y * frame.size.height};
}

// Sublayers with an autoresizing mask follow their superlayer's change of size.
void resizeSublayersLocked(const LayerProperties& parent, Size oldSize) {
    const double dw = parent.bounds.size.width - oldSize.width;
    const double dh = parent.bounds.size.height - oldSize.height;
    if (dw == 0 && dh == 0) return;
    for (const auto& sublayer : parent.sublayers) {
        const auto& node = sublayer->node();
        const std::uint32_t mask = node->model.autoresizingMask;
        // Without a mask the sublayer keeps its size, so nothing beneath it has a change to follow
        // either.
        if (mask == AutoresizingMask::none) continue;
        const AxisChange x = resizeAxis(dw, mask & AutoresizingMask::minXMargin, mask & AutoresizingMask::widthSizable,
                                        mask & AutoresizingMask::maxXMargin);
        const AxisChange y = resizeAxis(dh, mask & AutoresizingMask::minYMargin, mask & AutoresizingMask::heightSizable,
                                        mask & AutoresizingMask::maxYMargin);
        Rect frame = frameOf(node->model);
        frame.origin.x += x.origin;
        frame.origin.y += y.origin;
        // Sizes stop at zero: a width of 10 that would shrink by 30 becomes 0, not -20.
        frame.size.width = std::max(0.0, frame.size.width + x.size);
        frame.size.height = std::max(0.0, frame.size.height + y.size);
        // Taken before `setFrameOf` overwrites it, since the recursion works out its own deltas
        // from the old size.
        const Size childOld = node->model.bounds.size;
        setFrameOf(node->model, frame);
        markChangedLocked(node);
        resizeSublayersLocked(node->model, childOld);
    }
}

void detachLocked(const std::shared_ptr<Layer>& layer) {
    const auto& node = layer->node();
    if (auto parent = node->superlayer.lock()) {
        auto& siblings = parent->node()->model.sublayers;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), layer), siblings.end());
        // The superlayer's node is the one marked, because its list of sublayers is what changed.
        markChangedLocked(parent->node());
    }
    node->superlayer.reset();
}

// Walks up from the superlayer, so a layer does not count as within itself; callers test for that
// case separately.
bool isWithin(const Layer& candidate, const Layer& ancestor) {
    for (auto layer = candidate.node()->superlayer.lock(); layer; layer = layer->node()->superlayer.lock()) {
        if (layer.get() == &ancestor) return true;
    }
    return false;
}

}  // namespace

// The constructor is protected, which std::make_shared could not reach.
std::shared_ptr<Layer> Layer::create() { return std::shared_ptr<Layer>(new Layer(LayerKind::plain)); }

Layer::Layer(LayerKind kind) : node_(std::make_shared<Node>(kind)) {
    if (kind == LayerKind::display) {
        node_->model.opaque = true;
        // Construction does not commit anything, so the committed copy is set as well; otherwise
        // it would say not opaque until the first commit.
        node_->committed.opaque = true;
    }
}

Layer::~Layer() = default;

void Layer::edit(const std::function<void(LayerProperties&)>& change) {
    std::lock_guard lock(layerTreeMutex());
    change(node_->model);
    // Marking comes after the change because, outside a transaction, it commits the model at once.
    markChangedLocked(node_);
}

void Layer::read(const std::function<void(const LayerProperties&)>& look) const {
    std::lock_guard lock(layerTreeMutex());
    look(node_->model);
}

LayerKind Layer::kind() const { return node_->kind; }

Rect Layer::frame() const {
    Rect frame;
    read([&](const LayerProperties& p) { frame = frameOf(p); });
    return frame;
}

void Layer::setFrame(const Rect& frame) {
    std::lock_guard lock(layerTreeMutex());
    // The old size must be read before the frame is set. One lock spans the whole resize, so no
    // other thread reads the layer resized with its sublayers still at their old frames.
    const Size old = node_->model.bounds.size;
    setFrameOf(node_->model, frame);
    markChangedLocked(node_);
    resizeSublayersLocked(node_->model, old);
}

Rect Layer::bounds() const {
    Rect bounds;
    read([&](const LayerProperties& p) { bounds = p.bounds; });
    return bounds;
}

void Layer::setBounds(const Rect& bounds) {
    std::lock_guard lock(layerTreeMutex());
    const Size old = node_->model.bounds.size;
    // The position stays, so the frame grows around the anchor point: with the default anchor, a
    // width going from 100 to 140 moves the left edge 20 to the left.
    node_->model.bounds = bounds;
    markChangedLocked(node_);
    resizeSublayersLocked(node_->model, old);
}

// Defines a getter and setter pair. `adjust` is a statement that may correct `value` before the
// lock is taken; it is left empty where any value will do.
#define ORVANE_LAYER_PROPERTY(Type, getter, setter, field, adjust) \
    Type Layer::getter() const {                                    \
        Type value{};                                               \
        read([&](const LayerProperties& p) { value = p.field; });  \
        return value;                                               \
    }                                                               \
    void Layer::setter(Type value) {                                \
        adjust;                                                     \
        edit([&](LayerProperties& p) { p.field = std::move(value); }); \
    }

Point Layer::position() const {
    Point value;
    read([&](const LayerProperties& p) { value = p.position; });
    return value;
}
void Layer::setPosition(const Point& position) {
    edit([&](LayerProperties& p) { p.position = position; });
}
Point Layer::anchorPoint() const {
    Point value;
    read([&](const LayerProperties& p) { value = p.anchorPoint; });
    return value;
}
void Layer::setAnchorPoint(const Point& anchorPoint) {
    edit([&](LayerProperties& p) { p.anchorPoint = anchorPoint; });
}

// The scale test is written as !(value > 0) so that NaN fails it too and becomes 1, like zero,
// negative and infinite scales. Opacity checks for NaN first, because clamp would not catch it:
// NaN becomes 0 and 1.7 becomes 1.
ORVANE_LAYER_PROPERTY(std::shared_ptr<const Image>, contents, setContents, contents, )
ORVANE_LAYER_PROPERTY(ContentsGravity, contentsGravity, setContentsGravity, contentsGravity, )
ORVANE_LAYER_PROPERTY(double, contentsScale, setContentsScale, contentsScale,
                      if (!(value > 0) || !std::isfinite(value)) value = 1)
ORVANE_LAYER_PROPERTY(float, opacity, setOpacity, opacity, value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f))
ORVANE_LAYER_PROPERTY(bool, isHidden, setHidden, hidden, )
ORVANE_LAYER_PROPERTY(double, zPosition, setZPosition, zPosition, )
ORVANE_LAYER_PROPERTY(std::string, name, setName, name, )
ORVANE_LAYER_PROPERTY(std::optional<Colour>, backgroundColour, setBackgroundColour, backgroundColour, )
ORVANE_LAYER_PROPERTY(std::uint32_t, autoresizingMask, setAutoresizingMask, autoresizingMask, )
ORVANE_LAYER_PROPERTY(bool, isOpaque, setOpaque, opaque, )

#undef ORVANE_LAYER_PROPERTY

std::vector<std::shared_ptr<Layer>> Layer::sublayers() const {
    std::vector<std::shared_ptr<Layer>> layers;
    read([&](const LayerProperties& p) { layers = p.sublayers; });
    return layers;
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    if (!layer || layer.get() == this) return;
    std::lock_guard lock(layerTreeMutex());
    // If A holds B, adding A to B would close a loop: the two would own each other, and walks up
    // or down the tree would never end.
    if (isWithin(*this, *layer)) return;
    // Detaching first also covers a layer that is already here: its old entry goes, so it moves to
    // the end instead of appearing twice.
    detachLocked(layer);
    node_->model.sublayers.push_back(layer);
    layer->node()->superlayer = weak_from_this();
    markChangedLocked(node_);
}

void Layer::setSublayers(const std::vector<std::shared_ptr<Layer>>& layers) {
    std::lock_guard lock(layerTreeMutex());
    // Walks a copy, because `detachLocked` erases from the very list being emptied.
    for (const auto& old : std::vector(node_->model.sublayers)) detachLocked(old);
    for (const auto& layer : layers) {
        if (!layer || layer.get() == this || isWithin(*this, *layer)) continue;
        // A layer listed twice ends up at its last place: {a, b, a} gives b, a.
        detachLocked(layer);
        node_->model.sublayers.push_back(layer);
        layer->node()->superlayer = weak_from_this();
    }
    markChangedLocked(node_);
}

void Layer::removeFromSuperlayer() {
    std::lock_guard lock(layerTreeMutex());
    // Needs the layer to be held by a shared_ptr, else shared_from_this throws. The pointer it
    // returns keeps the layer alive while the superlayer's own is erased.
    detachLocked(shared_from_this());
}

std::shared_ptr<Layer> Layer::superlayer() const {
    std::lock_guard lock(layerTreeMutex());
    return node_->superlayer.lock();
}

void Layer::addAnimation(const BasicAnimation& animation, const std::string& key) {
    // A new record has no begin time, so an animation replaced under its key does not inherit the
    // old one's.
    auto record = std::make_shared<AnimationRecord>(AnimationRecord{animation, std::nullopt});
    edit([&](LayerProperties& p) {
        // Erasing before appending keeps keys unique and puts a replaced animation last in the
        // list.
        std::erase_if(p.animations, [&](const auto& entry) { return entry.first == key; });
        p.animations.emplace_back(key, std::move(record));
    });
}

void Layer::removeAnimation(const std::string& key) {
    edit([&](LayerProperties& p) { std::erase_if(p.animations, [&](const auto& entry) { return entry.first == key; }); });
}

void Layer::removeAllAnimations() {
    edit([](LayerProperties& p) { p.animations.clear(); });
}

std::optional<BasicAnimation> Layer::animation(const std::string& key) const {
    std::optional<BasicAnimation> found;
    read([&](const LayerProperties& p) {
        for (const auto& [name, record] : p.animations) {
            // At most one entry matches, since `addAnimation` keeps keys unique; an unknown key
            // leaves the result empty.
            if (name == key) found = record->animation;
        }
    });
    return found;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    read([&](const LayerProperties& p) {
        for (const auto& entry : p.animations) keys.push_back(entry.first);
    });
    return keys;
}

}  // namespace orvane::platform::graphics
