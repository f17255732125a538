/*
 * Carries requests, replies and file descriptors over one socket. ConnectionState holds everything
 * that Connection handles and RemoteProxy copies share: the phase, the channel, the handlers and
 * the requests waiting for replies. Outgoing requests are checked against the remote interface,
 * registered under an id and written; incoming frames are parsed, decoded against the matching
 * interface and passed to the exported handler or the waiting callback. ReplyState ties an
 * incoming request to the socket it came on and reports it abandoned if dropped unanswered. A
 * single mutex guards the shared state, and callbacks and handlers are called with it released, so
 * they may call back into the connection.
 */
#include "platform/wallpaperkit/Connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "platform/wallpaperkit/SocketChannel.h"
#include "platform/wallpaperkit/SocketIo.h"
#include "platform/wallpaperkit/WireMessage.h"

namespace orvane::platform::wallpaperkit {

namespace {

// Puts the enum's number in the error under the connection's own domain, so callers can tell the
// cases apart by code: Refused becomes 4.
Error connectionError(ConnectionErrorCode code, std::string message) {
    return Error{kConnectionErrorDomain, static_cast<int>(code), std::move(message)};
}

// A connection this process opened itself carries the replies to its own requests, one after
// another: a picker model's runs to about a megabyte. Its reader keeps that much room between
// them rather than mapping the pages afresh for every reply; the listener's connections,
// which may be many and hostile, keep none.
constexpr std::size_t kKeptReplyRoom = 4u * 1024u * 1024u;

// The fallback of protocolError when no protocol-error handler is set.
void reportToStandardError(pid_t pid, const Error& error) {
    std::fprintf(stderr, "[WallpaperKit] closing connection with pid %d: %s\n", static_cast<int>(pid),
                 error.message.c_str());
}

}  // namespace

// Must be owned by a shared_ptr, as connect and adopt arrange: the channel's handlers take
// shared_from_this and replies take weak_from_this.
class ConnectionState : public std::enable_shared_from_this<ConnectionState> {
public:
    // Open turns Interrupted when the peer closes and there is a path to reconnect to;
    // reconnectLocked turns it back to Open. Invalidated is final and can be entered from either
    // of the others.
    enum class Phase { Open, Interrupted, Invalidated };

    // An empty reconnectPath marks a connection that cannot be made again, so the peer's closing
    // invalidates it.
    ConnectionState(std::shared_ptr<SocketChannel> channel, PeerIdentity peer,
                    std::optional<std::filesystem::path> reconnectPath)
        : reconnectPath_(std::move(reconnectPath)), channel_(std::move(channel)), peer_(std::move(peer)) {}

    // Returns a copy, since a reconnect on another thread may replace peer_ as soon as the lock is
    // released.
    PeerIdentity peer() {
        std::lock_guard lock(mutex_);
        return peer_;
    }

    // Both interfaces are looked up under the lock for each message, so a change applies from the
    // next message handled.
    void setExportedInterface(ProtocolInterface interface) {
        std::lock_guard lock(mutex_);
        exported_ = std::move(interface);
    }
    void setRemoteInterface(ProtocolInterface interface) {
        std::lock_guard lock(mutex_);
        remote_ = std::move(interface);
    }
    // The replaced handler is destroyed outside the lock: it may hold the last copy of a
    // reply, whose destruction sends on this connection.
    void setExportedHandler(RequestHandler handler) { replaceHandler(exportedHandler_, std::move(handler)); }
    void setInterruptionHandler(std::function<void()> handler) {
        replaceHandler(interruptionHandler_, std::move(handler));
    }
    void setInvalidationHandler(std::function<void()> handler) {
        replaceHandler(invalidationHandler_, std::move(handler));
    }
    void setProtocolErrorHandler(std::function<void(const Error&)> handler) {
        replaceHandler(protocolErrorHandler_, std::move(handler));
    }
    void setRequestObserver(std::function<void(std::string_view)> observer) {
        replaceHandler(requestObserver_, std::move(observer));
    }

