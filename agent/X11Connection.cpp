/*
 * Opens a connection to the X server within a time limit, checks that the screen takes the agent's
 * pixel layout, and then runs one thread that passes the server's events to the windows. open()
 * leaves the blocking work to connect(), which sets the fields behind the accessors before it
 * starts the event thread, so they can be read without a lock. The event thread ends when the
 * stream does, whether the server went away or interrupt() shut the socket, and then tells the
 * handlers still registered.
 */
#include "agent/X11Connection.h"

#include <sys/socket.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <bit>
#include <condition_variable>
#include <optional>
#include <cstdlib>
#include <cstring>

#include "agent/AgentLog.h"
#include "platform/system/Settings.h"

namespace orvane::agent {
namespace {

// Frees an xcb reply, which the library hands over as malloc memory, when the scope ends. A null
// reply means the request failed, so it is tested before use. Keep it in the scope that made it: a
// copy would free the same reply again.
template <typename Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Waits for one round trip. A result of 0 means the request failed; windows then leave out the
// properties that need the atom.
std::uint32_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection, cookie, nullptr)};
    return reply ? reply->atom : 0;
}

// The screen's pixels are 32 bits of blue, green, red and a spare byte, in memory order.
bool drawsBgra(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    // A pixel 0x00112233 stored least significant byte first lies in memory as 33 22 11 00: blue,
    // green, red, spare. Both ends must be little-endian for rows to pass unconverted.
    if (std::endian::native != std::endian::little || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    if (screen->root_depth != 24 && screen->root_depth != 32) return false;
    bool thirtyTwoBits = false;
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format)) {
        // Depth counts the bits that carry colour, not the storage: a screen of depth 24 may pack
        // its pixels in 24 bits, which is refused.
        if (format.data->depth == screen->root_depth) thirtyTwoBits = format.data->bits_per_pixel == 32;
    }
    if (!thirtyTwoBits) return false;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth)) {
        for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id != screen->root_visual) continue;
            return visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual.data->red_mask == 0xff0000 &&
                   visual.data->green_mask == 0xff00 && visual.data->blue_mask == 0xff;
        }
    }
    return false;
}

}  // namespace

Result<std::shared_ptr<X11Connection>> X11Connection::open(std::chrono::milliseconds answerWithin) {
    const auto display = platform::settings::environment("DISPLAY");
    if (!display || display->empty()) return commonError("DISPLAY is not set");
    // xcb waits for the server's answer without a time limit, so the connection is made on a
    // thread of its own. One that answers too late is closed by that thread when it does.
    struct Attempt {
        std::mutex lock;
        std::condition_variable finished;
        std::optional<Result<std::shared_ptr<X11Connection>>> result;  // guarded by lock
    };
    auto attempt = std::make_shared<Attempt>();
    // The thread shares ownership of the attempt and has its own copy of the name, because open()
    // may return first.
    std::thread([attempt, name = *display] {
        auto result = connect(name);
        std::lock_guard guard(attempt->lock);
        attempt->result.emplace(std::move(result));
        attempt->finished.notify_all();
    }).detach();
    std::unique_lock guard(attempt->lock);
    if (!attempt->finished.wait_for(guard, answerWithin, [&] { return attempt->result.has_value(); })) {
        return commonError("the X server at DISPLAY " + *display + " takes connections but does not answer within " +
                           std::to_string(answerWithin.count()) + " ms");
    }
    return std::move(*attempt->result);
}

