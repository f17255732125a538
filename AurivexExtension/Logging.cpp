#include "AurivexExtension/Logging.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "common/AtomicFile.h"
#include "common/ReferenceTime.h"
#include "platform/system/Paths.h"

namespace orvane::ext {

namespace fs = std::filesystem;

namespace {

// Writes all of `line`; a line normally goes out in one call, the loop only covers
// interrupted or short writes.
bool writeAll(int fd, std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

ExtensionLog::ExtensionLog(fs::path documentsDir)
    : documentsDir_(std::move(documentsDir)), logURL_(documentsDir_ / "extension.log") {
    std::error_code ignored;
    fs::create_directories(documentsDir_, ignored);
}

ExtensionLog::~ExtensionLog() {
    if (handle_ >= 0) ::close(handle_);
}

ExtensionLog& ExtensionLog::shared() {
    static ExtensionLog* const instance = new ExtensionLog(platform::paths::containerDocuments());
    return *instance;
}

fs::path ExtensionLog::rotatedURL(int number) const {
    return logURL_.parent_path() /
           (logURL_.stem().string() + "." + std::to_string(number) + logURL_.extension().string());
}

void ExtensionLog::write(std::string_view message) {
    // Formatting happens before the lock so that writers only queue for the write itself.
    std::string line;
    line.reserve(message.size() + 28);
    line += '[';
    line += reftime::iso8601Milliseconds(std::chrono::system_clock::now());
    line += "] ";
    line += message;
    line += '\n';

    std::lock_guard guard(logLock_);
    const int handle = getLogHandle();
    if (handle >= 0) {
        (void)writeAll(handle, line);
    } else {
        // The file can be neither opened nor created: keep at least the latest line.
        (void)writeFileAtomically(logURL_, std::string_view(line));
    }
}

bool ExtensionLog::verboseEnabled() {
    std::call_once(verboseOnce_, [this] {
        std::error_code ignored;
        verbose_ = fs::exists(documentsDir_ / kVerboseSwitchName, ignored);
    });
    return verbose_;
}

int ExtensionLog::getLogHandle() {
    if (handle_ < 0) {
        handle_ = openLogHandle();
        return handle_;
    }
    const off_t end = ::lseek(handle_, 0, SEEK_END);
    if (end < 0) return handle_;
    if (static_cast<std::uint64_t>(end) >= kRotationSize) {
        ::close(handle_);
        handle_ = -1;
        rotateLog();
        handle_ = openLogHandle();
    }
    return handle_;
}

int ExtensionLog::openLogHandle() {
    // O_APPEND keeps every line at the end even if the file is touched behind our back;
    // the size test still reads the end offset before each line. A link at the log's place
    // is not followed, and a FIFO there is not waited on: the open fails and the line goes
    // into a file of its own that replaces it.
    int fd = -1;
    do {
        fd = ::open(logURL_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void ExtensionLog::rotateLog() {
    std::error_code ignored;
    fs::remove(rotatedURL(2), ignored);
    if (fs::exists(rotatedURL(1), ignored)) fs::rename(rotatedURL(1), rotatedURL(2), ignored);
    if (fs::exists(logURL_, ignored)) fs::rename(logURL_, rotatedURL(1), ignored);
    // Generations beyond the two we keep can be left by earlier builds; clear them.
    for (int number = 3; number <= 5; ++number) fs::remove(rotatedURL(number), ignored);
}

void extensionLog(std::string_view message) { ExtensionLog::shared().write(message); }

bool verboseLoggingEnabled() { return ExtensionLog::shared().verboseEnabled(); }

}  // namespace orvane::ext
