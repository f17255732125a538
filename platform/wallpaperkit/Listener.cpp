#include "platform/wallpaperkit/Listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/wallpaperkit/SocketIo.h"

namespace orvane::platform::wallpaperkit {

namespace {

Error listenError(std::string message, int code = 1) { return Error{"WallpaperKitListener", code, std::move(message)}; }

Error systemError(const std::string& what, int error) { return listenError(what + ": " + std::strerror(error), error); }

// A socket that still accepts belongs to a running listener; one that refuses was left behind.
Result<void> removeStaleSocket(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return systemError("cannot inspect " + path.string(), errno);
    }
    if (!S_ISSOCK(info.st_mode)) return listenError(path.string() + " exists and is not a socket");
    auto probe = connectUnixSocket(path);
    if (probe) return listenError("another process is listening at " + path.string(), EADDRINUSE);
    if (probe.error().code != ECONNREFUSED && probe.error().code != ENOENT)
        return listenError("cannot tell whether " + path.string() + " is in use: " + probe.error().message);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("cannot remove " + path.string(), errno);
    return {};
}

}  // namespace

Result<void> prepareSocketFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return listenError("socket path has no folder");
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        const auto parent = folder.parent_path();
        if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
            auto created = prepareSocketFolder(parent);
            if (!created) return created;
        }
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

class Listener::State {
public:
    std::filesystem::path path;
    FileDescriptor socket;
    FileDescriptor stopEvent;
    ino_t socketInode = 0;
    dev_t socketDevice = 0;
    AcceptHandler onAccept;
    std::thread thread;
    std::atomic<bool> stopped{false};

    void run() {
        pollfd fds[2] = {{socket.get(), POLLIN, 0}, {stopEvent.get(), POLLIN, 0}};
        while (!stopped.load()) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            FileDescriptor accepted(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!accepted) continue;
            Connection connection = Connection::adopt(std::move(accepted));
            if (!onAccept || !onAccept(connection)) connection.invalidate();
        }
    }

    void stop() {
        if (stopped.exchange(true)) return;
        const std::uint64_t one = 1;
        if (stopEvent) (void)::write(stopEvent.get(), &one, sizeof one);
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
        // Remove the socket only while it is still ours: another listener may have taken the path.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && info.st_ino == socketInode && info.st_dev == socketDevice)
            ::unlink(path.c_str());
    }
};

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { stop(); }

void Listener::stop() { state_->stop(); }

const std::filesystem::path& Listener::path() const { return state_->path; }

Result<std::unique_ptr<Listener>> Listener::listen(const std::filesystem::path& socketPath, AcceptHandler onAccept) {
    auto folder = prepareSocketFolder(socketPath.parent_path());
    if (!folder) return folder.error();
    auto stale = removeStaleSocket(socketPath);
    if (!stale) return stale.error();

    sockaddr_un address{};
    unsigned length = 0;
    if (!unixSocketAddress(socketPath, &address, length))
        return listenError("socket path is too long: " + socketPath.string(), ENAMETOOLONG);

    auto state = std::make_unique<State>();
    state->path = socketPath;
    state->onAccept = std::move(onAccept);
    state->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!state->socket) return systemError("socket", errno);
    // The socket file takes the socket's mode at bind, so it is never more open than 0600.
    (void)::fchmod(state->socket.get(), 0600);
    if (::bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return systemError("cannot bind " + socketPath.string(), errno);
    if (::chmod(socketPath.c_str(), 0600) != 0) {
        const int error = errno;
        ::unlink(socketPath.c_str());
        return systemError("cannot restrict " + socketPath.string(), error);
    }
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) == 0) {
        state->socketInode = info.st_ino;
        state->socketDevice = info.st_dev;
    }
    if (::listen(state->socket.get(), SOMAXCONN) != 0) {
        const int error = errno;
        ::unlink(socketPath.c_str());
        return systemError("cannot listen at " + socketPath.string(), error);
    }
    state->stopEvent.reset(::eventfd(0, EFD_CLOEXEC));
    if (!state->stopEvent) {
        const int error = errno;
        ::unlink(socketPath.c_str());
        return systemError("eventfd", error);
    }
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

}  // namespace orvane::platform::wallpaperkit
