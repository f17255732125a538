#include "AurivexExtension/CallerValidation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "AurivexExtension/Logging.h"
#include "platform/system/Settings.h"

namespace orvane::ext::CallerValidation {
namespace {

namespace fs = std::filesystem;
using platform::wallpaperkit::AuditTokenField;
using platform::wallpaperkit::Connection;

// Where the platform's own executables live: the staged tree's platform/bin stands for the
// system folder of the wallpaper host, so the stand-in host is trusted where it is installed
// (it must still pass the ownership checks like everything else).
std::vector<fs::path> platformFolders() {
    std::vector<fs::path> folders;
    if (auto stage = platform::settings::stageRoot()) folders.push_back(*stage / "platform" / "bin");
    return folders;
}

// Folders are compared in the kernel's spelling of paths: resolved, without symbolic links.
fs::path resolved(const fs::path& folder) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(folder, error);
    return error ? folder.lexically_normal() : canonical;
}

bool isWithin(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

bool writableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// OpenSSH's rule for a folder on the way to a trusted file: root's and not writable by anyone
// else, or root's with the sticky bit, where no one may replace what root put there.
bool isSafeFolder(const struct stat& st) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
    return !writableByOthers(st) || (st.st_mode & S_ISVTX) != 0;
}

void logLine(const std::string& line) { extensionLog(line); }

void logRejected(CodeCheckStatus status) {
    logLine("  [Caller] REJECTED non-Apple caller (status " + std::to_string(static_cast<int>(status)) + ")");
}

}  // namespace

std::optional<std::vector<fs::path>> trustedFolders() {
    std::vector<fs::path> folders = platformFolders();
    if (auto extra = platform::settings::environment(kTrustedCallerDirsVariable)) {
        std::string_view rest = *extra;
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) {
                if (entry.front() != '/') return std::nullopt;
                folders.emplace_back(entry);
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (auto& folder : folders) folder = resolved(folder);
    return folders;
}

CodeCheckStatus checkPlatformCode(const fs::path& path, const struct stat& executable,
                                  const std::vector<fs::path>& trusted) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return CodeCheckStatus::Unreadable;
    if (named.st_dev != executable.st_dev || named.st_ino != executable.st_ino) return CodeCheckStatus::Replaced;
    if (!S_ISREG(executable.st_mode)) return CodeCheckStatus::NotRegularFile;
    if (executable.st_uid != 0) return CodeCheckStatus::NotOwnedByRoot;
    if (writableByOthers(executable)) return CodeCheckStatus::WritableByOthers;
    for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) return CodeCheckStatus::Unreadable;
        if (!isSafeFolder(st)) return CodeCheckStatus::UnsafeFolder;
        if (folder == folder.root_path() || folder.empty() || folder == folder.parent_path()) break;
    }
    const fs::path parent = path.parent_path();
    for (const auto& folder : trusted) {
        if (isWithin(parent, folder)) return CodeCheckStatus::Valid;
    }
    return CodeCheckStatus::OutsideTrustedFolders;
}

namespace {

// The platform-code check of the executable at `path`, whose file the peer runs is
// `executable`; logs why when it fails.
bool passesCodeCheck(const fs::path& path, const struct stat& executable) {
    const auto trusted = trustedFolders();
    if (!trusted) {
        logLine("  [Caller] Could not build anchor-apple requirement — rejecting (fail-closed)");
        return false;
    }
    const CodeCheckStatus status = checkPlatformCode(path, executable, *trusted);
    if (status == CodeCheckStatus::Valid) return true;
    logRejected(status);
    return false;
}

}  // namespace

bool isAcceptable(const Connection& connection) {
    const auto peer = connection.peer();
    const auto token = connection.auditToken();
    // The audit token is only usable when the kernel gave the peer's credentials and the
    // token names the very process the connection reports.
    if (!token || peer.pid <= 0 ||
        static_cast<pid_t>(auditTokenField(*token, AuditTokenField::ProcessId)) != peer.pid ||
        connection.processIdentifier() != peer.pid) {
        logLine("  [Caller] auditToken SPI unavailable — rejecting (fail-closed)");
        return false;
    }

    struct stat executable {};
    int deriveStatus = 0;
    if (!peer.executable || !peer.executableDescriptor || !peer.executableDescriptor->valid()) {
        deriveStatus = kPeerExecutableUnknown;
    } else if (::fstat(peer.executableDescriptor->get(), &executable) != 0) {
        deriveStatus = -errno;
    }
    if (deriveStatus != 0) {
        logLine("  [Caller] Could not derive peer SecCode (status " + std::to_string(deriveStatus) +
                ") — rejecting (fail-closed)");
        return false;
    }

    if (!passesCodeCheck(*peer.executable, executable)) return false;

    if (peer.executable->filename() != kExpectedHostExecutable) {
        logLine("  [Caller] Apple caller is not WallpaperAgent — accepting with note");
    }
    return true;
}

bool isStillAcceptable(const Connection& connection) {
    const auto peer = connection.peer();
    const auto now = platform::wallpaperkit::currentExecutable(peer);
    struct stat accepted {}, running {};
    if (!now || !peer.executableDescriptor || ::fstat(now->descriptor->get(), &running) != 0 ||
        ::fstat(peer.executableDescriptor->get(), &accepted) != 0) {
        logLine("  [Caller] Could not derive peer SecCode (status " + std::to_string(kPeerExecutableUnknown) +
                ") — rejecting (fail-closed)");
        return false;
    }
    if (running.st_dev != accepted.st_dev || running.st_ino != accepted.st_ino) {
        logRejected(CodeCheckStatus::ExecutableChanged);
        return false;
    }
    return passesCodeCheck(now->path, running);
}

}  // namespace orvane::ext::CallerValidation
