/*
 * Draws the latest frame of a surface into one X window from a thread of its own. show(),
 * frameReady() and handle() record what changed under lock_ and wake that thread; drawLoop() takes
 * over that state, lets go of the lock and does the slow work, so show() and frameReady() do not
 * wait on the server. A frame goes through draw(), which copies or rescales it into the pixel
 * buffer, and put(), which sends the buffer and waits for the server. The buffer is either memory
 * shared with the server or an ordinary image, chosen once when the window opens.
 */
#include "agent/X11DisplayWindow.h"

#include <sys/mman.h>
#include <unistd.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "agent/AgentLog.h"
#include "common/FileDescriptor.h"

namespace orvane::agent {

using platform::graphics::Image;
using platform::graphics::PixelRect;
using platform::graphics::PixelRegion;
using platform::graphics::PixelSize;
using platform::graphics::SharedSurface;

namespace {

Error requestError(const std::string& what, xcb_generic_error_t* error) {
    const int code = error ? error->error_code : 0;
    std::free(error);
    return commonError(what + " (X error " + std::to_string(code) + ")");
}

void setText(xcb_connection_t* connection, std::uint32_t window, std::uint32_t property, std::uint32_t type,
             const std::string& text) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
}

// WM_NORMAL_HINTS as ICCCM lays it out: a fixed size at a position the agent chose.
void setSizeHints(xcb_connection_t* connection, std::uint32_t window, PixelRect where) {
    constexpr std::uint32_t userPosition = 1, userSize = 2, programPosition = 4, programSize = 8, minimumSize = 16,
                            maximumSize = 32;
    // The words are flags, position, size, least size and largest size; the rest stay zero. For
    // 640x360, words 3, 5 and 7 are 640 and words 4, 6 and 8 are 360. Equal limits ask the window
    // manager not to resize the window, and the drawing code counts on size_ staying true.
    std::array<std::uint32_t, 18> hints{};
    hints[0] = userPosition | userSize | programPosition | programSize | minimumSize | maximumSize;
    hints[1] = static_cast<std::uint32_t>(where.x);
    hints[2] = static_cast<std::uint32_t>(where.y);
    hints[3] = hints[5] = hints[7] = static_cast<std::uint32_t>(where.width);
    hints[4] = hints[6] = hints[8] = static_cast<std::uint32_t>(where.height);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        hints.size(), hints.data());
}

}  // namespace

Result<std::unique_ptr<X11DisplayWindow>> X11DisplayWindow::open(std::shared_ptr<X11Connection> connection,
                                                                   const platform::system::Display& display,
                                                                   PixelRect where) {
    if (where.empty()) return commonError("a window needs a size");
    std::unique_ptr<X11DisplayWindow> window(new X11DisplayWindow(std::move(connection), display.uuid, where.size()));
    if (auto created = window->create(display, where); !created) return created.error();
    window->attachSharedMemory();
    // The order matters: the buffers exist before the thread that draws into them. The raw
    // pointers stay valid because the destructor calls forget() and joins the thread before any
    // member goes.
    window->connection_->listen(window->window_, [raw = window.get()](X11Connection::Event event) { raw->handle(event); });
    window->drawer_ = std::thread([raw = window.get()] { raw->drawLoop(); });
    return window;
}

X11DisplayWindow::X11DisplayWindow(std::shared_ptr<X11Connection> connection, std::string display, PixelSize size)
    : connection_(std::move(connection)), display_(std::move(display)), size_(size) {}

Result<void> X11DisplayWindow::create(const platform::system::Display& display, PixelRect where) {
    xcb_connection_t* c = connection_->xcb();
    window_ = xcb_generate_id(c);
    // Black until the first frame, and whenever the server repaints a part nobody drew yet.
    const std::array<std::uint32_t, 2> values{0, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // The values must follow the order of the mask bits, background before events. The request is
    // checked, so a refusal is known before anything else uses the id.
    const auto cookie = xcb_create_window_checked(
        c, XCB_COPY_FROM_PARENT, window_, connection_->root(), static_cast<std::int16_t>(where.x),
        static_cast<std::int16_t>(where.y), static_cast<std::uint16_t>(where.width), static_cast<std::uint16_t>(where.height),
        0, XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->rootVisual(), XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values.data());
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
        // Zero tells the destructor that there is no window to forget or destroy.
        window_ = 0;
        return requestError("cannot open a window for display " + display.uuid, error);
    }
    const std::string title = display.name + " " + display.uuid;
    const auto& atoms = connection_->atoms();
    setText(c, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    if (atoms.netWmName && atoms.utf8String) setText(c, window_, atoms.netWmName, atoms.utf8String, title);
    // The property holds two strings, each ended by a NUL. The length 30 (14 + 1, twice) is given
    // because the constructor would otherwise stop at the first NUL.
    setText(c, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("WallpaperAgent\0WallpaperAgent\0", 30));
    // Without this property a window manager usually closes a window by ending its client's
    // connection, which would take the agent's other windows with it.
    if (atoms.wmProtocols && atoms.wmDeleteWindow) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, atoms.wmProtocols, XCB_ATOM_ATOM, 32, 1, &atoms.wmDeleteWindow);
    }
    setSizeHints(c, window_, where);
    context_ = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, context_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    xcb_map_window(c, window_);
    xcb_flush(c);
    return {};
}

