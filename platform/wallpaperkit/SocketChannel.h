#pragma once
// One connected Unix stream socket, served on the shared connection threads (SocketReactor).
//
// Reading: what arrives is gathered by a FrameReader (bounded by the frame memory budget) and
// handed on as whole frames, one at a time and in order, with the descriptors received so
// far. Every byte must come from the process that connected the socket, when it is known: a
// process that shares the socket with it (by fork, or by being handed the descriptor) is cut
// off at its first byte.
// Writing: never waits. What the socket cannot take at once is queued and sent as the peer
// reads; the queue beyond the connection's allowance is paid for by the frame memory budget,
// and a peer that lets it outgrow the budget is cut off.
//
// A channel holds itself alive while reading; close() ends that.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/Result.h"
#include "common/FileDescriptor.h"
#include "platform/wallpaperkit/ReflectedValueCodec.h"

namespace orvane::platform::wallpaperkit {

// Descriptors received ahead of the frames that announce them.
class ReceivedDescriptors {
public:
    void add(FileDescriptor descriptor);
    std::size_t size() const { return pending_.size(); }
    // The first `count` descriptors in the order they came; nothing when fewer came.
    std::optional<IncomingDescriptors> take(std::size_t count);
    void clear() { pending_.clear(); }

private:
    std::deque<std::shared_ptr<const FileDescriptor>> pending_;
};

class SocketChannel {
public:
    // A complete frame's payload, valid during the call only. False stops reading: the
    // connection is closing.
    using FrameHandler = std::function<bool(std::span<const std::uint8_t> payload, ReceivedDescriptors& descriptors)>;
    // Reading ended by itself: nothing when the peer closed or reset the socket, else why it
    // was cut off. Called at most once, and never after close().
    using EndHandler = std::function<void(std::optional<Error> failure)>;

    // Takes the socket. `sender` is the process every byte must come from (-1: not checked);
    // `slot` is held for as long as the socket stays open; the reader keeps up to
    // `keptFrameRoom` of room between large frames (FrameReader).
    static Result<std::shared_ptr<SocketChannel>> open(FileDescriptor socket, pid_t sender,
                                                       std::shared_ptr<void> slot = nullptr,
                                                       std::size_t keptFrameRoom = 0);

    ~SocketChannel();
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    // Starts reading; the handlers run on the channel's strand, one call at a time.
    void start(FrameHandler onFrame, EndHandler onEnd);
    // Sends the frame after those sent before it; the descriptors travel with its first byte.
    // An error when the channel is closed, the peer is gone, or it does not read.
    Result<void> send(std::vector<std::uint8_t> frame, std::vector<std::shared_ptr<const FileDescriptor>> descriptors);
    // Stops reading and writing, drops the handlers, closes the socket. From any thread,
    // also from inside a handler; later calls do nothing.
    void close();

    struct State;

private:
    explicit SocketChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace orvane::platform::wallpaperkit