    // An interrupted connection still conforms, because its next request reconnects.
    bool conformsTo(std::string_view protocolName) {
        std::lock_guard lock(mutex_);
        return phase_ != Phase::Invalidated && remote_.name() == protocolName;
    }

    // Interrupted counts as valid for the same reason: the connection can still be used.
    bool isValid() {
        std::lock_guard lock(mutex_);
        return phase_ != Phase::Invalidated;
    }

    // A second call does nothing, so the channel is started once per socket. resumed_ is
    // remembered so that reconnectLocked starts reading on later sockets by itself.
    void resume() {
        std::lock_guard lock(mutex_);
        if (resumed_ || phase_ == Phase::Invalidated) return;
        resumed_ = true;
        if (phase_ == Phase::Open) startReadingLocked();
    }

    void send(std::string selector, std::vector<ReflectedValue> arguments, ReplyCallback callback, bool oneWay);
    bool sendReply(std::uint64_t generation, std::uint64_t requestId, const std::string& selector,
                   std::vector<ReflectedValue> arguments, ReplyStatus status);
    void invalidate();

private:
    // One request awaiting its reply. The selector is kept here because the reply's arguments are
    // checked by the selector that was sent, found through the request id.
    struct Pending {
        std::string selector;
        std::uint64_t generation;
        ReplyCallback callback;
    };

    // Swapping instead of assigning carries the old handler out of the locked block. Destroying it
    // inside could run ~ReplyState, whose sendReply locks mutex_ again, and a std::mutex is not
    // recursive. After invalidation the new handler is refused, since nothing would drop it later
    // and it might hold its own connection.
    template <typename Handler>
    void replaceHandler(Handler& slot, Handler handler) {
        {
            std::lock_guard lock(mutex_);
            if (phase_ != Phase::Invalidated) std::swap(slot, handler);
        }
        // `handler` now holds the previous one (or the refused new one) and goes here.
    }

    // The channel's handlers hold the connection, so a resumed connection lives until its
    // channel ends.
    void startReadingLocked() {
        // Each handler keeps the generation of the socket it was started for. If socket 0 reports
        // its end after a reconnect has made generation_ 1, the mismatch makes peerClosed ignore
        // it instead of interrupting the new socket.
        channel_->start(
            [self = shared_from_this(), generation = generation_](std::span<const std::uint8_t> payload,
                                                                  ReceivedDescriptors& descriptors) {
                return self->handleFrame(payload, descriptors, generation);
            },
            [self = shared_from_this(), generation = generation_](std::optional<Error> failure) {
                if (failure) {
                    self->protocolError(generation, *failure);
                } else {
                    self->peerClosed(generation);
                }
            });
    }

    Result<void> reconnectLocked();
    // False when the connection is closing and reading must stop.
    bool handleFrame(std::span<const std::uint8_t> payload, ReceivedDescriptors& received, std::uint64_t generation);
    bool handleMessage(WireMessage message, IncomingDescriptors descriptors, std::uint64_t generation);
    void protocolError(std::uint64_t generation, const Error& error);
    void peerClosed(std::uint64_t generation);
    // Consumes the message: its arguments move into the frame.
    static Result<void> writeMessage(const std::shared_ptr<SocketChannel>& channel, WireMessage message,
                                     const OutgoingDescriptors& descriptors);
    void failPending(std::unordered_map<std::uint64_t, Pending> pending, const Error& error);

