/*
 * Serves a Unix stream socket: listen() prepares the folder, clears a dead socket, binds, and
 * hands the descriptor to a shared State whose strand runs the accept loop. Each turn of the loop
 * ends by waiting for readability, posting another turn or starting a timer, until stop() ends it.
 * Accepted sockets become connections that carry a counter token, which is how the limit on open
 * connections is kept. State is held by shared pointers in its pending handlers, so it can outlive
 * the Listener that owns it.
 */
#include "platform/wallpaperkit/Listener.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/wallpaperkit/SocketIo.h"
#include "platform/wallpaperkit/SocketReactor.h"

namespace orvane::platform::wallpaperkit {

namespace {

Error listenError(std::string message, int code = 1) { return Error{"WallpaperKitListener", code, std::move(message)}; }

Error systemError(const std::string& what, int error) { return listenError(what + ": " + std::strerror(error), error); }

// A socket that still accepts belongs to a running listener; one that refuses was left behind.
Result<void> removeStaleSocket(const std::filesystem::path& path) {
    // lstat looks at the path itself, so a symbolic link is refused as not a socket instead of
    // being followed.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return systemError("cannot inspect " + path.string(), errno);
    }
    if (!S_ISSOCK(info.st_mode)) return listenError(path.string() + " exists and is not a socket");
    auto probe = connectUnixSocket(path);
    if (probe) return listenError("another process is listening at " + path.string(), EADDRINUSE);
    // ECONNREFUSED means the file has no listener, and ENOENT that it vanished since the lstat.
    // Any other failure, such as EACCES, proves neither, so the file is left alone.
    if (probe.error().code != ECONNREFUSED && probe.error().code != ENOENT)
        return listenError("cannot tell whether " + path.string() + " is in use: " + probe.error().message);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("cannot remove " + path.string(), errno);
    return {};
}

}  // namespace

// Creates missing parents first by calling itself, so each folder made on the way passes the same
// checks. With /run/u present, /run/u/a/b makes a, then b.
Result<void> prepareSocketFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return listenError("socket path has no folder");
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and is refused
    // below as not a folder.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        const auto parent = folder.parent_path();
        if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
            auto created = prepareSocketFolder(parent);
            if (!created) return created;
        }
        // EEXIST means someone else made the entry in the meantime; the checks below judge it like
        // one that was there before.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return systemError("cannot create " + folder.string(), errno);
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return systemError("cannot inspect " + folder.string(), errno);
    if (!S_ISDIR(info.st_mode)) return listenError(folder.string() + " is not a folder");
    if (info.st_uid != ::geteuid()) return listenError(folder.string() + " is not owned by the user");
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return listenError(folder.string() + " is writable by other users");
    return {};
}

namespace {

// Accepts in one turn of the listener's strand before it yields the thread.
constexpr int kAcceptsPerTurn = 64;
// How long the listener waits when the process has no descriptor or memory to accept with.
constexpr auto kRetryAfterShortage = std::chrono::milliseconds(100);

// Derives the limit from the soft descriptor limit: 1024 descriptors give (1024 - 256) / 3 = 256
// connections, 4096 give 1280, clamped to 1024. At 256 or fewer the subtraction would wrap, so the
// result is 1.
std::size_t defaultMaximumConnections() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return Listener::kDefaultMaximumConnections;
    const auto limit = static_cast<std::size_t>(files.rlim_cur);
    const std::size_t room = limit > Listener::kReservedDescriptors
                                 ? (limit - Listener::kReservedDescriptors) / Listener::kDescriptorsPerConnection
                                 : 1;
    return std::clamp<std::size_t>(room, 1, Listener::kDefaultMaximumConnections);
}

// Counts one open connection for as long as its channel holds it.
struct OpenConnection {
    // The counter is shared, not borrowed from the listener, because connections may stay open
    // after the listener is gone and still have to count themselves down.
    explicit OpenConnection(std::shared_ptr<std::atomic<std::size_t>> counter) : count(std::move(counter)) {
        count->fetch_add(1);
    }
    ~OpenConnection() { count->fetch_sub(1); }
    std::shared_ptr<std::atomic<std::size_t>> count;
};

}  // namespace

