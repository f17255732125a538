/*
 * Runs a program with its output and errors captured through one pipe and its standard input
 * empty. A single loop waits on the pipe and the child's exit, feeding OutputCollector and
 * escalating from SIGTERM to SIGKILL when time runs out. The loop ends when the child itself is
 * reaped, not at end of file, because a descendant may hold the pipe open longer.
 */
#include "platform/system/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/Utf8.h"

extern char** environ;

namespace orvane::platform::system {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it; -1 means none. Copying is disabled because two owners would
// close the same number twice, perhaps after it had been reused.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Keeps pipe ends clear of 0, 1 and 2: duplicating a descriptor onto itself in the child
// would leave its close-on-exec flag set and the child without output.
int aboveStandardStreams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

Error spawnError(const std::filesystem::path& executable, int error) {
    return commonError("cannot start " + executable.string() + ": " + std::strerror(error), error);
}

// Appends to the result through a reference, so the result must outlive the collector. The
// descriptor is borrowed and must be non-blocking, or reading an empty pipe would hang.
class OutputCollector {
public:
    OutputCollector(int fd, std::size_t limit, ProcessResult& result) : fd_(fd), limit_(limit), result_(result) {}

    // Reads until the pipe is empty; false at end of file.
    bool readAvailable() { return readUpTo(SIZE_MAX); }

    // What is in the pipe now, and no more: a writer that is still running cannot keep the
    // runner here.
    void drainBuffered() {
        int buffered = 0;
        if (ioctl(fd_, FIONREAD, &buffered) < 0 || buffered <= 0) return;
        readUpTo(static_cast<std::size_t>(buffered));
    }

private:
    // Returns true while the pipe may still deliver (budget spent or nothing to read now) and
    // false at end of file or on a real read error; run then stops polling the pipe.
    bool readUpTo(std::size_t budget) {
        std::array<char, 65536> chunk{};
        while (budget > 0) {
            const ssize_t n = ::read(fd_, chunk.data(), std::min(chunk.size(), budget));
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            budget -= static_cast<std::size_t>(n);
            append(chunk.data(), static_cast<std::size_t>(n));
        }
        return true;
    }

    void append(const char* data, std::size_t size) {
        // The inner min keeps the unsigned subtraction from wrapping. With limit 100, 90 bytes
        // stored and 25 arriving, room is 10: ten bytes are kept, the rest are discarded and the
        // flag is set. Reading goes on past the limit so that a full pipe does not block the
        // child.
        const std::size_t room = limit_ - std::min(limit_, result_.output.size());
        if (size > room) result_.outputTruncated = true;
        result_.output.append(data, std::min(size, room));
    }

    int fd_;
    std::size_t limit_;
    ProcessResult& result_;
};

int millisecondsUntil(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    // Rounding up turns 0.4 ms left into 1; rounding down would give 0 and make the loop spin
    // until the deadline. A deadline already past gives 0, and no deadline gives -1, poll's
    // endless wait.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
}

}  // namespace

// Empty text can therefore mean either no output or output that is not valid UTF-8.
std::string ProcessResult::outputText() const { return utf8::isValid(output) ? output : std::string(); }

Result<ProcessResult> ProcessRunner::run(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments, const ProcessOptions& options) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) < 0) return spawnError(executable, errno);
    FileDescriptor readEnd(aboveStandardStreams(ends[0]));
    FileDescriptor writeEnd(aboveStandardStreams(ends[1]));
    if (readEnd.get() < 0 || writeEnd.get() < 0) return spawnError(executable, EMFILE);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Our own signal mask and ignored signals (SIGPIPE, typically) are not the child's.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child the leader of a new group whose id is its pid, which is what
    // kill(-pid) below relies on to reach descendants that stay in the group.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);

    std::vector<char*> argv;
    std::string program = executable.string();
    argv.push_back(program.data());
    // argv needs writable char pointers, so the arguments are copied; copies and program must stay
    // alive and unchanged until the spawn.
    std::vector<std::string> copies(arguments);
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our own write end must go, or the pipe would never report end of file.
    writeEnd.reset();
    if (spawned != 0) return spawnError(executable, spawned);

    ProcessResult result;
    result.pid = pid;
    fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    OutputCollector collector(readEnd.get(), options.maxOutputBytes, result);
    bool pipeOpen = true;

    // A pidfd turns the child's exit into a poll event; kernels without one fall back to a
    // short poll interval with non-blocking waits.
    FileDescriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

    const auto watchdogDeadline = Clock::now() + options.watchdog;
    std::optional<Clock::time_point> killDeadline;
    int status = 0;
    for (;;) {
        const auto now = Clock::now();
        // The flag makes SIGTERM go out once; SIGKILL follows only if the child is still not
        // reaped after killGrace. Clearing killDeadline then leaves a plain wait for the exit.
        if (!result.watchdogFired && now >= watchdogDeadline) {
            result.watchdogFired = true;
            kill(-pid, SIGTERM);
            killDeadline = now + options.killGrace;
        } else if (killDeadline && now >= *killDeadline) {
            kill(-pid, SIGKILL);
            killDeadline.reset();
        }

        std::array<pollfd, 2> fds{};
        nfds_t count = 0;
        if (pipeOpen) fds[count++] = {readEnd.get(), POLLIN, 0};
        if (pidfd.get() >= 0) fds[count++] = {pidfd.get(), POLLIN, 0};
        int timeout = millisecondsUntil(result.watchdogFired ? killDeadline : std::optional(watchdogDeadline));
        // Without a pidfd, poll cannot notice the exit, so a wait is cut to at most 10 ms and
        // wait4 below checks again.
        if (pidfd.get() < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
        if (::poll(fds.data(), count, timeout) < 0 && errno != EINTR) {
            const int error = errno;
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return commonError("cannot wait for " + program + ": " + std::strerror(error), error);
        }

        // fds[0] is the pipe only while pipeOpen is set; after that the pidfd may take the slot.
        if (pipeOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            pipeOpen = collector.readAvailable();
        }
        struct rusage usage {};
        const pid_t waited = wait4(pid, &status, WNOHANG, &usage);
        if (waited == pid) {
            const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
            result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
            break;
        }
        if (waited < 0 && errno != EINTR) {
            return commonError("lost track of " + program + ": " + std::strerror(errno), errno);
        }
    }

    // The child may have written between the last read and its exit, so what is buffered is still
    // collected.
    if (pipeOpen) collector.drainBuffered();
    if (WIFSIGNALED(status)) {
        result.termination = ProcessResult::Termination::Signalled;
        result.code = WTERMSIG(status);
    } else {
        result.termination = ProcessResult::Termination::Exited;
        result.code = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace orvane::platform::system
