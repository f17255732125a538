#pragma once
// The windows the agent shows its displays in: one per display on the X server that DISPLAY
// names, laid out by WindowLayout; none when DISPLAY is unset or no server answers there, which
// is said once and changes nothing else (the surfaces are pulled all the same).

#include <memory>
#include <vector>

#include "agent/DisplayWindow.h"
#include "agent/X11Connection.h"
#include "platform/system/Displays.h"

namespace orvane::agent {

struct DisplayWindows {
    // Nothing without windows. Kept so that the end of the process can interrupt a server that
    // stopped answering (X11Connection::interrupt).
    std::shared_ptr<X11Connection> connection;
    // One per display, in the displays' order (a display whose window failed has none), or empty.
    std::vector<std::unique_ptr<DisplayWindow>> windows;

    static DisplayWindows open(const std::vector<platform::system::Display>& displays);
};

}  // namespace orvane::agent
