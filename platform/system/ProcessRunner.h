#pragma once
// Runs a command to completion: an executable path and an argument vector (never a shell),
// standard output and standard error into one pipe, the child in a process group of its
// own, and a watchdog that ends that group when the command runs too long.
//
// The runner never waits for more than the child: once the child has exited, whatever it
// left in the pipe is read and the run ends, even if a background process of the command
// still holds the pipe open.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/Result.h"

namespace orvane::platform::system {

struct ProcessOptions {
    // Time from launch after which the child's process group gets SIGTERM.
    std::chrono::milliseconds watchdog{12'000};
    // Time after SIGTERM after which the group gets SIGKILL.
    std::chrono::milliseconds killGrace{2'000};
    // Output beyond this is read and dropped, so a flooding child neither blocks nor
    // exhausts memory.
    std::size_t maxOutputBytes = 64u << 20;
};

struct ProcessResult {
    enum class Termination { Exited, Signalled };

    pid_t pid = 0;  // also the id of the child's process group
    Termination termination = Termination::Exited;
    int code = 0;  // the exit status, or the number of the signal that ended the child
    bool watchdogFired = false;
    bool outputTruncated = false;
    std::string output;  // standard output and standard error as written, raw bytes
    // User and system CPU time of the child (and of the children it waited for), in seconds.
    double cpuSeconds = 0;

    bool exitedWith(int status) const { return termination == Termination::Exited && code == status; }
    // The output as UTF-8 text; output that is not valid UTF-8 counts as the empty text.
    std::string outputText() const;
};

class ProcessRunner {
public:
    // Fails when the command cannot be started (missing or not executable); every outcome
    // of a started command, the watchdog included, is a result.
    static Result<ProcessResult> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                     const ProcessOptions& options = {});
};

}  // namespace orvane::platform::system
