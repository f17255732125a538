#pragma once
// The extension's end of the host connection: a Unix stream socket at a path, served by an
// accept thread that hands every new connection to the accept handler.
//
// The socket's folder is created with mode 0700 and refused unless it is a real folder of
// the user's own that no one else may write to; the socket itself is 0600. A socket left
// behind by a process that is gone is removed; one that still answers is refused, and so is
// anything at the path that is not a socket.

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

    static Result<std::unique_ptr<Listener>> listen(const std::filesystem::path& socketPath, AcceptHandler onAccept);

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Stops accepting and removes the socket; connections already made stay.
    ~Listener();

    void stop();
    const std::filesystem::path& path() const;

    class State;

private:
    explicit Listener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Creates the socket's folder (0700) when missing, then checks that it is a folder of this
// user's own, not writable by group or others.
Result<void> prepareSocketFolder(const std::filesystem::path& folder);

}  // namespace orvane::platform::wallpaperkit