    // Guards every field below except reconnectPath_, which is const and is read without it.
    std::mutex mutex_;
    Phase phase_ = Phase::Open;
    bool resumed_ = false;
    const std::optional<std::filesystem::path> reconnectPath_;
    std::shared_ptr<SocketChannel> channel_;
    // Counts the sockets of this connection, from 0. Work begun on an earlier socket is recognised
    // by its lower number and dropped.
    std::uint64_t generation_ = 0;
    PeerIdentity peer_;
    ProtocolInterface exported_;
    ProtocolInterface remote_;
    RequestHandler exportedHandler_;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
    std::function<void(const Error&)> protocolErrorHandler_;
    std::function<void(std::string_view)> requestObserver_;
    // Not reset by a reconnect, so ids stay distinct across the sockets of one connection.
    std::uint64_t nextRequestId_ = 1;
    // Whoever takes an entry out, under mutex_, is the one to run its callback. That is what keeps
    // a reply, a failed write, an interruption and an invalidation from answering the same request
    // twice.
    std::unordered_map<std::uint64_t, Pending> pending_;
};

// Shared by all copies of one ReplySender. It holds the connection weakly, so a reply that a
// handler stores away does not keep the connection alive.
class ReplyState {
public:
    ReplyState(std::weak_ptr<ConnectionState> connection, std::uint64_t generation, std::uint64_t requestId,
               std::string selector, bool expectsReply)
        : connection_(std::move(connection)),
          generation_(generation),
          requestId_(requestId),
          selector_(std::move(selector)),
          expectsReply_(expectsReply) {}

    // Not copyable, because a copy's destructor would report the request abandoned while the
    // original could still answer it.
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;

    // Runs when the last ReplySender copy goes, on whichever thread drops it. The exchange makes
    // answering and abandoning exclusive, and one-way requests send nothing.
    ~ReplyState() {
        if (!expectsReply_ || answered_.exchange(true)) return;
        if (auto connection = connection_.lock())
            connection->sendReply(generation_, requestId_, selector_, {}, ReplyStatus::Abandoned);
    }

    bool reply(std::vector<ReflectedValue> arguments) {
        // Claimed before sending, so of two threads replying at once one gets false. The claim
        // stays even if sending fails; a second attempt is not possible.
        if (!expectsReply_ || answered_.exchange(true)) return false;
        auto connection = connection_.lock();
        return connection &&
               connection->sendReply(generation_, requestId_, selector_, std::move(arguments), ReplyStatus::Answered);
    }

