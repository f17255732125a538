/*
 * Couples one non-blocking socket to an Asio strand for reading and to a lock-guarded queue for
 * writing. open() prepares the socket and start() posts the handlers to the strand; from then on
 * readiness callbacks pull bytes into a FrameReader and pass complete frames to the frame handler.
 * send() tries the socket directly on the caller's thread and leaves the rest to write callbacks
 * on the strand. The public object is a thin handle on a shared State, which pending callbacks
 * keep alive. Closing sets a flag and shuts the socket down at once, then releases resources on
 * the strand.
 */
#include "platform/wallpaperkit/SocketChannel.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "common/ThreadSafety.h"
#include "platform/wallpaperkit/FrameMemoryBudget.h"
#include "platform/wallpaperkit/SocketIo.h"
#include "platform/wallpaperkit/SocketReactor.h"
#include "platform/wallpaperkit/WireMessage.h"

namespace orvane::platform::wallpaperkit {

namespace {

Error channelError(std::string message) { return Error{kWireErrorDomain, 1, std::move(message)}; }

// Reads in one turn of a connection's strand before it yields the thread to the others.
constexpr int kReadsPerTurn = 16;

// The numbers are borrowed: they stay valid only while the shared descriptors they were read from
// are alive.
std::vector<int> rawDescriptors(const std::vector<std::shared_ptr<const FileDescriptor>>& descriptors) {
    std::vector<int> raw;
    raw.reserve(descriptors.size());
    for (const auto& d : descriptors) raw.push_back(d->get());
    return raw;
}

}  // namespace

void ReceivedDescriptors::add(FileDescriptor descriptor) {
    pending_.push_back(std::make_shared<const FileDescriptor>(std::move(descriptor)));
}

// All or nothing: with three pending, take(2) returns the oldest two and leaves one, and a second
// take(2) returns nothing and leaves that one in place. take(0) succeeds with an empty list.
std::optional<IncomingDescriptors> ReceivedDescriptors::take(std::size_t count) {
    if (pending_.size() < count) return std::nullopt;
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(count);
    IncomingDescriptors taken(pending_.begin(), end);
    pending_.erase(pending_.begin(), end);
    return taken;
}

// Separate from the handle because the second step of a close runs after the handle may be gone.
// Callbacks take shared_from_this(), so a State has to be owned by a shared_ptr, as open()
// arranges.
struct SocketChannel::State : std::enable_shared_from_this<SocketChannel::State> {
    State(asio::io_context& context, int fd, pid_t expectedSender, std::shared_ptr<void> openSlot,
          std::size_t keptFrameRoom)
        : strand(asio::make_strand(context)),
          descriptor(context),
          socket(fd),
          sender(expectedSender),
          reader(FrameMemoryBudget::shared(), keptFrameRoom),
          slot(std::move(openSlot)) {}

    // A frame not yet fully sent; the bytes from `sent` onward are still to go.
    struct Outgoing {
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
        std::vector<std::shared_ptr<const FileDescriptor>> descriptors;  // until the first byte is sent
    };

    asio::strand<asio::io_context::executor_type> strand;
    // Everything below up to the write lock is touched on the strand only.
    asio::posix::stream_descriptor descriptor;
    // The same descriptor number that `descriptor` owns, kept for direct socket calls. After
    // finishClose() the system may give the number to another file, so writers check socketOpen
    // under the lock before using it.
    const int socket;
    const pid_t sender;
    FrameReader reader;
    ReceivedDescriptors received;
    FrameHandler onFrame;
    EndHandler onEnd;
    std::shared_ptr<void> slot;

    // Set once by close() on the calling thread and read on the strand without the lock, hence
    // atomic.
    std::atomic<bool> closing{false};

    // Guards the socket's being open for writers on other threads, and the queue.
    Mutex writeLock;
    bool socketOpen ORVANE_GUARDED_BY(writeLock) = true;
    std::deque<Outgoing> queue ORVANE_GUARDED_BY(writeLock);
    std::size_t queuedBytes ORVANE_GUARDED_BY(writeLock) = 0;
    BudgetedBytes queuedCharge ORVANE_GUARDED_BY(writeLock){FrameMemoryBudget::shared()};
    // True from the moment a write wait is posted until writable() has drained the queue or given
    // up, so that at most one wait is outstanding however many frames are queued.
    bool waitingToWrite ORVANE_GUARDED_BY(writeLock) = false;

    void armRead() {
        descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                              asio::bind_executor(strand, [self = shared_from_this()](const asio::error_code& error) {
                                  self->readable(error);
                              }));
    }