void X11DisplayWindow::attachSharedMemory() {
    const std::size_t bytes = static_cast<std::size_t>(size_.width) * 4 * static_cast<std::size_t>(size_.height);
    if (connection_->hasSharedMemory()) {
        FileDescriptor memory(memfd_create("orvane-window", MFD_CLOEXEC));
        void* mapped = MAP_FAILED;
        if (memory && ftruncate(memory.get(), static_cast<off_t>(bytes)) == 0) {
            mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
        }
        // The server gets a duplicate, because xcb closes the descriptor it sends while `memory`
        // still owns the original. The mapping lasts without either descriptor.
        const int handedOver = memory ? dup(memory.get()) : -1;
        if (mapped != MAP_FAILED && handedOver >= 0) {
            xcb_connection_t* c = connection_->xcb();
            segment_ = xcb_generate_id(c);
            // xcb sends the descriptor and closes it.
            if (xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment_, handedOver, 0))) {
                std::free(error);
                segment_ = 0;
            }
        } else if (handedOver >= 0) {
            close(handedOver);
        }
        // segment_ and sharedPixels_ are set together or not at all: draw() chooses its buffer by
        // one and put() its request by the other.
        if (segment_ != 0) {
            sharedPixels_ = static_cast<std::uint8_t*>(mapped);
            sharedBytes_ = bytes;
            return;
        }
        if (mapped != MAP_FAILED) munmap(mapped, bytes);
    }
    // A server on another machine, or one without MIT-SHM: the frames travel through the socket.
    sentPixels_ = Image(size_);
}

X11DisplayWindow::~X11DisplayWindow() {
    // forget() goes first and without lock_: it waits for a running handler, and that handler may
    // want lock_. After it no event reaches this object.
    if (window_ != 0) connection_->forget(window_);
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    if (drawer_.joinable()) drawer_.join();
    xcb_connection_t* c = connection_->xcb();
    // The drawer has been joined, so nothing uses these ids or the mapping any more. On a lost
    // connection there is no server left to tell.
    if (window_ != 0 && !connection_->lost()) {
        if (segment_ != 0) xcb_shm_detach(c, segment_);
        xcb_free_gc(c, context_);
        xcb_destroy_window(c, window_);
        xcb_flush(c);
    }
    if (sharedPixels_) munmap(sharedPixels_, sharedBytes_);
}

// A null surface blanks the window. Calls that come while a frame is being drawn merge into one
// pending pass, which takes the newest surface.
void X11DisplayWindow::show(std::shared_ptr<const SharedSurface> surface) {
    {
        std::lock_guard guard(lock_);
        surface_ = std::move(surface);
        pending_ = true;
    }
    changed_.notify_all();
}

void X11DisplayWindow::frameReady() {
    {
        std::lock_guard guard(lock_);
        pending_ = true;
    }
    changed_.notify_all();
}

void X11DisplayWindow::handle(X11Connection::Event event) {
    switch (event) {
        case X11Connection::Event::exposed: {
            std::lock_guard guard(lock_);
            // The surface's counter need not have moved since the last drawing, so redraw_ is what
            // gets an exposure past the check for an unchanged frame.
            pending_ = redraw_ = true;
            break;
        }
        case X11Connection::Event::closeRequested: {
            {
                std::lock_guard guard(lock_);
                if (std::exchange(closed_, true)) return;
            }
            xcb_unmap_window(connection_->xcb(), window_);
            xcb_flush(connection_->xcb());
            agentSay("the window of display " + display_ + " was closed; its frames are pulled but no longer drawn");
            break;
        }
        case X11Connection::Event::connectionLost:
            break;
    }
    changed_.notify_all();
}

