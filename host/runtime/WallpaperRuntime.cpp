/*
 * Gathers the host tool's dealings with the running system, with one command runner at the centre:
 * registering the extension, killing the agent and listing its process numbers all go through it
 * and share its watchdog and failure message. Restarting the agent combines the kill with repeated
 * listings until an unknown process number turns up. The file locations are computed on first use
 * and then kept for the life of the process. Choosing displays stands apart and works on a list
 * that the caller can supply.
 */
#include "host/runtime/WallpaperRuntime.h"

#include <algorithm>
#include <thread>

#include "host/store/WallpaperStoreEntry.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/system/BundleLookup.h"
#include "platform/system/LaunchServices.h"
#include "platform/system/Paths.h"
#include "platform/system/ProcessRunner.h"
#include "platform/system/Settings.h"

namespace orvane::host::WallpaperRuntime {

// The store names the extension's choices by its bundle identifier, which is also the name of
// its container folder; both must stay one name.
static_assert(WallpaperStoreEntry::provider == std::string_view(platform::paths::kExtensionBundleIdentifier));

namespace {

// The system reports at most this many online displays.
constexpr std::size_t kMaximumDisplays = 32;

// The first `limit` code points of a UTF-8 text, never cutting a character in two.
std::string firstCharacters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Continuation bytes (10xxxxxx) do not count as characters: in "动a" with limit 1, bytes 1
        // and 2 are skipped and the cut falls at byte 3, before "a".
        if ((byte & 0xC0) == 0x80) continue;
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
}

}  // namespace

Error failure(std::string message) { return Error{std::string(errorDomain), errorCode, std::move(message)}; }

const std::filesystem::path& home() {
    // A function-local static is initialised once, even with several threads calling, and the
    // returned reference stays valid afterwards. A change of HOME after the first call is
    // therefore not seen; the same holds for the locations below.
    static const std::filesystem::path value = platform::paths::home();
    return value;
}

const std::filesystem::path& documents() {
    static const std::filesystem::path value = platform::paths::containerDocuments();
    return value;
}

const std::filesystem::path& index() {
    static const std::filesystem::path value = platform::paths::wallpaperStoreIndex();
    return value;
}

const std::filesystem::path& journal() {
    static const std::filesystem::path value = platform::paths::lockScreenJournal();
    return value;
}

const std::filesystem::path& lockFile() {
    // Derived from the journal's path, so the first call also fixes the journal's location.
    static const std::filesystem::path value = journal().parent_path() / "operation.lock";
    return value;
}

void notify(std::string_view name) {
    platform::notify::DarwinNotifications::shared().post(std::string(prefix) + "." + std::string(name));
}

Result<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        bool allowMissingProcess, const Timing& timing) {
    platform::system::ProcessOptions options;
    options.watchdog = timing.commandWatchdog;
    auto finished = platform::system::ProcessRunner::run(executable, arguments, options);
    if (!finished) return finished.error();
    std::string output = finished->outputText();
    // killall and pgrep exit with 1 when no process matches, which callers that pass
    // allowMissingProcess treat as a normal answer. Status 1 stays a failure for the others.
    if (finished->exitedWith(0) || (allowMissingProcess && finished->exitedWith(1))) return output;
    return failure("系统壁纸组件操作失败：" + firstCharacters(output, commandOutputLimit));
}

Result<void> registerExtension(const Timing& timing) {
    auto bundle = platform::system::BundleLookup::applicationBundle();
    // A program outside an application bundle has nothing the launch services could register.
    if (!bundle) return failure("无法注册 Orvane 壁纸组件");
    return registerExtension(*bundle, timing);
}

Result<void> registerExtension(const std::filesystem::path& applicationBundle, const Timing& timing) {
    if (platform::system::LaunchServices().registerURL(applicationBundle, true) != 0)
        return failure("无法注册 Orvane 壁纸组件");
    const std::string extension = (applicationBundle / extensionBundlePath).string();
    const std::string provider(WallpaperStoreEntry::provider);
    const auto pluginkit = platform::settings::pluginkitCommand();
    // The order matters: the registry is given the bundle by path first, and the two later
    // commands refer to it by identifier only.
    if (auto added = run(pluginkit, {"-a", extension}, false, timing); !added) return added.error();
    if (auto elected = run(pluginkit, {"-e", "use", "-i", provider}, false, timing); !elected) return elected.error();
    auto listed = run(pluginkit, {"-m", "-i", provider}, false, timing);
    if (!listed) return listed.error();
    // The listing's exit status alone does not show that the extension is known, so its identifier
    // is looked for in the output.
    if (listed->find(provider) == std::string::npos)
        return failure("动态锁屏扩展尚未获系统识别，请检查应用签名或重新安装");
    return {};
}

