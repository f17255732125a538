/*
 * Carries commands between a client and the running agent over a local stream socket, and holds
 * both ends. The serving end binds and listens first, then starts one accept thread, which hands
 * each connection to a detached thread that reads a line, runs the handler and writes the reply.
 * The client end connects, writes its line and reads until the peer closes. Both ends build the
 * address from the same name, so they meet only when user id and HOME agree. Destruction wakes the
 * accept thread through an eventfd and joins it, without waiting for commands still running.
 */
#include "agent/AgentControl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "platform/system/Paths.h"

namespace orvane::agent {
namespace {

// The limit is tested between reads, so a line can pass it by part of a buffer: 4095 bytes held
// plus one read of 512 gives 4607.
constexpr std::size_t kLongestCommand = 4096;

// The name starts at the second byte of sun_path, and the zero before it makes the address
// abstract. The length must count only the bytes used, because in that namespace trailing zeros
// would be part of the name: a name of 44 bytes gives 2 + 1 + 44 = 47.
sockaddr_un addressFor(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), size);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

// A send may take only part of the text, so the rest is retried. MSG_NOSIGNAL turns a vanished
// peer into a false result instead of a SIGPIPE that could end the process.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const auto end = std::min(line.find(' ', start), line.size());
        words.emplace_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// Nothing is quoted, so a word must hold no space or newline: "set" and "my file" would be split
// into three words at the other end.
std::string joinWords(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
    return line;
}

// The kernel supplies these credentials, not the client. Abstract sockets have no file
// permissions, so this check is what keeps other users out; a failed lookup counts as a refusal.
bool sameUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

void serveOne(FileDescriptor connection, const AgentControl::Handler& handler) {
    std::string line;
    char buffer[512];
    while (line.find('\n') == std::string::npos && line.size() < kLongestCommand) {
        const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    // Without a newline, find gives npos and the whole text is kept, so a client that stops
    // sending early still has its partial line handled.
    line = line.substr(0, line.find('\n'));
    ControlReply reply;
    if (!sameUser(connection.get())) {
        reply.error = "refused: not the agent's user";
    } else {
        reply = handler(splitWords(line));
    }
    std::string text;
    for (const auto& output : reply.lines) text += output + "\n";
    // The client takes the last line as the status, so an error message must stay on one line.
    text += reply.error ? "error " + *reply.error + "\n" : "ok\n";
    writeAll(connection.get(), text);
}

}  // namespace

std::string AgentControl::socketName() {
    // FNV-1a of HOME: a short, stable name for any length of path.
    std::uint64_t hash = 14695981039346656037ull;
    // Unsigned bytes matter: a signed char above 127 would be sign-extended and change the upper
    // half of the hash.
    for (unsigned char c : platform::paths::home().string()) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // The longest result is 23 + 10 + 1 + 16 = 50 characters, which fits here and in sun_path.
    char name[64];
    std::snprintf(name, sizeof name, "orvane-wallpaper-agent-%u-%016llx", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(hash));
    return name;
}

Result<std::unique_ptr<AgentControl>> AgentControl::serve(Handler handler) {
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return commonError(std::string("cannot make the control socket: ") + std::strerror(errno));
    socklen_t length = 0;
    const sockaddr_un address = addressFor(socketName(), length);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return commonError("cannot bind the control socket " + socketName() + ": " + std::strerror(errno));
    }
    if (::listen(listener.get(), 16) != 0) return commonError(std::string("cannot listen: ") + std::strerror(errno));
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.valid()) return commonError(std::string("cannot make an eventfd: ") + std::strerror(errno));
    return std::unique_ptr<AgentControl>(new AgentControl(std::move(listener), std::move(wake), std::move(handler)));
}

AgentControl::AgentControl(FileDescriptor listener, FileDescriptor wake, Handler handler)
    : listener_(std::move(listener)), wake_(std::move(wake)), handler_(std::move(handler)) {
    // Started in the body, once the members the loop reads are initialised.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

AgentControl::~AgentControl() {
    const std::uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
    // The join must finish before the descriptors are destroyed, since the loop still polls them.
    acceptor_.join();
}

void AgentControl::acceptLoop() {
    for (;;) {
        pollfd sources[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(sources, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before accepting, so a stop wins over a waiting connection.
        if (sources[1].revents != 0) return;
        FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) continue;
        // Detached: a command still running when the agent ends dies with the process.
        std::thread([connection = std::move(connection), handler = handler_]() mutable {
            // Uses its own copy of the handler and nothing of this object, so it may outlast it;
            // whatever the handler refers to must last as long.
            serveOne(std::move(connection), handler);
        }).detach();
    }
}

// An error in the Result means that the exchange failed; a command the agent rejected comes back
// as a successful Result with the reply's error set.
Result<ControlReply> AgentControl::send(const std::vector<std::string>& words) {
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid()) return commonError(std::string("cannot make a socket: ") + std::strerror(errno));
    socklen_t length = 0;
    const sockaddr_un address = addressFor(socketName(), length);
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return commonError("no wallpaper agent is running for HOME " + platform::paths::home().string());
    }
    if (!writeAll(connection.get(), joinWords(words) + "\n")) return commonError("the agent closed the connection");
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ControlReply reply;
    std::size_t at = 0;
    std::optional<std::string> last;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Each line is held back until another follows, so the status never lands among the
        // output: "a", "b", "ok" leaves a and b in lines and "ok" in last.
        if (last) reply.lines.push_back(*last);
        last = text.substr(at, end - at);
        at = end + 1;
    }
    if (!last) return commonError("the agent ended without an answer");
    if (*last == "ok") return reply;
    if (last->rfind("error ", 0) == 0) {
        reply.error = last->substr(6);
        return reply;
    }
    return commonError("the agent answered in an unknown form: " + *last);
}

}  // namespace orvane::agent