    void readable(const asio::error_code& error) {
        // A callback already under way when the connection ended still arrives here; end() and
        // finishClose() clear onFrame, which turns it into a no-op.
        if (closing || !onFrame) return;
        if (error) return end(std::nullopt);
        try {
            // Each pass parses every complete frame before the next prepare(), because prepare()
            // may move or free the buffer that the payloads point into.
            for (int reads = 0; reads < kReadsPerTurn; ++reads) {
                auto room = reader.prepare();
                if (!room) return end(room.error());
                auto chunk = readChunk(socket, *room);
                if (!chunk) {
                    // The socket is drained for now, so the turn ends with a fresh wait. Leaving
                    // without arming or posting again would stop reading for good.
                    if (chunk.error().code == EAGAIN || chunk.error().code == EWOULDBLOCK) return armRead();
                    // A reset is the peer going away like an orderly close.
                    return end(std::nullopt);
                }
                // Queued before the bytes are parsed, so that a frame completed by this chunk
                // finds its descriptors already waiting.
                for (auto& fd : chunk->descriptors) received.add(std::move(fd));
                if (chunk->descriptorsTruncated) return end(channelError("too many descriptors in one message"));
                // Tested before the sender, so that the end of the stream is not mistaken for
                // bytes from an unknown process.
                if (chunk->bytes == 0) return end(std::nullopt);
                // An empty optional compares unequal to any process id, so bytes that arrive
                // without credentials are refused too. This comes before commit(), which keeps
                // foreign bytes away from the frame parser.
                if (sender > 0 && chunk->sender != sender) {
                    return end(channelError(
                        "bytes sent by " +
                        (chunk->sender ? "process " + std::to_string(*chunk->sender) : std::string("an unknown process")) +
                        ", not by process " + std::to_string(sender) + ", which connected"));
                }
                reader.commit(chunk->bytes);
                while (auto frame = reader.next()) {
                    if (!frame->ok()) return end(frame->error());
                    if (!onFrame(frame->value(), received) || closing) return;
                }
                // Descriptors run ahead of their frames by at most the frames in flight; a peer
                // that sends them unannounced is cut off before it can exhaust our descriptor table.
                if (received.size() > 4 * kMaximumDescriptorsPerMessage)
                    return end(channelError("descriptors sent without a message"));
            }
            // A peer that keeps sending yields the thread to the other connections now and then.
            asio::post(strand, [self = shared_from_this()] { self->readable({}); });
        } catch (const std::exception& failure) {
            end(channelError(std::string("could not serve the connection: ") + failure.what()));
        }
    }

    // Reports the end but leaves the socket open; releasing it takes a close(). The handler is
    // moved to a local and both members are cleared before the call, so a second end() finds
    // nothing to call. The explicit nullptr matters because a moved-from std::function has an
    // unspecified value.
    void end(std::optional<Error> failure) {
        if (closing) return;
        EndHandler handler = std::move(onEnd);
        onEnd = nullptr;
        onFrame = nullptr;
        if (handler) handler(std::move(failure));
    }

    void close() {
        // The exchange lets exactly one caller through, including when the handlers' destruction
        // in finishClose() destroys the handle and calls close() again.
        if (closing.exchange(true)) return;
        {
            // The lock keeps finishClose() from closing the descriptor between the test and the
            // shutdown.
            MutexLock lock(writeLock);
            // The peer hears of the end at once, whatever the strand is busy with.
            if (socketOpen) ::shutdown(socket, SHUT_RDWR);
        }
        asio::post(strand, [self = shared_from_this()] { self->finishClose(); });
    }

    void finishClose() {
        // The handlers may hold the last reference to their connection; they go here, on
        // the strand, after the frame being handled (if any) is done.
        onFrame = nullptr;
        onEnd = nullptr;
        {
            MutexLock lock(writeLock);
            // Cleared under the lock before the descriptor is closed: a sender inside the lock
            // finishes first, and a later one sees false and leaves the number alone.
            socketOpen = false;
            queue.clear();
            queuedBytes = 0;
            (void)queuedCharge.update(0);
        }
        asio::error_code ignored;
        descriptor.close(ignored);
        reader.release();
        received.clear();
        // Given up after the descriptor is closed, so the slot is not free while the socket still
        // exists.
        slot.reset();
    }

