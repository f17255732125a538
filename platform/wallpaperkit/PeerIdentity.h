#pragma once
// Who is at the other end of a Unix stream socket, taken from the kernel when the connection
// is made: SO_PEERCRED's process, user and group, the audit token built from them, and the
// peer's executable, resolved through a process descriptor right away.
//
// The process id in SO_PEERCRED is the one of connect time. The executable is resolved through
// SO_PEERPIDFD where the kernel has it (bound to the connecting process itself); otherwise
// pidfd_open on that id, which leaves a window in which a peer that exits right after
// connecting and has its id reused could be mistaken for the newcomer. In both cases the
// process descriptor is checked to be alive after /proc/<pid>/exe is read, so a path read
// from an exited process is never reported.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/FileDescriptor.h"

namespace orvane::platform::wallpaperkit {

// 32 bytes, eight 32-bit words in host order, laid out as on the host's system: audit user,
// effective user, effective group, real user, real group, process id, session, process
// version (here the low bits of the process's start time, which tell reused ids apart).
using AuditToken = std::array<std::uint8_t, 32>;

enum class AuditTokenField : std::size_t {
    AuditUser = 0,
    EffectiveUser = 1,
    EffectiveGroup = 2,
    RealUser = 3,
    RealGroup = 4,
    ProcessId = 5,
    Session = 6,
    ProcessVersion = 7,
};

std::uint32_t auditTokenField(const AuditToken& token, AuditTokenField field);

struct PeerIdentity {
    // False when the kernel gave no credentials for the socket; then nothing below is known
    // and whoever validates the peer must refuse it.
    bool credentialsKnown = false;
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    AuditToken auditToken{};
    // How the process descriptor was obtained.
    bool pidfdFromSocket = false;
    std::shared_ptr<const FileDescriptor> pidfd;
    // The executable's path, and an O_PATH descriptor of the very file, for checks that must
    // not be fooled by a path replaced afterwards. Nothing when it could not be resolved.
    std::optional<std::filesystem::path> executable;
    std::shared_ptr<const FileDescriptor> executableDescriptor;
};

// Never fails: what cannot be established stays unknown (see `credentialsKnown` and
// `executable`), so that the caller's validation decides and reports.
PeerIdentity readPeerIdentity(int socketFd);

// The executable the peer's process runs now, read through its process descriptor: nothing
// when the process is gone, its descriptor unknown, or the executable cannot be named.
struct PeerExecutable {
    std::filesystem::path path;
    std::shared_ptr<const FileDescriptor> descriptor;  // O_PATH, of the very file
};
std::optional<PeerExecutable> currentExecutable(const PeerIdentity& peer);

}  // namespace orvane::platform::wallpaperkit
