#pragma once
// The wallpaper host's side of the connection: connects to the extension's socket, sends any
// request of the extension's protocol with reflected arguments, receives the replies, and
// answers the extension's callbacks (`invalidateSnapshotsWithReply:` and the rest of the
// host's callback protocol).

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/wallpaperkit/Connection.h"

namespace orvane::platform::wallpaperkit {

class ExtensionClient {
public:
    struct Options {
        // Callbacks from the extension; without one, every callback is answered with null
        // arguments (no error), so the extension never waits.
        RequestHandler callbackHandler;
        std::function<void()> interruptionHandler;
        std::function<void()> invalidationHandler;
        std::function<void(const Error&)> protocolErrorHandler;
    };

    static Result<ExtensionClient> connect(const std::filesystem::path& socketPath, Options options);
    static Result<ExtensionClient> connect(const std::filesystem::path& socketPath) {
        return connect(socketPath, Options{});
    }

    // The callback runs exactly once, on one of the connection threads.
    void send(std::string selector, std::vector<ReflectedValue> arguments, ReplyCallback callback) const;
    // Waits for the reply; an error when it does not come within `timeout`. Not for a handler
    // of this connection: the reply is delivered on the strand the handler holds.
    Result<std::vector<ReflectedValue>> call(std::string selector, std::vector<ReflectedValue> arguments,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    Connection& connection() { return connection_; }
    const Connection& connection() const { return connection_; }
    void invalidate() { connection_.invalidate(); }

private:
    explicit ExtensionClient(Connection connection) : connection_(std::move(connection)) {}

    Connection connection_;
};

// Answers a callback with null for each reply argument of its method in `interface`.
void answerWithNulls(const ProtocolInterface& interface, const IncomingRequest& request);

}  // namespace orvane::platform::wallpaperkit
