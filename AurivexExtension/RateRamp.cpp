/*
 * Maps a step number to a playback rate along a symmetric cubic curve: step 60 of 240 gives 0.0625
 * upward and 0.9375 downward.
 */
#include "AurivexExtension/RateRamp.h"

#include <algorithm>

namespace orvane::ext::RateRamp {

double eased(int step) {
    const double t = static_cast<double>(step) / kSteps;
    if (t < 0.5) return 4 * t * t * t;
    const double rest = 2 - 2 * t;
    return 1 - rest * rest * rest / 2;
}

double downRate(int step) { return std::max(0.0, 1 - eased(step)); }

double upRate(int step) { return std::min(1.0, eased(step)); }

}  // namespace orvane::ext::RateRamp
