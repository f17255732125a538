/*
 * Builds a peer's identity from the credentials the kernel holds for a socket, filled out with
 * what /proc says about that process. readPeerIdentity takes the credentials, gets a process
 * descriptor, packs the audit token and then calls currentExecutable, which later callers can use
 * again on the same identity. The process descriptor ties these steps together: a path found
 * through the numeric id is accepted only if that descriptor still answers afterwards.
 */
#include "platform/wallpaperkit/PeerIdentity.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::platform::wallpaperkit {

namespace {

#ifndef SO_PEERPIDFD
// For headers that lack the option. A kernel that does not know it fails the getsockopt call, and
// readPeerIdentity falls back to pidfd_open.
constexpr int SO_PEERPIDFD = 77;
#endif

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Falls back to the given user when the file is missing or holds no number.
std::uint32_t readLoginUid(pid_t pid, uid_t fallback) {
    std::ifstream in(procPath(pid, "loginuid"));
    unsigned long long value = 0;
    if (in >> value) return static_cast<std::uint32_t>(value);
    return static_cast<std::uint32_t>(fallback);
}

// Field 22 of /proc/<pid>/stat, after the parenthesised command name (which may hold spaces).
std::uint32_t readStartTime(pid_t pid) {
    std::ifstream in(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(in, line)) return 0;
    // The last parenthesis is sought because the name may contain some itself: in "7 (a) b) S 1"
    // the fields resume at "S", which is field 3.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    unsigned long long start = 0;
    // Fields 3..21 precede the start time.
    for (int i = 3; i <= 21 && rest >> field; ++i) {
    }
    if (!(rest >> start)) return 0;
    // Keeps the low 32 bits, so 4294967301 becomes 5. 0 stands for a start time that could not be
    // read.
    return static_cast<std::uint32_t>(start);
}

// Fields are word indexes: ProcessId, 5, goes to bytes 20 to 23.
void putWord(AuditToken& token, AuditTokenField field, std::uint32_t value) {
    std::memcpy(token.data() + static_cast<std::size_t>(field) * 4, &value, 4);
}

// Signal 0 delivers nothing and only checks that the process can be signalled; a lack of
// permission therefore also answers false.
bool processAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

}  // namespace

std::uint32_t auditTokenField(const AuditToken& token, AuditTokenField field) {
    std::uint32_t value = 0;
    std::memcpy(&value, token.data() + static_cast<std::size_t>(field) * 4, 4);
    return value;
}

PeerIdentity readPeerIdentity(int socketFd) {
    PeerIdentity identity;
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred || cred.pid <= 0)
        return identity;

    identity.credentialsKnown = true;
    identity.pid = cred.pid;
    identity.uid = cred.uid;
    identity.gid = cred.gid;

    int pidfd = -1;
    socklen_t pidfdLength = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &pidfdLength) == 0 && pidfd >= 0) {
        identity.pidfdFromSocket = true;
    } else {
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, cred.pid, 0));
    }
    // Without a process descriptor the pointer stays null, and currentExecutable then reports
    // nothing.
    if (pidfd >= 0) identity.pidfd = std::make_shared<FileDescriptor>(pidfd);

    putWord(identity.auditToken, AuditTokenField::AuditUser, readLoginUid(cred.pid, cred.uid));
    putWord(identity.auditToken, AuditTokenField::EffectiveUser, cred.uid);
    putWord(identity.auditToken, AuditTokenField::EffectiveGroup, cred.gid);
    // The kernel gives one user and one group for the peer, so the real and effective fields get
    // the same values.
    putWord(identity.auditToken, AuditTokenField::RealUser, cred.uid);
    putWord(identity.auditToken, AuditTokenField::RealGroup, cred.gid);
    putWord(identity.auditToken, AuditTokenField::ProcessId, static_cast<std::uint32_t>(cred.pid));
    const pid_t session = ::getsid(cred.pid);
    putWord(identity.auditToken, AuditTokenField::Session, session < 0 ? 0u : static_cast<std::uint32_t>(session));
    putWord(identity.auditToken, AuditTokenField::ProcessVersion, readStartTime(cred.pid));

    if (auto executable = currentExecutable(identity)) {
        identity.executable = std::move(executable->path);
        identity.executableDescriptor = std::move(executable->descriptor);
    }
    return identity;
}

std::optional<PeerExecutable> currentExecutable(const PeerIdentity& peer) {
    if (!peer.credentialsKnown || !peer.pidfd || !peer.pidfd->valid()) return std::nullopt;
    const std::string exeLink = procPath(peer.pid, "exe");
    char buffer[4096];
    // readlink adds no terminator and cuts silently, so a result that fills the buffer is refused
    // below as possibly truncated.
    const ssize_t n = ::readlink(exeLink.c_str(), buffer, sizeof buffer);
    FileDescriptor exe(::open(exeLink.c_str(), O_PATH | O_CLOEXEC));
    // Read before the liveness check, so that a path read from an exited process (whose id
    // may already be another's) is never reported.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || !exe || !processAlive(peer.pidfd->get()))
        return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    // The kernel marks an executable that was unlinked or replaced; nothing can be said about
    // such a file by its path.
    if (path.ends_with(" (deleted)")) return std::nullopt;
    return PeerExecutable{std::filesystem::path(path), std::make_shared<FileDescriptor>(exe.release())};
}

}  // namespace orvane::platform::wallpaperkit
