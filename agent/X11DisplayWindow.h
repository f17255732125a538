#pragma once
// One display's window on the X server: titled with the display's name and UUID, it shows the
// latest pulled frame of the display's surface, scaled to the window when their sizes differ,
// black while there is no surface. Frames are drawn on the window's own thread, through MIT-SHM
// when the server shares memory (else in bands of PutImage), each only after the server took the
// one before; frames pulled meanwhile are skipped, so a slow server costs frames on screen but
// never holds up the pull. A frame already drawn is not drawn again, unless the server lost the
// window's contents.
//
// Closing the window (through the window manager) only hides it; a lost connection ends the
// drawing. Either is said once.
//
// Threads: show and frameReady from any thread; drawing on the window's thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/DisplayWindow.h"
#include "agent/X11Connection.h"
#include "common/Result.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageScaler.h"
#include "platform/graphics/PixelRegion.h"
#include "platform/system/Displays.h"

namespace orvane::agent {

class X11DisplayWindow final : public DisplayWindow {
public:
    // Opens and maps the window at `where` on the connection's screen.
    static Result<std::unique_ptr<X11DisplayWindow>> open(std::shared_ptr<X11Connection> connection,
                                                          const platform::system::Display& display,
                                                          platform::graphics::PixelRect where);
    ~X11DisplayWindow() override;

    void show(std::shared_ptr<const platform::graphics::SharedSurface> surface) override;
    void frameReady() override;

    std::uint32_t id() const { return window_; }

private:
    X11DisplayWindow(std::shared_ptr<X11Connection> connection, std::string display, platform::graphics::PixelSize size);
    Result<void> create(const platform::system::Display& display, platform::graphics::PixelRect where);
    void attachSharedMemory();
    void handle(X11Connection::Event event);
    void drawLoop();
    // On the window's thread.
    // Draws the surface's latest frame; which frame that was.
    Result<std::uint64_t> draw(const platform::graphics::SharedSurface& surface);
    Result<void> put(const platform::graphics::PixelRegion& pixels);
    void clear();

    const std::shared_ptr<X11Connection> connection_;
    const std::string display_;  // the display's UUID, for messages
    const platform::graphics::PixelSize size_;
    std::uint32_t window_ = 0;
    std::uint32_t context_ = 0;

    // What the server reads frames from: a shared segment, or a picture sent through the socket.
    std::uint32_t segment_ = 0;
    std::uint8_t* sharedPixels_ = nullptr;
    std::size_t sharedBytes_ = 0;
    platform::graphics::Image sentPixels_;
    // A frame of another size before it is scaled into the window's pixels.
    platform::graphics::Image unscaled_;
    platform::graphics::ImageScaler::Resampler resampler_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::shared_ptr<const platform::graphics::SharedSurface> surface_;  // guarded by lock_
    bool pending_ = false;  // guarded by lock_: something to draw
    bool redraw_ = false;   // guarded by lock_: draw even a frame already drawn
    bool closed_ = false;   // guarded by lock_
    bool ending_ = false;   // guarded by lock_
    std::thread drawer_;
};

}  // namespace orvane::agent
