#pragma once
// The extension's end of the host connection: a Unix stream socket at a path, served on the
// shared connection threads, which hand every new connection to the accept handler.
//
// The socket's folder is created with mode 0700 and refused unless it is a real folder of
// the user's own that no one else may write to; the socket itself is 0600. A socket left
// behind by a process that is gone is removed; one that still answers is refused, and so is
// anything at the path that is not a socket.
//
// At most `maximumConnections` connections are open at once: one more is closed as soon as
// it is accepted, and the refusal handler hears of it. Every open connection holds three
// descriptors (its socket and two of its peer's), so the default maximum also leaves room
// under the process's descriptor limit for everything else the process opens.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/Result.h"
#include "platform/wallpaperkit/Connection.h"

namespace orvane::platform::wallpaperkit {

class Listener {
public:
    // Return true when the connection was set up (and resumed); a refused one is invalidated.
    using AcceptHandler = std::function<bool(Connection connection)>;

    static constexpr std::size_t kDefaultMaximumConnections = 1024;
    static constexpr std::size_t kDescriptorsPerConnection = 3;
    // Descriptors kept free of connections for the rest of the process.
    static constexpr std::size_t kReservedDescriptors = 256;

    struct Options {
        // 0: kDefaultMaximumConnections, or fewer when the descriptor limit is lower.
        std::size_t maximumConnections = 0;
        // Told of each connection closed because `open` connections are open already.
        std::function<void(std::size_t open)> onRefused;
    };

    static Result<std::unique_ptr<Listener>> listen(const std::filesystem::path& socketPath, AcceptHandler onAccept,
                                                    Options options);
    static Result<std::unique_ptr<Listener>> listen(const std::filesystem::path& socketPath, AcceptHandler onAccept) {
        return listen(socketPath, std::move(onAccept), Options{});
    }

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Stops accepting and removes the socket; connections already made stay.
    ~Listener();

    // Once it returns, the accept handler is not called again.
    void stop();
    const std::filesystem::path& path() const;
    std::size_t maximumConnections() const;
    // Connections accepted and still open.
    std::size_t openConnections() const;

    class State;

private:
    explicit Listener(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Creates the socket's folder (0700) when missing, then checks that it is a folder of this
// user's own, not writable by group or others.
Result<void> prepareSocketFolder(const std::filesystem::path& folder);

}  // namespace orvane::platform::wallpaperkit
