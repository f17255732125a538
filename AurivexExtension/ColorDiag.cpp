/*
 * Replaces an acquired surface's content with a moving test pattern while a switch file exists.
 * enabled() asks the file system, and install() empties the root layer, gives it a plain field and
 * one animated bar, and remembers the surface's key so that later calls leave it alone.
 */
#include "AurivexExtension/ColorDiag.h"

#include <string>
#include <system_error>

#include "AurivexExtension/Logging.h"
#include "platform/graphics/BasicAnimation.h"
#include "platform/graphics/Transaction.h"

namespace orvane::ext {

using platform::graphics::BasicAnimation;
using platform::graphics::Colour;
using platform::graphics::Layer;
using platform::graphics::Transaction;

bool ColorDiag::enabled() const {
    std::error_code ignored;
    return std::filesystem::exists(switchFile_, ignored);
}

void ColorDiag::install(const std::shared_ptr<Layer>& rootLayer, const DisplayKey& key) {
    // The key is recorded before any layer is touched, so a repeated call returns here and the
    // running sweep is not restarted.
    if (!installed_.insert(key).second) return;
    const auto bounds = rootLayer->bounds();
    auto bar = Layer::create();
    {
        Transaction::Scope transaction(/*disableActions=*/true);
        rootLayer->setContents(nullptr);
        rootLayer->setBackgroundColour(Colour::genericRgb(0, 0.55, 0.25));
        rootLayer->setSublayers({});
        bar->setName(kBarLayerName);
        // Anchored at the middle of its left edge, the bar grows rightwards from x = 0 as its
        // width changes; bounds of 1920 by 1080 at the origin put it at (0, 540).
        bar->setAnchorPoint({0, 0.5});
        bar->setPosition({0, bounds.origin.y + bounds.size.height / 2});
        bar->setBounds({{0, 0}, bounds.size});
        bar->setBackgroundColour(Colour::genericRgb(0.9, 0.1, 0.6));
        rootLayer->addSublayer(bar);
    }
    auto sweep = BasicAnimation::withKeyPath("bounds.size.width");
    sweep.fromValue = 0;
    sweep.toValue = bounds.size.width;
    sweep.duration = kSweepSeconds;
    // Each 2.5-second sweep also plays backwards, so a full cycle takes 5 seconds.
    sweep.autoreverses = true;
    sweep.repeatCount = BasicAnimation::repeatForever;
    sweep.timingFunction = platform::graphics::TimingFunction::linear;
    sweep.removedOnCompletion = false;
    bar->addAnimation(sweep, kSweepKey);
    Transaction::flush();
    extensionLog("  [colorDiag] installed sweep on display " + std::to_string(key.displayID) + " (" +
                 std::to_string(static_cast<long long>(bounds.size.width)) + "x" +
                 std::to_string(static_cast<long long>(bounds.size.height)) + ")");
}

}  // namespace orvane::ext
