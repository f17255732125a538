#pragma once
// Where the agent's windows go on an X screen: the displays side by side in the system's order,
// each at its size in pixels, all shrunk by one factor when the row does not fit the screen
// (never enlarged), so that the screen shows the whole arrangement at once and in proportion.

#include <vector>

#include "platform/graphics/PixelRegion.h"
#include "platform/system/Displays.h"

namespace orvane::agent::WindowLayout {

// The display's size in pixels: its size in points times its scale, at least one pixel a side.
platform::graphics::PixelSize pixelSize(const platform::system::Display& display);

// One rectangle per display, in the same order, on a screen of `screen` pixels.
std::vector<platform::graphics::PixelRect> arrange(const std::vector<platform::graphics::PixelSize>& displays,
                                                   platform::graphics::PixelSize screen);

}  // namespace orvane::agent::WindowLayout