    Result<void> send(std::vector<std::uint8_t> frame, std::vector<std::shared_ptr<const FileDescriptor>> descriptors) {
        // Held from the first attempt to the queueing, so that frames from two threads cannot
        // interleave their bytes. The socket is non-blocking, so the lock is not held while
        // waiting for the peer.
        MutexLock lock(writeLock);
        if (!socketOpen || closing) return channelError("the connection is closed");
        std::size_t sent = 0;
        // Direct sending is allowed only with nothing queued; otherwise this frame would overtake
        // earlier ones or land in the middle of one.
        if (queue.empty()) {
            auto n = sendSome(socket, frame, rawDescriptors(descriptors));
            if (!n) {
                // The peer is gone; reading sees the end and closes the connection.
                ::shutdown(socket, SHUT_RDWR);
                return n.error();
            }
            sent = *n;
            if (sent == frame.size()) return {};
            // Descriptors left with the first byte, so sending them again would deliver
            // duplicates. When nothing was sent they stay with the queued frame.
            if (sent > 0) descriptors.clear();
        }
        // Charges the new total, not the increase: with 500 bytes queued and 400 of a 1000-byte
        // frame sent, it asks for 1100. On refusal the socket is shut down, since a frame may have
        // been cut short and the peer would take the next one's bytes for its remainder.
        if (!queuedCharge.update(queuedBytes + frame.size() - sent)) {
            ::shutdown(socket, SHUT_RDWR);
            return channelError("the peer does not read what is sent to it");
        }
        queuedBytes += frame.size() - sent;
        queue.push_back(Outgoing{std::move(frame), sent, std::move(descriptors)});
        if (!waitingToWrite) {
            waitingToWrite = true;
            // Posted because send() may run on any thread, while `descriptor` belongs to the
            // strand.
            asio::post(strand, [self = shared_from_this()] { self->armWrite(); });
        }
        return {};
    }

    void armWrite() {
        if (closing) return;
        descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                              asio::bind_executor(strand, [self = shared_from_this()](const asio::error_code& error) {
                                  self->writable(error);
                              }));
    }

    void writable(const asio::error_code& error) {
        if (closing) return;
        // Held across the whole drain. The armWrite() call below is fine under it: it takes no
        // lock, and async_wait does not run its handler before returning.
        MutexLock lock(writeLock);
        if (error || !socketOpen) {
            waitingToWrite = false;
            return;
        }
        while (!queue.empty()) {
            Outgoing& next = queue.front();
            auto n = sendSome(socket, std::span<const std::uint8_t>(next.bytes).subspan(next.sent),
                              rawDescriptors(next.descriptors));
            if (!n) {
                waitingToWrite = false;
                queue.clear();
                queuedBytes = 0;
                (void)queuedCharge.update(0);
                ::shutdown(socket, SHUT_RDWR);
                return;
            }
            // The socket is full and nothing went, descriptors included, so the front entry stays
            // as it is for the next wait.
            if (*n == 0) return armWrite();
            next.descriptors.clear();
            // With 400 of 1000 bytes sent earlier, an n of 600 brings `sent` to 1000 and the entry
            // is dropped; an n of 200 leaves it in front at 600, and the loop tries again.
            next.sent += *n;
            queuedBytes -= *n;
            if (next.sent == next.bytes.size()) queue.pop_front();
        }
        (void)queuedCharge.update(queuedBytes);
        waitingToWrite = false;
    }
};

// The socket parameter keeps ownership through every early return, and is released only once the
// stream descriptor has taken over. Releasing earlier would leak the descriptor on failure; not
// releasing would leave it with two owners.
Result<std::shared_ptr<SocketChannel>> SocketChannel::open(FileDescriptor socket, pid_t sender,
                                                           std::shared_ptr<void> slot, std::size_t keptFrameRoom) {
    auto context = SocketReactor::next();
    if (!context) return context.error();
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return channelError(std::string("cannot make the socket non-blocking: ") + std::strerror(errno));
    if (auto credentials = requestSenderCredentials(socket.get()); !credentials) return credentials.error();
    auto state = std::make_shared<State>(**context, socket.get(), sender, std::move(slot), keptFrameRoom);
    asio::error_code error;
    state->descriptor.assign(socket.get(), error);
    if (error) return channelError("cannot serve the socket: " + error.message());
    (void)socket.release();
    return std::shared_ptr<SocketChannel>(new SocketChannel(std::move(state)));
}

// The State outlives the handle: the posted finishClose() holds a reference until it has run.
SocketChannel::~SocketChannel() { state_->close(); }

void SocketChannel::start(FrameHandler onFrame, EndHandler onEnd) {
    // Installing the handlers on the strand keeps them out of reach of other threads. If close()
    // came first, they are simply destroyed with this callback.
    asio::post(state_->strand, [state = state_, onFrame = std::move(onFrame), onEnd = std::move(onEnd)]() mutable {
        if (state->closing) return;
        state->onFrame = std::move(onFrame);
        state->onEnd = std::move(onEnd);
        state->armRead();
    });
}

Result<void> SocketChannel::send(std::vector<std::uint8_t> frame,
                                 std::vector<std::shared_ptr<const FileDescriptor>> descriptors) {
    return state_->send(std::move(frame), std::move(descriptors));
}

void SocketChannel::close() { state_->close(); }

}  // namespace orvane::platform::wallpaperkit