    bool expectsReply() const { return expectsReply_; }

private:
    const std::weak_ptr<ConnectionState> connection_;
    const std::uint64_t generation_;
    const std::uint64_t requestId_;
    const std::string selector_;
    const bool expectsReply_;
    std::atomic<bool> answered_{false};
};

// The in-process counterpart of ReplyState. Dropping it unanswered tells nobody, as it has no
// destructor of its own.
struct ReplySender::LocalReply {
    std::function<void(std::vector<ReflectedValue>)> deliver;
    std::atomic<bool> answered{false};
};

ReplySender ReplySender::local(std::function<void(std::vector<ReflectedValue>)> deliver) {
    ReplySender sender;
    sender.local_ = std::make_shared<LocalReply>();
    sender.local_->deliver = std::move(deliver);
    return sender;
}

// A local reply runs `deliver` on the caller's thread before returning. A default-made sender has
// neither state and returns false.
bool ReplySender::reply(std::vector<ReflectedValue> arguments) const {
    if (local_) {
        if (local_->answered.exchange(true)) return false;
        local_->deliver(std::move(arguments));
        return true;
    }
    return state_ && state_->reply(std::move(arguments));
}

// Describes the kind of request, not its progress: it stays true after the reply was sent.
bool ReplySender::expectsReply() const { return local_ || (state_ && state_->expectsReply()); }

// Touches no member and needs no lock; callers pass their own copy of the channel, which outlives
// a concurrent reconnect or invalidate.
Result<void> ConnectionState::writeMessage(const std::shared_ptr<SocketChannel>& channel, WireMessage message,
                                           const OutgoingDescriptors& descriptors) {
    auto frame = encodeFrame(std::move(message));
    if (!frame) return frame.error();
    // The channel sends whole frames in the order they are handed over, whatever the thread.
    return channel->send(std::move(frame).value(), descriptors.descriptors());
}

// Takes the map by value, already detached from pending_, so a callback that sends a new request
// cannot disturb the iteration.
void ConnectionState::failPending(std::unordered_map<std::uint64_t, Pending> pending, const Error& error) {
    for (auto& [id, p] : pending) {
        if (p.callback) p.callback(error);
    }
}

// Needs mutex_ held, phase Interrupted and a reconnect path. Members change only after both the
// socket and the channel were opened, so a failure leaves the connection Interrupted and the next
// request tries again.
Result<void> ConnectionState::reconnectLocked() {
    auto socket = connectUnixSocket(*reconnectPath_);
    if (!socket) return socket.error();
    PeerIdentity peer = readPeerIdentity(socket->get());
    auto channel = SocketChannel::open(std::move(socket).value(), peer.pid, nullptr, kKeptReplyRoom);
    if (!channel) return channel.error();
    peer_ = std::move(peer);
    channel_ = std::move(channel).value();
    // Raised before reading starts, because startReadingLocked captures the new number for its
    // handlers.
    ++generation_;
    phase_ = Phase::Open;
    if (resumed_) startReadingLocked();
    return {};
}

// Checks the request, reconnects if needed, registers the callback and writes the frame. Failures
// are reported through the callback on the calling thread, before this returns; a reply comes
// later on the connection's thread. For a one-way request the callback is run on failure only.
void ConnectionState::send(std::string selector, std::vector<ReflectedValue> arguments, ReplyCallback callback,
                           bool oneWay) {
    // Must be called with mutex_ released, as the callback may use this connection again. Every
    // caller below that holds the lock unlocks first.
    auto fail = [&](ConnectionErrorCode code, std::string message) {
        if (callback) callback(connectionError(code, std::move(message)));
    };

    OutgoingDescriptors descriptors;
    WireMessage message;
    message.kind = MessageKind::Request;
    message.selector = selector;
    message.expectsReply = !oneWay;
    message.arguments = encodeArguments(arguments, descriptors);
    // Descriptors are checked before the lock is taken and an id is used, so a bad argument
    // neither reconnects nor leaves a pending entry.
    for (const auto& d : descriptors.descriptors()) {
        if (!d || !d->valid()) return fail(ConnectionErrorCode::BadRequest, "argument holds no open descriptor");
    }
    if (descriptors.descriptors().size() > kMaximumDescriptorsPerMessage)
        return fail(ConnectionErrorCode::BadRequest, "too many descriptors in one message");
    message.descriptorCount = descriptors.descriptors().size();

    std::shared_ptr<SocketChannel> channel;
    std::uint64_t requestId = 0;
    {
        std::unique_lock lock(mutex_);
        if (phase_ == Phase::Invalidated) {
            lock.unlock();
            return fail(ConnectionErrorCode::Invalidated, "connection invalidated");
        }
        const MethodDescription* method = remote_.method(selector);
        std::string problem;
        if (!method) {
            // Equality is the mismatch here: a method with a reply sent one-way (true, true), or
            // one without a reply sent expecting one (false, false).
            problem = "'" + selector + "' is not a request of " + remote_.name();
        } else if (method->hasReply() == oneWay) {
            problem = "'" + selector + (oneWay ? "' expects a reply" : "' is one-way");
        } else if (method->arguments.size() != arguments.size()) {
            problem = "'" + selector + "' takes " + std::to_string(method->arguments.size()) + " arguments";
        }
        if (!problem.empty()) {
            lock.unlock();
            return fail(ConnectionErrorCode::BadRequest, problem);
        }
        // The reconnect runs under the lock, so of several threads sending after an interruption
        // one connects and the others then find the phase Open. They wait on mutex_ meanwhile.
        if (phase_ == Phase::Interrupted) {
            auto reconnected = reconnectPath_
                                   ? reconnectLocked()
                                   : Result<void>(connectionError(ConnectionErrorCode::Interrupted, "peer went away"));
            if (!reconnected) {
                lock.unlock();
                return fail(ConnectionErrorCode::Interrupted, "reconnect failed: " + reconnected.error().message);
            }
        }
        requestId = nextRequestId_++;
        message.requestId = requestId;
        channel = channel_;
        // Registered before the frame is written: the reply may arrive on the connection's thread
        // before writeMessage returns, and without an entry it would count as a reply to an
        // unknown request and close the connection.
        if (!oneWay) pending_.emplace(requestId, Pending{selector, generation_, std::move(callback)});
    }

    // Written outside the lock, so two threads may put ids 8 and 7 on the wire in that order;
    // replies are matched by id, not by position.
    auto written = writeMessage(channel, std::move(message), descriptors);
    if (written) return;
    ReplyCallback owner;
    {
        std::lock_guard lock(mutex_);
        // If the entry is gone, an interruption or invalidation took it meanwhile and runs the
        // callback itself, so this failure is not reported a second time. One-way requests were
        // never entered and still own their callback.
        auto it = pending_.find(requestId);
        if (it != pending_.end()) {
            owner = std::move(it->second.callback);
            pending_.erase(it);
        }
    }
    if (oneWay) owner = std::move(callback);
    if (owner) owner(connectionError(ConnectionErrorCode::SendFailed, written.error().message));
}

// Sends an answer or an abandonment for one incoming request. True means the reply was handed to
// the channel as asked; false also covers a reply that went out as Abandoned in place of the given
// arguments.
bool ConnectionState::sendReply(std::uint64_t generation, std::uint64_t requestId, const std::string& selector,
                                std::vector<ReflectedValue> arguments, ReplyStatus status) {
    std::shared_ptr<SocketChannel> channel;
    std::function<void(const Error&)> reportProblem;
    bool miscounted = false;
    {
        std::lock_guard lock(mutex_);
        // A reply belongs to the socket its request came on. After a reconnect the new socket's
        // peer knows nothing of the old ids, so it is dropped.
        if (phase_ != Phase::Open || generation != generation_) return false;
        const MethodDescription* method = exported_.method(selector);
        const std::size_t expected = method && method->replyArguments ? method->replyArguments->size() : 0;
        // With one declared reply argument, reply({}) gives 0 != 1: the arguments are cleared, the
        // peer hears Abandoned, the handler's mistake is reported and the caller gets false.
        // Unlike a peer's protocol error, this leaves the connection open.
        if (status == ReplyStatus::Answered && arguments.size() != expected) {
            // A handler's mistake must not leave the sender waiting: it hears of an abandoned reply.
            reportProblem = protocolErrorHandler_;
            miscounted = true;
            arguments.clear();
            status = ReplyStatus::Abandoned;
        }
        channel = channel_;
    }
    if (miscounted && reportProblem)
        reportProblem(connectionError(ConnectionErrorCode::BadRequest,
                                      "reply to '" + selector + "' with the wrong number of arguments"));

    OutgoingDescriptors descriptors;
    WireMessage message;
    message.kind = MessageKind::Reply;
    message.requestId = requestId;
    message.status = status;
    message.arguments = encodeArguments(std::move(arguments), descriptors);
    for (const auto& d : descriptors.descriptors()) {
        // A closed descriptor, or too many of them, turns the whole reply into an abandoned one,
        // so the requester's callback still runs.
        if (!d || !d->valid() || descriptors.descriptors().size() > kMaximumDescriptorsPerMessage) {
            message.arguments.clear();
            message.status = ReplyStatus::Abandoned;
            descriptors = OutgoingDescriptors();
            // Leaving the loop at once is required: the assignment above replaced the list being
            // iterated.
            break;
        }
    }
    message.descriptorCount = descriptors.descriptors().size();
    // Noted before the message is moved into writeMessage, to decide whether an abandonment should
    // follow a failed write. A failed abandonment is not tried again.
    const ReplyStatus sent = message.status;
    auto written = writeMessage(channel, std::move(message), descriptors);
    if (!written && sent == ReplyStatus::Answered) {
        // Too large or unencodable: the sender still hears back once.
        WireMessage abandoned{MessageKind::Reply, requestId, {}, true, ReplyStatus::Abandoned, {}, 0};
        (void)writeMessage(channel, abandoned, OutgoingDescriptors());
        return false;
    }
    return written.ok() && !miscounted && message.status == status;
}

// Ends the connection for good: marks it, closes the channel, fails the waiting requests, then
// runs the invalidation handler. That order means callbacks and handler already see isValid() as
// false.
void ConnectionState::invalidate() {
    std::unordered_map<std::uint64_t, Pending> pending;
    std::shared_ptr<SocketChannel> channel;
    std::function<void()> invalidationHandler;
    RequestHandler exportedHandler;
    std::function<void()> interruptionHandler;
    std::function<void(const Error&)> protocolErrorHandler;
    std::function<void(std::string_view)> requestObserver;
    {
        std::lock_guard lock(mutex_);
        // The first caller does the work. A second one returns at once, possibly before the first
        // has finished running the callbacks.
        if (phase_ == Phase::Invalidated) return;
        phase_ = Phase::Invalidated;
        // Taken under the same lock that sets the phase, so no request can be registered after the
        // swap and be left without an answer.
        pending.swap(pending_);
        channel = channel_;
        invalidationHandler = std::move(invalidationHandler_);
        exportedHandler = std::move(exportedHandler_);
        interruptionHandler = std::move(interruptionHandler_);
        protocolErrorHandler = std::move(protocolErrorHandler_);
        requestObserver = std::move(requestObserver_);
        // A moved-from std::function has an unspecified value, so each slot is emptied explicitly.
        invalidationHandler_ = nullptr;
        protocolErrorHandler_ = nullptr;
        exportedHandler_ = nullptr;
        interruptionHandler_ = nullptr;
        requestObserver_ = nullptr;
    }
    if (channel) channel->close();
    failPending(std::move(pending), connectionError(ConnectionErrorCode::Invalidated, "connection invalidated"));
    if (invalidationHandler) invalidationHandler();
    // The handlers go only now, so the invalidation handler still finds the exported one;
    // dropping them breaks the cycles of handlers that hold their own connection.
}

// The socket ended without an error. With a reconnect path the connection becomes Interrupted and
// can be used again; without one it is invalidated.
void ConnectionState::peerClosed(std::uint64_t generation) {
    std::unordered_map<std::uint64_t, Pending> pending;
    std::function<void()> interruptionHandler;
    std::shared_ptr<SocketChannel> channel;
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::Open || generation != generation_) return;
        if (reconnectPath_) {
            phase_ = Phase::Interrupted;
            pending.swap(pending_);
            // Copied, not moved as in invalidate, because the handler serves later interruptions
            // too.
            interruptionHandler = interruptionHandler_;
            channel = channel_;
        }
    }
    if (!reconnectPath_) {
        invalidate();
        return;
    }
    channel->close();
    // The phase is already Interrupted and the lock is free, so a callback may send again at once,
    // which reconnects before the interruption handler has run.
    failPending(std::move(pending), connectionError(ConnectionErrorCode::Interrupted, "connection interrupted"));
    if (interruptionHandler) interruptionHandler();
}