void X11DisplayWindow::drawLoop() {
    std::shared_ptr<const SharedSurface> drawn;
    std::uint64_t drawnFrame = 0;
    bool blank = true;
    bool failureSaid = false;
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return ending_ || pending_; });
        if (ending_) return;
        // Cleared before the drawing, so a frame announced meanwhile sets it again and gets
        // another pass.
        pending_ = false;
        const bool redraw = std::exchange(redraw_, false);
        const bool closed = closed_;
        // This copy of the pointer keeps the surface alive while it is drawn without the lock,
        // even if show() replaces it.
        std::shared_ptr<const SharedSurface> surface = surface_;
        guard.unlock();
        if (!closed && !connection_->lost()) {
            if (!surface) {
                if (!blank) clear();
                blank = true;
                drawn.reset();
            } else if (redraw || surface != drawn || surface->frameCounter() != drawnFrame) {
                // A failed draw leaves drawn and drawnFrame alone, so the next wake-up tries
                // again; the message is said once per window.
                auto frame = draw(*surface);
                if (frame) {
                    drawn = surface;
                    // The number comes from the copy itself, not from the check above: if the
                    // check saw 7 and the copy took 8, the wake-up for 8 finds nothing new and is
                    // skipped.
                    drawnFrame = *frame;
                    blank = false;
                } else if (!connection_->lost() && !std::exchange(failureSaid, true)) {
                    agentSay("the window of display " + display_ + " cannot draw: " + frame.error().message);
                }
            }
        }
        guard.lock();
    }
}

Result<std::uint64_t> X11DisplayWindow::draw(const SharedSurface& surface) {
    const PixelRegion target = sharedPixels_ ? PixelRegion{sharedPixels_, static_cast<std::size_t>(size_.width) * 4, size_}
                                             : PixelRegion{sentPixels_.pixels(), sentPixels_.stride(), size_};
    std::uint64_t frame = 0;
    if (surface.size() == size_) {
        if (auto copied = surface.copyLatestFrameInto(target, &frame); !copied) return copied.error();
    } else {
        if (unscaled_.size() != surface.size()) unscaled_ = Image(surface.size());
        if (auto copied = surface.copyLatestFrameInto({unscaled_.pixels(), unscaled_.stride(), unscaled_.size()}, &frame);
            !copied) {
            return copied.error();
        }
        if (auto scaled = resampler_.draw(unscaled_, target); !scaled) return scaled.error();
    }
    if (auto sent = put(target); !sent) return sent.error();
    return frame;
}

Result<void> X11DisplayWindow::put(const PixelRegion& pixels) {
    xcb_connection_t* c = connection_->xcb();
    const auto width = static_cast<std::uint16_t>(pixels.size.width);
    const auto height = static_cast<std::uint16_t>(pixels.size.height);
    if (segment_ != 0) {
        // Checked, so that the segment is written again only once the server has read it.
        const auto cookie = xcb_shm_put_image_checked(c, window_, context_, width, height, 0, 0, width, height, 0, 0,
                                                      connection_->depth(), XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) return requestError("ShmPutImage failed", error);
        return {};
    }
    const std::size_t rowBytes = pixels.stride;
    // PutImage's own header is 24 bytes.
    const std::size_t room = connection_->maximumRequestBytes() > 24 ? connection_->maximumRequestBytes() - 24 : 0;
    // With requests of 262140 bytes and rows of 7680, room is 262116 and a band is 34 rows, so
    // 1080 rows go as 31 bands of 34 and one of 26. At least one row per band keeps the loop
    // moving.
    const int rowsPerBand = std::max(1, static_cast<int>(std::min<std::size_t>(room / rowBytes, height)));
    for (int y = 0; y < height; y += rowsPerBand) {
        const int rows = std::min(rowsPerBand, height - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, context_, width, static_cast<std::uint16_t>(rows), 0,
                      static_cast<std::int16_t>(y), 0, connection_->depth(), static_cast<std::uint32_t>(rowBytes * rows),
                      pixels.row(y));
    }
    // A round trip: the next frame goes out once the server has taken this one.
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    // The focus itself is of no interest: the request is made for its reply, which comes after the
    // server has handled the images sent before it. Null means that no reply came.
    if (!focus) return commonError("the X server does not answer");
    std::free(focus);
    return {};
}

void X11DisplayWindow::clear() {
    // Width and height 0 reach to the window's edges, and the first 0 asks for no Expose event in
    // return.
    xcb_clear_area(connection_->xcb(), 0, window_, 0, 0, 0, 0);
    xcb_flush(connection_->xcb());
}

}  // namespace orvane::agent
