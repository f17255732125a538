#pragma once
// One request/reply connection over a Unix stream socket, either side of it: the extension's
// end (handed over by a Listener) or the host's end (made with connect). Each side exports
// an interface that the other may call and names the remote interface it calls itself.
//
// Guarantees:
// - every request that expects a reply gets exactly one call of its reply callback: the
//   reply's arguments, or an error when the connection ends first, when the peer's handler
//   let go of the reply without answering, or when the reply's arguments are refused;
// - frames above the limit, malformed property lists, unknown selectors, wrong argument
//   counts and refused classes close the connection; the protocol-error handler is told why
//   (the default writes one line to standard error), and nothing crashes;
// - the invalidation handler runs once, after which the connection sends nothing and holds
//   no handlers; a connection made with connect() is interrupted rather than invalidated
//   when the peer goes away, and connects again on the next request.
//
// Every connection of the process is served by the same small set of threads
// (SocketReactor): a connection's requests and replies are delivered one at a time and in
// order on the one thread of its reactor, which serves other connections too, so handlers
// must not wait there for anything that takes long (above all, not for a reply on the same
// connection); they may reply from any thread.
// Sending never waits for the peer: what it does not read yet is queued, within the frame
// memory budget. Every byte that arrives must come from the process that connected.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"
#include "common/FileDescriptor.h"
#include "platform/wallpaperkit/PeerIdentity.h"
#include "platform/wallpaperkit/ProtocolInterface.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::platform::wallpaperkit {

inline constexpr const char* kConnectionErrorDomain = "WallpaperKitConnection";

enum class ConnectionErrorCode {
    Invalidated = 1,  // the connection ended before the reply came
    Interrupted = 2,  // the peer went away; the connection may be used again
    Abandoned = 3,    // the peer's handler let go of the reply without answering
    Refused = 4,      // the reply's arguments were refused or malformed
    BadRequest = 5,   // the request does not fit the remote interface
    SendFailed = 6,
};

using ReplyCallback = std::function<void(Result<std::vector<ReflectedValue>>)>;

class ConnectionState;
class ReplyState;

// The reply to one incoming request. Copies share one reply: the first reply() sends, later
// ones do nothing; when the last copy goes without a reply, the sender is told it was
// abandoned. One-way requests carry a sender whose reply() does nothing.
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<ReplyState> state) : state_(std::move(state)) {}

    // A reply that goes to `deliver` in this process instead of to a peer (the first reply
    // only), for callers of a request body that did not come over a connection.
    static ReplySender local(std::function<void(std::vector<ReflectedValue>)> deliver);

    // False when this request was already answered, is one-way, or the connection is gone.
    bool reply(std::vector<ReflectedValue> arguments) const;
    bool expectsReply() const;

private:
    struct LocalReply;
    std::shared_ptr<ReplyState> state_;
    std::shared_ptr<LocalReply> local_;
};

struct IncomingRequest {
    std::string selector;
    std::vector<ReflectedValue> arguments;
    ReplySender reply;
};

using RequestHandler = std::function<void(IncomingRequest request)>;

// Sends requests of the remote interface on a connection. Holds the connection alive.
class RemoteProxy {
public:
    RemoteProxy() = default;
    explicit RemoteProxy(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}

    explicit operator bool() const { return state_ != nullptr; }
    // True when the remote interface is the named protocol.
    bool conformsTo(std::string_view protocolName) const;
    // The callback runs exactly once (see Connection).
    void send(std::string selector, std::vector<ReflectedValue> arguments, ReplyCallback callback) const;
    // For requests declared without a reply; false when it could not be sent.
    bool sendOneWay(std::string selector, std::vector<ReflectedValue> arguments) const;

private:
    std::shared_ptr<ConnectionState> state_;
};

// A handle; copies refer to the same connection. A resumed connection keeps itself alive
// until it is invalidated.
class Connection {
public:
    Connection() = default;

    // The host's end: connects to the listener at `socketPath`.
    static Result<Connection> connect(const std::filesystem::path& socketPath);
    // The listener's end of an accepted socket; reads the peer's identity at once. `slot`
    // is held for as long as the socket stays open. An error when the connection threads
    // cannot take the socket.
    static Result<Connection> adopt(FileDescriptor socket, std::shared_ptr<void> slot = nullptr);

    explicit operator bool() const { return state_ != nullptr; }

    // -1 when the kernel gave no credentials.
    pid_t processIdentifier() const;
    // Nothing when the kernel gave no credentials for the peer.
    std::optional<AuditToken> auditToken() const;
    // The identity read when the current socket was connected.
    PeerIdentity peer() const;

    void setExportedInterface(ProtocolInterface interface);
    void setExportedHandler(RequestHandler handler);
    void setRemoteInterface(ProtocolInterface interface);
    // Set before resume(); each replaces the previous one.
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);
    void setProtocolErrorHandler(std::function<void(const Error&)> handler);
    // Told the selector of every request as it arrives, on the connection's thread and before
    // its arguments are decoded, so also of a request then refused for its classes. It may
    // invalidate the connection, and the request then goes no further.
    void setRequestObserver(std::function<void(std::string_view selector)> observer);

    // Starts delivering incoming messages.
    void resume();
    void invalidate();
    bool isValid() const;

    RemoteProxy remoteProxy() const;

    friend bool operator==(const Connection& a, const Connection& b) { return a.state_ == b.state_; }

private:
    explicit Connection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}

    std::shared_ptr<ConnectionState> state_;
};

}  // namespace orvane::platform::wallpaperkit