Result<std::shared_ptr<X11Connection>> X11Connection::connect(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    if (const int error = xcb_connection_has_error(connection); error != 0) {
        xcb_disconnect(connection);
        return commonError("no X server answers at DISPLAY " + display + " (xcb error " + std::to_string(error) + ")");
    }
    // From here on an early return closes the connection through the destructor, which skips the
    // event thread while it has not started.
    std::shared_ptr<X11Connection> self(new X11Connection());
    self->connection_ = connection;
    self->name_ = display;

    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    // DISPLAY ":0.1" gives screenNumber 1 and so one step; on a server with a single screen that
    // leaves rem at 0 and ends in the error below.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return commonError("the X server at " + display + " has no screen " + std::to_string(screenNumber));
    const xcb_screen_t* screen = screens.data;
    if (!drawsBgra(setup, screen)) {
        return commonError("the X screen at " + display + " does not take 32-bit BGRX pixels (depth " +
                           std::to_string(screen->root_depth) + ")");
    }
    self->root_ = screen->root;
    self->rootVisual_ = screen->root_visual;
    self->depth_ = screen->root_depth;
    self->screenSize_ = {screen->width_in_pixels, screen->height_in_pixels};

    xcb_prefetch_maximum_request_length(connection);
    self->maximumRequestBytes_ = std::size_t(xcb_get_maximum_request_length(connection)) * 4;
    self->atoms_ = Atoms{internAtom(connection, "WM_PROTOCOLS"), internAtom(connection, "WM_DELETE_WINDOW"),
                         internAtom(connection, "_NET_WM_NAME"), internAtom(connection, "UTF8_STRING")};
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (shm && shm->present) {
        Freed<xcb_shm_query_version_reply_t> version{
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr)};
        // Attaching by descriptor came with MIT-SHM 1.2, so a server with 1.1 gives false.
        self->sharedMemory_ = version && (version->major_version > 1 || version->minor_version >= 2);
    }
    if (xcb_connection_has_error(connection) != 0) return commonError("the X server at " + display + " hung up");
    // The thread gets a raw pointer: a shared one would keep the object alive, and the destructor
    // that ends the thread would never run.
    self->events_ = std::thread([raw = self.get()] { raw->readEvents(); });
    return self;
}

X11Connection::~X11Connection() {
    if (events_.joinable()) {
        // The event thread blocks in xcb_wait_for_event until the stream ends, and it uses
        // connection_, so it is woken and joined before the disconnect.
        interrupt();
        events_.join();
    }
    if (connection_) xcb_disconnect(connection_);
}

bool X11Connection::lost() const { return interrupted_.load() || xcb_connection_has_error(connection_) != 0; }

void X11Connection::interrupt() {
    // The event thread and any window waiting on a reply see the end of the stream and return.
    if (!interrupted_.exchange(true)) shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
}

void X11Connection::listen(std::uint32_t window, Handler handler) {
    std::lock_guard guard(handlersLock_);
    handlers_[window] = std::move(handler);
}

void X11Connection::forget(std::uint32_t window) {
    std::lock_guard guard(handlersLock_);
    handlers_.erase(window);
}

void X11Connection::deliver(std::uint32_t window, Event event) {
    std::lock_guard guard(handlersLock_);
    // The handler runs with handlersLock_ held, which is what makes forget() wait for it. A
    // handler must therefore not call listen() or forget(), which would lock the same mutex again.
    if (auto found = handlers_.find(window); found != handlers_.end()) found->second(event);
}

void X11Connection::readEvents() {
    int errorsSaid = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
        // The top bit marks events that another client sent, as window managers do with
        // WM_DELETE_WINDOW; it is masked off so that those match too.
        switch (event->response_type & 0x7f) {
            case 0: {
                // Errors of requests nobody checks; a few are worth knowing of, a stream of them is not.
                const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
                if (errorsSaid++ < 5) {
                    agentSay("X error " + std::to_string(error->error_code) + " on request " +
                             std::to_string(error->major_code) + "." + std::to_string(error->minor_code));
                }
                break;
            }
            case XCB_EXPOSE: {
                const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
                // One exposure can arrive as several events counting down, such as 2, 1, 0; only
                // the last asks for a redraw, which covers the whole window.
                if (expose->count == 0) deliver(expose->window, Event::exposed);
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == atoms_.wmProtocols && message->format == 32 &&
                    message->data.data32[0] == atoms_.wmDeleteWindow) {
                    deliver(message->window, Event::closeRequested);
                }
                break;
            }
            default:
                break;
        }
        std::free(event);
    }
    if (!interrupted_.load()) {
        agentSay("the X server at " + name_ + " went away (xcb error " + std::to_string(xcb_connection_has_error(connection_)) +
                 "); the displays are shown in no window from now on");
    }
    std::lock_guard guard(handlersLock_);
    for (const auto& [window, handler] : handlers_) handler(Event::connectionLost);
}

}  // namespace orvane::agent