// Reports the reason first and invalidates after, so the report handler still finds a valid
// connection. A report from an earlier socket is ignored.
void ConnectionState::protocolError(std::uint64_t generation, const Error& error) {
    std::function<void(const Error&)> report;
    pid_t pid = -1;
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Invalidated || generation != generation_) return;
        report = protocolErrorHandler_;
        pid = peer_.pid;
    }
    if (report) {
        report(error);
    } else {
        reportToStandardError(pid, error);
    }
    invalidate();
}

// Runs on the connection's thread for each frame. Descriptors travel beside the payload, so the
// message's own count decides how many of the received ones belong to it.
bool ConnectionState::handleFrame(std::span<const std::uint8_t> payload, ReceivedDescriptors& received,
                                  std::uint64_t generation) {
    auto message = parseMessage(payload);
    if (!message) {
        protocolError(generation, message.error());
        return false;
    }
    auto descriptors = received.take(message->descriptorCount);
    if (!descriptors) {
        protocolError(generation, Error{kWireErrorDomain, 1, "message announces descriptors that did not come"});
        return false;
    }
    return handleMessage(std::move(message).value(), std::move(descriptors).value(), generation);
}

bool ConnectionState::handleMessage(WireMessage message, IncomingDescriptors descriptors, std::uint64_t generation) {
    if (message.kind == MessageKind::Request) {
        std::function<void(std::string_view)> observer;
        {
            std::lock_guard lock(mutex_);
            // The phase is checked here and again after the observer, which runs unlocked and may
            // have invalidated the connection; then nothing is decoded and the handler is not
            // called.
            if (phase_ != Phase::Open || generation != generation_) return false;
            observer = requestObserver_;
        }
        if (observer) observer(message.selector);
        RequestHandler handler;
        Result<std::vector<ReflectedValue>> arguments = std::vector<ReflectedValue>{};
        {
            std::lock_guard lock(mutex_);
            if (phase_ != Phase::Open || generation != generation_) return false;
            const MethodDescription* method = exported_.method(message.selector);
            // A known method must agree with the message on whether a reply is expected. An
            // unknown selector passes this test and is left to takeArguments.
            if (method && method->hasReply() != message.expectsReply) {
                arguments = Error{kWireErrorDomain, 1,
                                  "request '" + message.selector + "' " +
                                      (message.expectsReply ? "expects a reply it does not have" : "sent one-way")};
            } else {
                arguments = takeArguments(message, message.selector, false, exported_, descriptors);
            }
            handler = exportedHandler_;
        }
        if (!arguments) {
            protocolError(generation, arguments.error());
            return false;
        }
        // Made even when no handler is set: the unused sender then goes at the return, and the
        // requester hears Abandoned instead of waiting. ReplyState copies the selector, which is
        // moved away just below.
        ReplySender reply(std::make_shared<ReplyState>(weak_from_this(), generation, message.requestId,
                                                       message.selector, message.expectsReply));
        if (handler)
            handler(IncomingRequest{std::move(message.selector), std::move(arguments).value(), std::move(reply)});
        return true;
    }

    Pending pending;
    Result<std::vector<ReflectedValue>> arguments = std::vector<ReflectedValue>{};
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::Open || generation != generation_) return false;
        // The entry is removed as it is found, so a second reply to request 5 finds nothing and
        // closes the connection as a reply to an unknown request.
        auto it = pending_.find(message.requestId);
        if (it == pending_.end()) {
            arguments = Error{kWireErrorDomain, 1, "reply to unknown request " + std::to_string(message.requestId)};
        } else {
            pending = std::move(it->second);
            pending_.erase(it);
            arguments = takeArguments(message, pending.selector, true, remote_, descriptors);
        }
    }
    // An unknown id leaves `pending` empty, so there is no callback to tell and closing is all
    // that remains.
    if (!pending.callback && !arguments) {
        protocolError(generation, arguments.error());
        return false;
    }
    // The entry has already left pending_, so the invalidation does not fail it with Invalidated;
    // its callback hears Refused instead.
    if (!arguments) {
        // Closed first, so whoever hears of the refusal finds the connection gone.
        protocolError(generation, arguments.error());
        pending.callback(connectionError(ConnectionErrorCode::Refused, arguments.error().message));
        return false;
    }
    if (message.status == ReplyStatus::Abandoned) {
        pending.callback(
            connectionError(ConnectionErrorCode::Abandoned, "'" + pending.selector + "' was not answered"));
    } else {
        pending.callback(std::move(arguments));
    }
    return true;
}

