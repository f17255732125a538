/*
 * Launches the extension and its clients with posix_spawn and judges them from outside, by exit
 * status and by the files they write. An ExtensionProcess builds a temporary home when
 * constructed, start() launches the extension into it, and runClient and emptyConnection then
 * launch clients that get the socket path as their first argument. The waits poll every few
 * milliseconds against a steady-clock deadline, so a missing event ends in false or nothing
 * instead of a hang. Log and client output lie in that home and vanish with the ExtensionProcess,
 * but outlast stop().
 */
#include "ExtensionHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::ext::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 5ms;

}  // namespace

// A file that does not open puts nothing in the stream, so pollers may call this before the file
// exists.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TemporaryFolder::TemporaryFolder(const std::string& stem) {
    std::string pattern = "/tmp/" + stem + ".XXXXXX";
    // mkdtemp replaces the six X characters in place, so the same string holds the real name
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(const fs::path& executable, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const fs::path& outputFile) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Splits at the first equals sign: A=b=c gives the name A and the value b=c.
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Applied after the inherited variables, so a given value replaces one of the same name.
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers refer into envText, so they are taken only once it has stopped growing; a
    // reallocation could move the strings.
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText = {executable.string()};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps the write end out of spawned children. A child holding a copy would
    // never see end of input when closeInput() closes ours.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open above, since it copies whatever standard output is at that moment.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawn returns the error number itself, which is why the message uses it and not errno.
    const int error = ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    input_ = pipeFds[1];
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + executable.string() + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    closeInput();
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        (void)wait(5s);
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    // The -1 makes a second call do nothing; the destructor calls again after an explicit close.
    input_ = -1;
}

void ChildProcess::signal(int number) {
    // Once the child is reaped its pid may belong to another process, so a known status stops the
    // signal.
    if (pid_ > 0 && !status_) ::kill(pid_, number);
}

// Checks at least once, so a zero timeout is a plain non-blocking question. The status is kept
// because a child can be reaped only once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // Exit code 1 gives 1; an end by SIGKILL gives -9.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

fs::path testClientExecutable() { return ORVANE_EXTENSION_TEST_CLIENT; }

fs::path installClient(const fs::path& folder, const std::string& name, unsigned fileMode, const fs::path& source) {
    fs::create_directories(folder);
    const fs::path target = folder / name;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    ::chmod(target.c_str(), fileMode);
    return target;
}

ExtensionProcess::ExtensionProcess(Options options)
    : options_(std::move(options)), home_("orvane-ext-home") {
    socket_ = home_.path() / "run" / "extension.sock";
    trusted_ = home_.path() / "trusted";
    // mkdtemp creates the home as 0700 and new folders follow the umask, so both modes are then
    // set explicitly.
    fs::create_directories(trusted_);
    ::chmod(home_.path().c_str(), 0755);
    ::chmod(trusted_.c_str(), 0755);
    fs::create_directories(documents());
    if (options_.verbose) std::ofstream(documents() / "VERBOSE_LOG").put('\n');
}

ExtensionProcess::~ExtensionProcess() {
    if (process_) (void)stop();
}

fs::path ExtensionProcess::documents() const {
    return home_.path() / "Library" / "Containers" / "com.quorlane.orvane.wallpaperhost.extension" / "Data" /
           "Documents";
}

bool ExtensionProcess::start() {
    std::map<std::string, std::string> environment = {
        {"HOME", home_.path().string()},
        {"ORVANE_EXTENSION_SOCKET", socket_.string()},
        {"ORVANE_WALLPAPERKIT", options_.framework.value_or(ORVANE_WALLPAPERKIT_LIBRARY).string()},
        {"ORVANE_TRUSTED_CALLER_DIRS", trusted_.string()},
    };
    // Options come last and can replace even the socket path; socket() still returns the default
    // one.
    for (const auto& [name, value] : options_.environment) environment[name] = value;
    process_ = std::make_unique<ChildProcess>(ORVANE_EXTENSION_EXECUTABLE, std::vector<std::string>{}, environment,
                                              home_.path() / "extension.out");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The extension says so once its socket is listening; a probe connection of our own
        // would show up in its log as a refused caller.
        if (countLines("[Extension] Accepting connections on ") > 0) return true;
        // An early exit ends the wait at once, and the child keeps its status for a later stop().
        if (process_->wait(0ms)) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

std::optional<int> ExtensionProcess::stop() {
    if (!process_) return std::nullopt;
    process_->signal(SIGTERM);
    auto status = process_->wait();
    // Destroying the child kills it if SIGTERM did not end it in time.
    process_.reset();
    return status;
}

pid_t ExtensionProcess::pid() const { return process_ ? process_->pid() : -1; }

std::string ExtensionProcess::log() const { return fileText(documents() / "extension.log"); }

// Counts matching lines, not occurrences, over the whole log.
std::size_t ExtensionProcess::countLines(const std::string& fragment) const {
    std::istringstream lines(log());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(fragment) != std::string::npos) ++count;
    }
    return count;
}

bool ExtensionProcess::waitForLines(const std::string& fragment, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Older lines count too, so a caller waiting for a new one must add the number already there.
    while (countLines(fragment) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

ClientRun ExtensionProcess::runClient(const fs::path& client, const std::vector<std::string>& commands) const {
    std::vector<std::string> arguments = {socket_.string()};
    arguments.insert(arguments.end(), commands.begin(), commands.end());
    // Shared by all instances; a fresh name matters because output files are opened for appending.
    static int runNumber = 0;
    const fs::path output = home_.path() / ("client-" + std::to_string(++runNumber) + ".out");
    ChildProcess child(client, arguments, {}, output);
    child.closeInput();
    ClientRun run;
    // Outside both exit codes and negated signal numbers, so it can only mean a timeout.
    run.status = child.wait(15s).value_or(-1000);
    run.output = fileText(output);
    return run;
}

bool ExtensionProcess::emptyConnection(const fs::path& client) {
    // Both counts are taken before the client starts, so one more line of each kind marks this
    // connection.
    const std::size_t accepted = countLines("XPC accepted with full protocol");
    const std::size_t invalidated = countLines("context(s) for reuse");
    const fs::path output = home_.path() / "hold.out";
    ChildProcess child(client, {socket_.string(), "hold"}, {}, output);
    const bool wasAccepted = waitForLines("XPC accepted with full protocol", accepted + 1);
    // End of input lets the holding client go, which must not happen before the acceptance was
    // seen.
    child.closeInput();
    (void)child.wait();
    return wasAccepted && waitForLines("context(s) for reuse", invalidated + 1);
}

}  // namespace orvane::ext::testing
