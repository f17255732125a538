#pragma once
// Runs the staged extension as its own process in a temporary home, and stand-in host
// clients beside it, for tests that cross process boundaries. The extension's log is the
// test's window into it: the harness waits for lines to appear instead of sleeping.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::ext::testing {

// A temporary folder removed with everything in it when the owner goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& stem = "orvane-ext");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child process with its standard input on a pipe and its output in a file.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& outputFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void closeInput();
    void signal(int number);
    // The exit status, -signal when a signal ended it, nothing when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
};

// The whole text of a file; empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);

// The stand-in host of the tests (ExtensionTestClient).
std::filesystem::path testClientExecutable();

// A copy of a client executable at `folder`/`name` with the given mode.
std::filesystem::path installClient(const std::filesystem::path& folder, const std::string& name = "WallpaperAgent",
                                    unsigned fileMode = 0755,
                                    const std::filesystem::path& source = testClientExecutable());

struct ClientRun {
    int status = -1;
    std::string output;
};

class ExtensionProcess {
public:
    struct Options {
        std::optional<std::filesystem::path> framework;  // default: the staged library
        std::map<std::string, std::string> environment;  // extra settings
        bool verbose = true;
    };

    explicit ExtensionProcess(Options options);
    ExtensionProcess() : ExtensionProcess(Options{}) {}
    ~ExtensionProcess();

    // Starts the process and waits until its socket answers; false when it does not.
    bool start();
    // SIGTERM; the exit status (nothing when it did not end in time).
    std::optional<int> stop();

    pid_t pid() const;
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path documents() const;
    std::filesystem::path socket() const { return socket_; }
    // A folder the tests may make trusted (root's, 0755, listed in ORVANE_TRUSTED_CALLER_DIRS).
    const std::filesystem::path& trustedFolder() const { return trusted_; }
    std::filesystem::path trustedClient() const { return trusted_ / "WallpaperAgent"; }

    std::string log() const;
    std::size_t countLines(const std::string& fragment) const;
    // Waits until at least `count` lines contain `fragment`.
    bool waitForLines(const std::string& fragment, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Runs a client to its end.
    ClientRun runClient(const std::filesystem::path& client, const std::vector<std::string>& commands) const;
    // Opens one connection that the extension accepts, sends nothing and closes it; waits
    // until the extension has handled its invalidation.
    bool emptyConnection(const std::filesystem::path& client);

private:
    Options options_;
    TemporaryFolder home_;
    std::filesystem::path socket_;
    std::filesystem::path trusted_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvane::ext::testing