bool RemoteProxy::conformsTo(std::string_view protocolName) const { return state_ && state_->conformsTo(protocolName); }

// An empty proxy still runs the callback, at once, so callers need no separate check.
void RemoteProxy::send(std::string selector, std::vector<ReflectedValue> arguments, ReplyCallback callback) const {
    if (!state_) {
        if (callback) callback(connectionError(ConnectionErrorCode::Invalidated, "no connection"));
        return;
    }
    state_->send(std::move(selector), std::move(arguments), std::move(callback), false);
}

bool RemoteProxy::sendOneWay(std::string selector, std::vector<ReflectedValue> arguments) const {
    if (!state_) return false;
    bool ok = true;
    // Capturing `ok` by reference holds because a one-way callback is not stored: it runs inside
    // this call or not at all. True means the frame was handed to the channel, not that the peer
    // has read it.
    state_->send(
        std::move(selector), std::move(arguments), [&ok](const Result<std::vector<ReflectedValue>>&) { ok = false; },
        true);
    return ok;
}

// Passing the path on is what makes this end reconnectable. Nothing is read until resume().
Result<Connection> Connection::connect(const std::filesystem::path& socketPath) {
    auto socket = connectUnixSocket(socketPath);
    if (!socket) return socket.error();
    PeerIdentity peer = readPeerIdentity(socket->get());
    auto channel = SocketChannel::open(std::move(socket).value(), peer.pid, nullptr, kKeptReplyRoom);
    if (!channel) return channel.error();
    return Connection(std::make_shared<ConnectionState>(std::move(channel).value(), std::move(peer), socketPath));
}

