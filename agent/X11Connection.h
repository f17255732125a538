#pragma once
// The agent's connection to the X display server that DISPLAY names, shared by its windows.
// Built on xcb, where a server that goes away is a state to read (and to say once), never a
// handler that ends the process. An event thread reads what the server sends and hands each
// window its own events; windows send their requests from their own threads (xcb serialises
// them).
//
// Only true-colour screens of depth 24 or 32 with 32-bit pixels in the client's byte order are
// drawn on: their pixels are blue, green, red and a spare byte in memory, so the surfaces' BGRA
// rows go to the server as they are.
//
// Threads: every call from any thread; the handlers run on the event thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/Result.h"
#include "platform/graphics/PixelSize.h"

struct xcb_connection_t;

namespace orvane::agent {

class X11Connection {
public:
    enum class Event {
        exposed,         // a part of the window needs drawing again
        closeRequested,  // the user closed the window (the window manager asks, the window decides)
        connectionLost,  // the server is gone: nothing more will be drawn
    };
    using Handler = std::function<void(Event)>;

    struct Atoms {
        std::uint32_t wmProtocols = 0;
        std::uint32_t wmDeleteWindow = 0;
        std::uint32_t netWmName = 0;
        std::uint32_t utf8String = 0;
    };

    // Connects to the server DISPLAY names; an error when DISPLAY is unset, nobody answers, the
    // server takes the connection but does not answer within `answerWithin` (a stopped server
    // whose socket still queues connections: it must not hold up the agent, which then shows its
    // displays in no window), or the screen's pixels are not of the kind described above.
    static Result<std::shared_ptr<X11Connection>> open(std::chrono::milliseconds answerWithin = std::chrono::seconds(2));

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* xcb() const { return connection_; }
    const std::string& name() const { return name_; }
    std::uint32_t root() const { return root_; }
    std::uint32_t rootVisual() const { return rootVisual_; }
    std::uint8_t depth() const { return depth_; }
    platform::graphics::PixelSize screenSize() const { return screenSize_; }
    const Atoms& atoms() const { return atoms_; }
    // MIT-SHM with descriptor passing: frames reach the server through shared memory.
    bool hasSharedMemory() const { return sharedMemory_; }
    // The longest request the server takes, in bytes.
    std::size_t maximumRequestBytes() const { return maximumRequestBytes_; }

    // True once the connection failed or was interrupted.
    bool lost() const;

    // Events of `window` go to `handler` until forget(window), which waits for a handler running.
    void listen(std::uint32_t window, Handler handler);
    void forget(std::uint32_t window);

    // Ends the connection now: calls waiting on the server return and the windows draw no more.
    // For the end of the process, when a server that stopped answering must not hold it up.
    void interrupt();

private:
    X11Connection() = default;
    // Connects and reads what the server offers, however long the server takes.
    static Result<std::shared_ptr<X11Connection>> connect(const std::string& display);
    void readEvents();
    void deliver(std::uint32_t window, Event event);

    xcb_connection_t* connection_ = nullptr;
    std::string name_;
    std::uint32_t root_ = 0;
    std::uint32_t rootVisual_ = 0;
    std::uint8_t depth_ = 0;
    platform::graphics::PixelSize screenSize_;
    Atoms atoms_;
    bool sharedMemory_ = false;
    std::size_t maximumRequestBytes_ = 0;

    std::atomic<bool> interrupted_{false};
    std::mutex handlersLock_;
    std::map<std::uint32_t, Handler> handlers_;  // guarded by handlersLock_
    std::thread events_;
};

}  // namespace orvane::agent
