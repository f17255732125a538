#include "agent/DisplayWindows.h"

#include "agent/AgentLog.h"
#include "agent/WindowLayout.h"
#include "agent/X11DisplayWindow.h"

namespace orvane::agent {

DisplayWindows DisplayWindows::open(const std::vector<platform::system::Display>& displays) {
    DisplayWindows result;
    auto connection = X11Connection::open();
    if (!connection) {
        agentSay("showing the displays in no window: " + connection.error().message);
        return result;
    }
    std::vector<platform::graphics::PixelSize> sizes;
    for (const auto& display : displays) sizes.push_back(WindowLayout::pixelSize(display));
    const auto places = WindowLayout::arrange(sizes, (*connection)->screenSize());
    for (std::size_t i = 0; i < displays.size(); ++i) {
        auto window = X11DisplayWindow::open(*connection, displays[i], places[i]);
        if (!window) agentSay(window.error().message);
        result.windows.push_back(window ? std::move(*window) : nullptr);
    }
    const auto screen = (*connection)->screenSize();
    agentSay("showing " + std::to_string(displays.size()) + " display(s) in windows on the X server at " +
             (*connection)->name() + " (screen " + std::to_string(screen.width) + "x" + std::to_string(screen.height) +
             ((*connection)->hasSharedMemory() ? ", shared memory" : "") + ")");
    result.connection = std::move(*connection);
    return result;
}

}  // namespace orvane::agent