Result<Connection> Connection::adopt(FileDescriptor socket, std::shared_ptr<void> slot) {
    // Read before the socket is moved into the channel.
    PeerIdentity peer = readPeerIdentity(socket.get());
    auto channel = SocketChannel::open(std::move(socket), peer.pid, std::move(slot));
    if (!channel) return channel.error();
    // No reconnect path: the accepting side cannot call the peer back, so its closing ends the
    // connection.
    return Connection(std::make_shared<ConnectionState>(std::move(channel).value(), std::move(peer), std::nullopt));
}

// A handle without a connection answers like one whose peer is unknown: -1 here, nothing or an
// empty identity below.
pid_t Connection::processIdentifier() const { return state_ ? state_->peer().pid : -1; }
std::optional<AuditToken> Connection::auditToken() const {
    if (!state_) return std::nullopt;
    PeerIdentity peer = state_->peer();
    if (!peer.credentialsKnown) return std::nullopt;
    return peer.auditToken;
}
PeerIdentity Connection::peer() const { return state_ ? state_->peer() : PeerIdentity{}; }

// On an empty handle this and the setters below do nothing, and the handler passed in is simply
// dropped.
void Connection::setExportedInterface(ProtocolInterface interface) {
    if (state_) state_->setExportedInterface(std::move(interface));
}
void Connection::setExportedHandler(RequestHandler handler) {
    if (state_) state_->setExportedHandler(std::move(handler));
}
void Connection::setRemoteInterface(ProtocolInterface interface) {
    if (state_) state_->setRemoteInterface(std::move(interface));
}
void Connection::setInterruptionHandler(std::function<void()> handler) {
    if (state_) state_->setInterruptionHandler(std::move(handler));
}
void Connection::setInvalidationHandler(std::function<void()> handler) {
    if (state_) state_->setInvalidationHandler(std::move(handler));
}
void Connection::setProtocolErrorHandler(std::function<void(const Error&)> handler) {
    if (state_) state_->setProtocolErrorHandler(std::move(handler));
}
void Connection::setRequestObserver(std::function<void(std::string_view)> observer) {
    if (state_) state_->setRequestObserver(std::move(observer));
}
void Connection::resume() {
    if (state_) state_->resume();
}
void Connection::invalidate() {
    if (state_) state_->invalidate();
}
bool Connection::isValid() const { return state_ && state_->isValid(); }
// The proxy shares the state, so it stays usable across reconnects; from an empty handle it is
// empty too.
RemoteProxy Connection::remoteProxy() const { return RemoteProxy(state_); }

}  // namespace orvane::platform::wallpaperkit