Result<void> reloadAgent(const Timing& timing) {
    // Signal 9 cannot be caught or delayed by the agent, and -u limits the kill to this user's
    // processes. With no agent running the call still succeeds, since a missing process is
    // allowed.
    auto killed = run(platform::settings::killallCommand(),
                      {"-9", "-u", platform::paths::userName(), std::string(agentName)}, true, timing);
    if (!killed) return killed.error();
    return {};
}

Result<std::set<std::string>> agentPIDs(const Timing& timing) {
    // pgrep prints one number per line and -x demands the exact name: "412\n977\n" gives {"412",
    // "977"}. Without a match the status is 1 and an empty output gives an empty set, not a
    // failure.
    auto listed = run(platform::settings::pgrepCommand(), {"-u", platform::paths::userName(), "-x", std::string(agentName)},
                      true, timing);
    if (!listed) return listed.error();
    return splitLines(*listed);
}

std::set<std::string> splitLines(std::string_view text) {
    std::set<std::string> pieces;
    std::string piece;
    auto finish = [&] {
        // Empty pieces are dropped here, so CR LF, which ends a line twice, adds nothing between
        // its two bytes.
        if (!piece.empty()) pieces.insert(std::move(piece));
        // A moved-from string has an unspecified value, so it is cleared before the next piece is
        // gathered.
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            finish();
        } else if (text.compare(i, 2, "\xC2\x85") == 0) {  // NEL
            finish();
            // The loop's own increment passes the first byte of the separator; this skips the
            // second, and the three-byte separators below skip two. Near the end of the text,
            // compare looks only at the bytes that remain.
            i += 1;
        } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {  // LS, PS
            finish();
            i += 2;
        } else {
            piece += c;
        }
    }
    // The last line may lack a line end, so what is left over is stored here.
    finish();
    return pieces;
}

Result<void> restartAgentAndWait(const Timing& timing) {
    // The old numbers must be read before the kill; read afterwards, they could already include
    // the new agent, which would then never count as new.
    auto before = agentPIDs(timing);
    if (!before) return before.error();
    if (auto reloaded = reloadAgent(timing); !reloaded) return reloaded;
    // The wait is counted from the end of the kill command, so a slow kill does not use it up.
    const auto deadline = std::chrono::steady_clock::now() + timing.agentWait;
    // The body runs before the deadline is tested, so there is at least one look even with a wait
    // of zero.
    do {
        // A failed listing ends the wait at once and is not retried.
        auto now = agentPIDs(timing);
        if (!now) return now.error();
        // Only an unknown number counts: with {"412"} before, {"412"} or an empty set keeps
        // waiting, while {"977"} ends the wait.
        const bool appeared = std::any_of(now->begin(), now->end(), [&](const std::string& pid) { return !before->contains(pid); });
        if (appeared) return {};
        std::this_thread::sleep_for(timing.agentPoll);
    } while (std::chrono::steady_clock::now() < deadline);
    return failure("系统壁纸服务未能重新启动");
}

Result<std::vector<std::string>> displayUUIDs(const std::optional<std::vector<std::uint32_t>>& selection) {
    return displayUUIDs(selection, platform::system::Displays::online());
}

Result<std::vector<std::string>> displayUUIDs(const std::optional<std::vector<std::uint32_t>>& selection,
                                              const Result<std::vector<platform::system::Display>>& online) {
    if (!online) return failure("无法读取目标显示器");
    // Only the first 32 entries are kept, so a selected display beyond them counts as
    // disconnected.
    std::vector<platform::system::Display> displays(online->begin(),
                                                    online->begin() + std::min(online->size(), kMaximumDisplays));
    auto isOnline = [&](std::uint32_t number) {
        return std::any_of(displays.begin(), displays.end(), [&](const auto& d) { return d.number == number; });
    };
    if (selection) {
        // The selection is all or nothing: a single number that is not online fails it. An empty
        // one passes, and fails below once every display is erased.
        if (!std::all_of(selection->begin(), selection->end(), isOnline))
            return failure("目标显示器已断开，请重新选择应用范围");
        // Erasing from the system's list, not walking the selection, keeps the system's order and
        // gives no display twice.
        std::erase_if(displays, [&](const auto& d) {
            return std::find(selection->begin(), selection->end(), d.number) == selection->end();
        });
    }
    if (displays.empty()) return failure("目标显示器已断开");
    std::vector<std::string> uuids;
    for (const auto& display : displays) {
        // Displays without a UUID text are passed over silently, so even a successful result may
        // be empty.
        if (!display.uuid.empty()) uuids.push_back(display.uuid);
    }
    return uuids;
}

}  // namespace orvane::host::WallpaperRuntime
