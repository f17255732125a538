#pragma once
// A node of a layer tree: a rectangle with optional picture contents, a background colour,
// opacity and sublayers, which the render server composites into a remote context's surface.
//
// Geometry as usual for layer trees: `bounds` is the layer's own coordinate space (its size is
// the layer's size), `position` is where the layer's anchor point lies in its superlayer's
// space, and `anchorPoint` is that point in unit coordinates of the bounds ((0.5, 0.5), the
// middle, by default). `frame` is derived from the three; setting it sets bounds size and
// position. No transforms.
//
// Sublayers are drawn after (over) their superlayer's own contents, in order of z position and,
// for equal z positions, in the order they were added. A hidden layer draws nothing, sublayers
// included; opacity multiplies down the tree.
//
// Threads: a layer may be changed and read from any thread. Changes made inside a transaction
// (Transaction::begin ... commit) reach the compositor together when the outermost transaction
// of that thread commits; changes made outside any transaction reach it at once. Reading a
// property gives the latest value set on any thread.
//
// Ownership: a superlayer holds its sublayers; a sublayer knows its superlayer weakly.

#include "platform/graphics/BasicAnimation.h"
#include "platform/graphics/Colour.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform::graphics {

enum class LayerKind { plain, display, gradient };

struct LayerProperties;

// How contents (or video) fill a layer that has another aspect ratio.
enum class ContentsGravity {
    resize,            // stretched to the layer
    resizeAspect,      // fitted inside, aspect kept, bars on two sides
    resizeAspectFill,  // covering the layer, aspect kept, the overflow cut off
};

// Which dimensions of a layer follow its superlayer's bounds when they change.
struct AutoresizingMask {
    static constexpr std::uint32_t none = 0;
    static constexpr std::uint32_t minXMargin = 1;
    static constexpr std::uint32_t widthSizable = 2;
    static constexpr std::uint32_t maxXMargin = 4;
    static constexpr std::uint32_t minYMargin = 8;
    static constexpr std::uint32_t heightSizable = 16;
    static constexpr std::uint32_t maxYMargin = 32;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> create();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    LayerKind kind() const;

    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const;
    // Sublayers with an autoresizing mask follow a change of size.
    void setBounds(const Rect& bounds);
    Point position() const;
    void setPosition(const Point& position);
    Point anchorPoint() const;
    void setAnchorPoint(const Point& anchorPoint);

    // A picture drawn over the background colour, placed by the contents gravity.
    std::shared_ptr<const Image> contents() const;
    void setContents(std::shared_ptr<const Image> contents);
    ContentsGravity contentsGravity() const;
    void setContentsGravity(ContentsGravity gravity);
    // Pixels per point of this layer (1 by default); a root layer's scale sets the pixel size
    // of its context's surface.
    double contentsScale() const;
    void setContentsScale(double scale);

    // 0 to 1; values outside are clamped.
    float opacity() const;
    void setOpacity(float opacity);
    bool isHidden() const;
    void setHidden(bool hidden);
    double zPosition() const;
    void setZPosition(double zPosition);
    std::string name() const;
    void setName(std::string name);
    // None draws no background (the default).
    std::optional<Colour> backgroundColour() const;
    void setBackgroundColour(std::optional<Colour> colour);
    std::uint32_t autoresizingMask() const;
    void setAutoresizingMask(std::uint32_t mask);
    // Display layers are opaque; others are not by default. Opaque layers let the compositor
    // skip what lies beneath them.
    bool isOpaque() const;
    void setOpaque(bool opaque);

    std::vector<std::shared_ptr<Layer>> sublayers() const;
    // Moves `layer` here (out of its current superlayer) on top of its siblings; adding a layer
    // to itself or to one of its own sublayers is ignored.
    void addSublayer(const std::shared_ptr<Layer>& layer);
    // Replaces every sublayer (the old ones lose their superlayer).
    void setSublayers(const std::vector<std::shared_ptr<Layer>>& layers);
    void removeFromSuperlayer();
    std::shared_ptr<Layer> superlayer() const;

    // Replaces any animation under the same key.
    void addAnimation(const BasicAnimation& animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::optional<BasicAnimation> animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;

    // What the compositor and transactions work on; defined inside the graphics stand-in.
    struct Node;
    const std::shared_ptr<Node>& node() const { return node_; }

protected:
    explicit Layer(LayerKind kind);

    // Changes or reads the model properties under the tree lock; a change is committed as the
    // calling thread's transaction says.
    void edit(const std::function<void(LayerProperties&)>& change);
    void read(const std::function<void(const LayerProperties&)>& look) const;

private:
    std::shared_ptr<Node> node_;
};

}  // namespace orvane::platform::graphics
