#pragma once
// The inside of a layer: its properties twice over, as set (the model) and as last committed
// (what the compositor draws), under one lock for the whole process's layer trees. Used by the
// layer classes, transactions and the compositor only.

#include "platform/dispatch/Clock.h"
#include "platform/graphics/Layer.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::platform::media {
class SampleBufferRenderer;
}

namespace orvane::platform::graphics {

// An added animation; shared between the model and the committed properties so that the
// begin time the compositor stamps on it survives later commits.
struct AnimationRecord {
    BasicAnimation animation;
    std::optional<dispatch::TimePoint> beginTime;  // guarded by layerTreeMutex()
};

struct LayerProperties {
    Rect bounds;
    Point position;
    Point anchorPoint{0.5, 0.5};
    std::shared_ptr<const Image> contents;
    ContentsGravity contentsGravity = ContentsGravity::resize;
    double contentsScale = 1;
    float opacity = 1;
    bool hidden = false;
    double zPosition = 0;
    std::string name;
    std::optional<Colour> backgroundColour;
    std::uint32_t autoresizingMask = AutoresizingMask::none;
    bool opaque = false;
    std::vector<std::shared_ptr<Layer>> sublayers;
    std::vector<std::pair<std::string, std::shared_ptr<AnimationRecord>>> animations;

    // Gradient layers.
    std::vector<Colour> colours;
    Point startPoint{0.5, 0};
    Point endPoint{0.5, 1};

    // Display layers.
    ContentsGravity videoGravity = ContentsGravity::resizeAspect;
};

struct Layer::Node {
    explicit Node(LayerKind layerKind) : kind(layerKind) {}

    const LayerKind kind;
    // Display layers only; fixed for the layer's life.
    std::shared_ptr<media::SampleBufferRenderer> renderer;

    // Guarded by layerTreeMutex().
    LayerProperties model;
    LayerProperties committed;
    std::weak_ptr<Layer> superlayer;
    // Grows at each commit of this node (from the process-wide commit counter).
    std::uint64_t committedVersion = 0;
};

// The one lock of every layer tree; held only for copies and small updates.
std::mutex& layerTreeMutex();

// Called with the tree lock held after a node's model changed: committed at once, or at the
// end of the calling thread's open transaction.
void markChangedLocked(const std::shared_ptr<Layer::Node>& node);

// Counts every commit in the process: a compositor that saw the same count saw the same trees.
std::uint64_t layerCommitCount();

}  // namespace orvane::platform::graphics