// Holds the accept loop and what it needs. It must be owned by a shared_ptr, since each handler
// captures shared_from_this() to keep the state alive until it has run.
class Listener::State : public std::enable_shared_from_this<Listener::State> {
public:
    explicit State(asio::io_context& context) : strand(asio::make_strand(context)), acceptor(context), retry(context) {}

    std::filesystem::path path;
    // Inode and device identify the socket file this listener bound, so that stop() can tell it
    // from a later one at the same path.
    ino_t socketInode = 0;
    dev_t socketDevice = 0;
    std::size_t maximum = kDefaultMaximumConnections;
    const std::shared_ptr<std::atomic<std::size_t>> open = std::make_shared<std::atomic<std::size_t>>(0);
    // Atomic because stop() may be called from another thread while the strand reads it.
    std::atomic<bool> stopped{false};

    asio::strand<asio::io_context::executor_type> strand;
    // Touched on the strand only.
    asio::posix::stream_descriptor acceptor;
    asio::steady_timer retry;
    AcceptHandler onAccept;
    std::function<void(std::size_t)> onRefused;

    // One wait reports once, so ready() has to arm again, post itself or start the timer on each
    // way out, except after a stop; otherwise accepting would end silently.
    void arm() {
        acceptor.async_wait(asio::posix::descriptor_base::wait_read,
                            asio::bind_executor(strand, [self = shared_from_this()](const asio::error_code& error) {
                                self->ready(error);
                            }));
    }

    void ready(const asio::error_code& error) {
        // A handler that was already queued when the acceptor closed still runs, and must not
        // touch the descriptor.
        if (stopped) return;
        if (error) return waitForResources();
        for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
            // The listening socket is non-blocking, so an empty backlog gives EAGAIN here instead
            // of holding up the strand.
            const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return arm();
                // These end one call or one connection, not the listener. They still use up one of
                // the turn's 64 rounds.
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                // No descriptor or memory to accept with: the connection waits in the backlog.
                return waitForResources();
            }
            take(FileDescriptor(fd));
            // The accept handler may itself have called stop(), which closes the acceptor at once
            // on this strand; another accept would use a closed descriptor.
            if (stopped) return;
        }
        // The backlog may hold more, so the next turn is posted without waiting for readability,
        // and other work on the thread gets its chance in between.
        asio::post(strand, [self = shared_from_this()] { self->ready({}); });
    }

    // Whatever goes wrong with one connection stays with that connection.
    void take(FileDescriptor socket) {
        // An exception that escaped would leave ready() before it arms again, and no further
        // connection would be accepted.
        try {
            // Connections are added only here, on the strand, so the count can only fall between
            // this check and the adoption, and the maximum is not exceeded.
            const std::size_t current = open->load();
            if (current >= maximum) {
                socket.reset();
                if (onRefused) onRefused(current);
                return;
            }
            auto connection = Connection::adopt(std::move(socket), std::make_shared<OpenConnection>(open));
            if (!connection) {
                std::fprintf(stderr, "[WallpaperKit] cannot serve a new connection: %s\n",
                             connection.error().message.c_str());
                return;
            }
            // Without a handler, a connection is treated as refused.
            if (!onAccept || !onAccept(*connection)) connection->invalidate();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "[WallpaperKit] a new connection failed: %s\n", failure.what());
        }
    }

    // A connection left in the backlog keeps the socket readable, so arming at once would spin.
    // The pause gives descriptors time to be freed.
    void waitForResources() {
        retry.expires_after(kRetryAfterShortage);
        retry.async_wait(asio::bind_executor(strand, [self = shared_from_this()](const asio::error_code& error) {
            if (!error && !self->stopped) self->arm();
        }));
    }

    void stop() {
        // Only the first call tears down; the destructor's call after an explicit stop() does
        // nothing.
        if (stopped.exchange(true)) return;
        auto shutDown = [this] {
            asio::error_code ignored;
            retry.cancel();
            acceptor.close(ignored);
        };
        // On the strand the teardown has to run directly: waiting for a posted task would block
        // the very strand that must run it.
        if (strand.running_in_this_thread()) {
            shutDown();
        } else {
            // Waits for an accept handler that is running to finish, so none runs afterwards.
            std::promise<void> done;
            auto finished = done.get_future();
            // Capturing locals by reference is sound because this thread waits below until the
            // task has set the promise.
            asio::post(strand, [&] {
                shutDown();
                done.set_value();
            });
            finished.wait();
        }
        // Remove the socket only while it is still ours: another listener may have taken the path.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_ino == socketInode && info.st_dev == socketDevice)
            ::unlink(path.c_str());
    }
};

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { stop(); }

