#pragma once
// An animation of one numeric layer property from one value to another. The compositor applies
// it when it draws: the layer's own property keeps its model value. The animation starts at
// the first composition after it was added (its begin time is stamped then, on the render
// server's clock), so a test knows exactly where it stands at a given clock time.
//
// Key paths understood: "bounds.size.width", "bounds.size.height", "position.x", "position.y",
// "opacity". Any other key path animates nothing.

#include <limits>
#include <string>
#include <utility>

namespace orvane::platform::graphics {

enum class TimingFunction { linear, easeInEaseOut };

struct BasicAnimation {
    std::string keyPath;
    double fromValue = 0;
    double toValue = 0;
    // Seconds of one pass; a pass of zero or less shows the end value.
    double duration = 0.25;
    // Each pass is followed by the same pass backwards.
    bool autoreverses = false;
    // Passes to play (with autoreverse, a pass there and back counts as one); infinity repeats
    // for ever, zero means one pass.
    double repeatCount = 0;
    TimingFunction timingFunction = TimingFunction::easeInEaseOut;
    // When false, a finished animation keeps showing its final value; when true it is removed
    // and the model value shows again.
    bool removedOnCompletion = true;

    static BasicAnimation withKeyPath(std::string keyPath) {
        BasicAnimation animation;
        animation.keyPath = std::move(keyPath);
        return animation;
    }

    static constexpr double repeatForever = std::numeric_limits<double>::infinity();

    // The animated value `elapsed` seconds after the begin time, and whether the animation is
    // over by then (a removed-on-completion animation then shows nothing; one that is kept shows
    // the value given).
    struct Sample {
        double value = 0;
        bool finished = false;
    };
    Sample sampleAt(double elapsed) const;

    friend bool operator==(const BasicAnimation&, const BasicAnimation&) = default;
};

}  // namespace orvane::platform::graphics
