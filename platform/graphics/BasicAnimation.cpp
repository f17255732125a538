#include "platform/graphics/BasicAnimation.h"

#include <cmath>

namespace orvane::platform::graphics {
namespace {

double eased(double progress, TimingFunction timing) {
    if (timing == TimingFunction::linear) return progress;
    // The usual ease in and out: a smooth step.
    return progress * progress * (3 - 2 * progress);
}

}  // namespace

BasicAnimation::Sample BasicAnimation::sampleAt(double elapsed) const {
    if (!(duration > 0)) return {toValue, true};
    if (elapsed < 0) elapsed = 0;
    const double passLength = autoreverses ? 2 * duration : duration;
    const double passes = repeatCount > 0 ? repeatCount : 1;
    if (!std::isinf(passes) && elapsed >= passes * passLength) {
        // Over: an autoreversed pass ends where it began.
        return {autoreverses ? fromValue : toValue, true};
    }
    double within = std::fmod(elapsed, passLength);
    if (autoreverses && within > duration) within = passLength - within;
    const double progress = eased(within / duration, timingFunction);
    return {fromValue + (toValue - fromValue) * progress, false};
}

}  // namespace orvane::platform::graphics