void Listener::stop() { state_->stop(); }

const std::filesystem::path& Listener::path() const { return state_->path; }

std::size_t Listener::maximumConnections() const { return state_->maximum; }

std::size_t Listener::openConnections() const { return state_->open->load(); }

// Nothing is left at the path on failure: steps before bind create no socket file, and later ones
// go through unbind.
Result<std::unique_ptr<Listener>> Listener::listen(const std::filesystem::path& socketPath, AcceptHandler onAccept,
                                                   Options options) {
    auto context = SocketReactor::next();
    if (!context) return context.error();
    auto folder = prepareSocketFolder(socketPath.parent_path());
    if (!folder) return folder.error();
    auto stale = removeStaleSocket(socketPath);
    if (!stale) return stale.error();

    sockaddr_un address{};
    unsigned length = 0;
    if (!unixSocketAddress(socketPath, &address, length))
        return listenError("socket path is too long: " + socketPath.string(), ENAMETOOLONG);

    // SOCK_NONBLOCK is what lets the accept loop drain the backlog until EAGAIN.
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return systemError("socket", errno);
    // Accepted sockets take this from the listening one, so that even the bytes a peer sends
    // before it is accepted name their sender.
    if (auto credentials = requestSenderCredentials(socket.get()); !credentials) return credentials.error();
    // The socket file takes the socket's mode at bind, so it is never more open than 0600.
    (void)::fchmod(socket.get(), 0600);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return systemError("cannot bind " + socketPath.string(), errno);
    // Takes the error as a value because unlink may overwrite errno before the message is built.
    const auto unbind = [&](int error, const std::string& what) {
        ::unlink(socketPath.c_str());
        return systemError(what, error);
    };
    // The result of fchmod is ignored, so this checked chmod is what guarantees the mode. The
    // socket does not listen yet, so no one can connect before it.
    if (::chmod(socketPath.c_str(), 0600) != 0) return unbind(errno, "cannot restrict " + socketPath.string());
    auto state = std::make_shared<State>(**context);
    state->path = socketPath;
    state->onAccept = std::move(onAccept);
    state->onRefused = std::move(options.onRefused);
    state->maximum = options.maximumConnections ? options.maximumConnections : defaultMaximumConnections();
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) == 0) {
        state->socketInode = info.st_ino;
        state->socketDevice = info.st_dev;
    }
    // Peers can connect from here on; they wait in the backlog until the loop is armed, when
    // handlers and limit are already set.
    if (::listen(socket.get(), SOMAXCONN) != 0) return unbind(errno, "cannot listen at " + socketPath.string());
    asio::error_code error;
    // On success the acceptor owns the descriptor, and the release below keeps it from being
    // closed twice. On failure the local owner still closes it.
    state->acceptor.assign(socket.get(), error);
    if (error) return unbind(error.value(), "cannot serve " + socketPath.string());
    (void)socket.release();
    // Posted because the acceptor may be touched on the strand only.
    asio::post(state->strand, [state] { state->arm(); });
    return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

}  // namespace orvane::platform::wallpaperkit
