#pragma once
// The extension's one log file, "extension.log" in its Documents folder, and the verbose
// switch. The extension has no console, so this file is its only diagnostic channel.
//
// Every line is "[" ISO-8601-UTC-with-milliseconds "] " message "\n". Before a line is
// appended the file's size is checked; at 1 MiB or more the files shift
// (extension.log -> extension.1.log -> extension.2.log) and a fresh file is started.
//
// Locking: `logLock_` is a leaf lock. Nothing done while holding it takes any other lock of
// the extension, so any thread may log, also from inside its own locks.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::ext {

class ExtensionLog {
public:
    // A file whose end offset is at least this is rotated before the next line.
    static constexpr std::uint64_t kRotationSize = 1'048'576;
    static constexpr const char* kVerboseSwitchName = "VERBOSE_LOG";

    // Creates `documentsDir` if it is missing (a failure is ignored: writes then fail quietly).
    explicit ExtensionLog(std::filesystem::path documentsDir);
    ~ExtensionLog();
    ExtensionLog(const ExtensionLog&) = delete;
    ExtensionLog& operator=(const ExtensionLog&) = delete;

    // The process-wide log in the container's Documents folder, made on first use and never
    // destroyed, so that code running during process exit can still log.
    static ExtensionLog& shared();

    // Appends one line. Never fails towards the caller.
    void write(std::string_view message);

    // True when "VERBOSE_LOG" existed in the Documents folder at the first call; the answer
    // never changes afterwards, so creating or deleting the marker needs a new process.
    bool verboseEnabled();

    // Builds and writes the message only when the verbose switch is on, so verbose lines
    // cost nothing but the switch test otherwise.
    template <typename BuildMessage>
    void writeVerbose(BuildMessage&& buildMessage) {
        if (verboseEnabled()) write(std::forward<BuildMessage>(buildMessage)());
    }

    const std::filesystem::path& logURL() const { return logURL_; }
    // extension.{number}.log beside the live file.
    std::filesystem::path rotatedURL(int number) const;

private:
    int getLogHandle();   // requires logLock_
    int openLogHandle();  // requires logLock_
    void rotateLog();     // requires logLock_

    const std::filesystem::path documentsDir_;
    const std::filesystem::path logURL_;

    std::mutex logLock_;
    int handle_ = -1;  // guarded by logLock_; -1 when no handle is cached

    std::once_flag verboseOnce_;
    bool verbose_ = false;  // written once under verboseOnce_
};

// The shared log's entry points, as every subsystem of the extension calls them.
void extensionLog(std::string_view message);
bool verboseLoggingEnabled();

template <typename BuildMessage>
void extensionLogVerbose(BuildMessage&& buildMessage) {
    ExtensionLog::shared().writeVerbose(std::forward<BuildMessage>(buildMessage));
}

}  // namespace orvane::ext
