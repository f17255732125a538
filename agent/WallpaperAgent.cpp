/*
 * Runs the agent: start() settles what the wallpaper store holds, then run() opens the windows,
 * serves control commands and waits for an ending signal. Work on the extension's connection goes
 * through queue_: the first showing of the surfaces, the handling of a lost connection and the
 * commands that are not screenshots or recordings. A display's choice in the store leads to an
 * acquire call, whose reply names a context; the surface requested for that context is attached to
 * the display, and an update then gives it the presentation mode. Once ending_ is set, no new
 * connection is begun.
 */
#include "agent/WallpaperAgent.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "agent/AgentLog.h"
#include "agent/AgentStore.h"
#include "agent/DisplayCacheFolder.h"
#include "agent/DisplayWindows.h"
#include "agent/EndingSignals.h"
#include "agent/PickerCommand.h"
#include "common/AtomicFile.h"
#include "platform/notify/DarwinNotifications.h"
#include "platform/notify/SessionSignals.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "platform/wallpaperkit/HostObjects.h"

namespace orvane::agent {
namespace {

// Writes a path for the log: the keys "a" and "b" give "a/b", and an empty path gives an empty
// text.
std::string joined(const AgentStore::Path& path) {
    std::string text;
    for (const auto& key : path) text += (text.empty() ? "" : "/") + key;
    return text;
}

}  // namespace

AgentSettings AgentSettings::fromEnvironment() {
    AgentSettings settings;
    settings.store = platform::paths::wallpaperStoreIndex();
    // Beside the store's own folder: .../com.apple.wallpaper/Agent.
    settings.stateFolder = settings.store.parent_path().parent_path() / "Agent";
    settings.provider = platform::paths::kExtensionBundleIdentifier;
    settings.extensionSocket = platform::settings::extensionSocket();
    // A value that does not parse is only reported. The agent then runs on with the dropEdits that
    // AgentSettings starts with.
    auto drop = parseDropEdits(platform::settings::environment("ORVANE_AGENT_DROP_EDITS"));
    if (drop) {
        settings.dropEdits = *drop;
    } else {
        agentSay("ignoring ORVANE_AGENT_DROP_EDITS: " + drop.error().message);
    }
    return settings;
}

// An unset variable is a success that holds nothing, and "always" becomes the largest unsigned
// long, a limit the counter does not reach in practice. Anything else must be a decimal count from
// end to end: "3" gives 3, while "-1" and an empty text are errors.
Result<std::optional<unsigned long>> AgentSettings::parseDropEdits(const std::optional<std::string>& text) {
    if (!text) return std::optional<unsigned long>();
    if (*text == "always") return std::optional<unsigned long>(~0UL);
    unsigned long value = 0;
    const char* end = text->data() + text->size();
    auto [at, error] = std::from_chars(text->data(), end, value);
    // from_chars stops without an error at the first character that is no digit, so comparing `at`
    // with the end is what refuses "3x".
    if (error != std::errc() || at != end) return commonError("\"" + *text + "\" is neither a count nor \"always\"");
    return std::optional<unsigned long>(value);
}

// A counter file that cannot be read counts as 0, and so does text that starts with no digit or
// overflows, because from_chars then leaves value untouched. What follows the digits is ignored.
unsigned long WallpaperAgent::droppedSoFar() const {
    auto text = readTextFile(settings_.droppedEditsCounter());
    if (!text) return 0;
    unsigned long value = 0;
    std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

// Settles the store before run() reads it. With dropEdits at 2 and a counter of 1, this start
// drops the choices and leaves the counter at 2; the next one finds 2 >= 2 and keeps them. A
// missing store is an outcome, not an error.
Result<WallpaperAgent::StartOutcome> WallpaperAgent::start() {
    std::error_code missing;
    if (!std::filesystem::exists(settings_.store, missing)) {
        agentSay("no wallpaper store at " + settings_.store.string());
        return StartOutcome::NoStore;
    }
    auto store = AgentStore::read(settings_.store);
    if (!store) return store.error();

    // A store without choices of the extension is saved as the known store, which a later start
    // hands to droppingChoices.
    if (!AgentStore::holdsChoicesOf(*store, settings_.provider)) {
        if (auto saved = AgentStore::write(*store, settings_.knownStore()); !saved) return saved.error();
        agentSay("store read, no extension choices");
        return StartOutcome::Kept;
    }
    const unsigned long dropped = droppedSoFar();
    // No dropEdits at all and a dropEdits of 0 both end here, since any counter is at least 0.
    if (!settings_.dropEdits || dropped >= *settings_.dropEdits) {
        agentSay("store read, keeping the extension's choices");
        return StartOutcome::Kept;
    }

    // The known store may be unreadable, for instance when no earlier start saved one. The drop
    // then goes ahead with a null pointer in its place.
    auto known = AgentStore::read(settings_.knownStore());
    auto result = AgentStore::droppingChoices(*store, known ? &known.value() : nullptr, settings_.provider);
    // Counted before the store is written: an agent killed in between drops one edit fewer,
    // never one more than asked.
    if (auto counted = writeFileAtomically(settings_.droppedEditsCounter(), std::to_string(dropped + 1)); !counted)
        return counted.error();
    if (auto written = AgentStore::write(result.store, settings_.store); !written) return written.error();
    std::string paths;
    for (const auto& path : result.paths) paths += " " + joined(path);
    agentSay("dropped the extension's choices at" + paths);
    return StartOutcome::Dropped;
}

namespace {

using platform::wallpaperkit::ExtensionClient;
using platform::wallpaperkit::ReflectedValue;
namespace host = platform::wallpaperkit::host;

constexpr const char* kAcquire = "acquireWithId:request:reply:";
constexpr const char* kUpdate = "updateWithId:request:reply:";
constexpr const char* kInvalidate = "invalidateWithId:reply:";
constexpr const char* kSnapshot = "snapshotWithId:reply:";

// The second member is what marks a command as failed; successful replies leave it empty.
ControlReply failure(std::string message) { return ControlReply{{}, std::move(message)}; }

// The error a reply carries in its last argument, if any.
std::optional<std::string> replyError(const std::vector<ReflectedValue>& reply) {
    // Only the last argument is examined, so an empty reply or one that ends in another value
    // carries no error. The text leaves out the userInfo keys: domain "D", code 4 and the value
    // "reason" give "D 4 reason".
    if (reply.empty() || !reply.back().asError()) return std::nullopt;
    const auto& error = *reply.back().asError();
    std::string text = error.domain + " " + std::to_string(error.code);
    for (const auto& [key, value] : error.userInfo) text += " " + value;
    return text;
}

}  // namespace

// The launcher is built from settings_ because the parameter has been moved from by then. This
// relies on settings_ being declared before launcher_, as members are initialised in the order of
// their declaration.
WallpaperAgent::WallpaperAgent(AgentSettings settings)
    : settings_(std::move(settings)),
      launcher_(settings_.provider, settings_.extensionSocket, settings_.stateFolder),
      queue_("com.apple.wallpaper.agent") {}

// The order matters. ending_ is set first, so that the invalidation handler queues no reconnection
// when the client goes. The control channel is closed before the client that its commands use.
WallpaperAgent::~WallpaperAgent() {
    ending_.store(true);
    // A server that stopped answering must not keep the windows' threads, and so the agent, from ending.
    if (windowServer_) windowServer_->interrupt();
    control_.reset();
    // The client is dropped on the queue, where the other work on it runs, and sync waits until
    // that is done before the members are destroyed.
    queue_.sync([this] {
        if (client_) client_->invalidate();
        client_.reset();
    });
}

// Derives the surface's id from the display's, so a display gets the same one at each run. XOR can
// be undone, so two displays never share an id, and none equals its own display's: a first byte of
// 0x12 becomes 0xB7.
Uuid WallpaperAgent::surfaceUUIDFor(const Uuid& display) {
    Uuid::Bytes bytes = display.bytes();
    for (std::size_t i = 0; i < 4; ++i) bytes[i] ^= 0xA5;
    return Uuid(bytes);
}

// Needs the ending signals to be blocked already, as main does. Returns 0 once one of them
// arrives, and 1 when they cannot be waited for. displays_ is filled before the control channel
// opens and before showSurfaces is queued, because both walk it from other threads.
int WallpaperAgent::run() {
    const int fd = EndingSignals::openDescriptor();
    if (fd < 0) {
        agentSay(std::string("cannot wait for signals: ") + std::strerror(errno));
        return 1;
    }
    auto online = platform::system::Displays::online();
    // Without displays the agent still runs and answers commands, with an empty list to work on.
    if (!online) agentSay("no displays: " + online.error().message);
    const auto displays = online ? *online : std::vector<platform::system::Display>{};
    auto windows = DisplayWindows::open(displays);
    // Only the connection is kept here, for the destructor to interrupt; the windows themselves
    // move into the surfaces below.
    windowServer_ = std::move(windows.connection);
    for (std::size_t i = 0; i < displays.size(); ++i) {
        auto uuid = Uuid::parse(displays[i].uuid);
        // The list of windows is empty when there is no X server, so the index is tested first and
        // the display then gets a null window.
        displays_.push_back(std::make_unique<DisplaySurface>(
            displays[i], surfaceUUIDFor(*uuid), i < windows.windows.size() ? std::move(windows.windows[i]) : nullptr));
    }
    auto served = AgentControl::serve([this](const std::vector<std::string>& words) { return control(words); });
    if (served) {
        control_ = std::move(*served);
    } else {
        agentSay("no control channel: " + served.error().message);
    }
    // Queued rather than called, because connecting may launch the extension and wait for its
    // socket, up to ten seconds by default. The loop below has to notice an ending signal
    // meanwhile.
    queue_.async([this] { showSurfaces(); });

    for (;;) {
        pollfd source{fd, POLLIN, 0};
        if (poll(&source, 1, -1) < 0) {
            // An interrupted poll is no failure; the wait simply starts again.
            if (errno == EINTR) continue;
            agentSay(std::string("poll failed: ") + std::strerror(errno));
            close(fd);
            return 1;
        }
        signalfd_siginfo info{};
        // The descriptor carries only the ending signals, so one whole record is enough to stop,
        // whichever signal it names. A failed or short read goes back to waiting.
        if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            close(fd);
            return 0;
        }
    }
}

// Reads the store after start() may have rewritten it. Later acquires work from this copy in
// store_. When the store is missing or unreadable, store_ stays empty and no display counts as
// showing a choice.
void WallpaperAgent::showSurfaces() {
    std::error_code missing;
    if (std::filesystem::exists(settings_.store, missing)) {
        auto store = AgentStore::read(settings_.store);
        if (store) store_ = std::move(*store);
    }
    if (!showsExtensionChoice()) {
        agentSay("no display shows the extension's choice");
        return;
    }
    connectToExtension();
}

bool WallpaperAgent::showsExtensionChoice() const {
    for (const auto& display : displays_) {
        if (store_ && AgentStore::choiceForDisplay(*store_, display->display().uuid, settings_.provider)) return true;
    }
    return false;
}

// Connects only when no client is held, so callers may ask before each use. ending_ is tested
// before the launcher is called, which keeps an ending agent from starting an extension.
Result<void> WallpaperAgent::ensureConnected() {
    if (client_) return {};
    if (ending_.load()) return commonError("the agent is ending");
    ExtensionClient::Options options;
    // The handler only queues the work, because extensionEnded destroys the very client that this
    // handler belongs to. ending_ is tested here and again when the queued work runs, since the
    // agent may begin to end in between.
    options.invalidationHandler = [this] {
        if (!ending_.load()) queue_.async([this] { extensionEnded(); });
    };
    auto client = launcher_.connect(options);
    if (!client) return commonError("cannot reach the extension: " + client.error().message);
    client_.emplace(std::move(*client));
    return {};
}

// Acquires a surface for each display that has a choice in the store. A display that fails is
// logged, and the others still get their turn.
void WallpaperAgent::connectToExtension() {
    if (ending_.load()) return;
    if (auto connected = ensureConnected(); !connected) {
        agentSay(connected.error().message);
        return;
    }
    for (const auto& display : displays_) {
        if (!store_ || !AgentStore::choiceForDisplay(*store_, display->display().uuid, settings_.provider)) continue;
        if (auto acquired = acquire(*display); !acquired) {
            agentSay("display " + display->display().uuid + ": " + acquired.error().message);
        }
    }
}

void WallpaperAgent::extensionEnded() {
    if (ending_.load() || !client_) return;
    // Must come before the reconnection: ensureConnected takes a held client_ for a working
    // connection and would return at once.
    client_.reset();
    for (const auto& display : displays_) display->detach();
    // Connected only for the picker: the next picker command launches it again.
    if (!showsExtensionChoice()) {
        agentSay("the extension's connection ended");
        return;
    }
    agentSay("the extension's connection ended; reconnecting");
    // A moment for a crashing extension to go away before it is started again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This is a single attempt. If it fails, client_ stays empty until a picker, select or remove
    // command calls ensureConnected again.
    connectToExtension();
}

// Takes a display from its stored choice to a shown surface. The context id comes from the
// acquire's reply and the surface is requested with it, so each step needs the one before. The
// display is touched only at attach: an earlier failure leaves it as it was, while a failed update
// afterwards returns an error with the surface attached.
Result<void> WallpaperAgent::acquire(DisplaySurface& display) {
    if (!client_) return commonError("the extension is not connected");
    const auto& info = display.display();
    auto choice = store_ ? AgentStore::choiceForDisplay(*store_, info.uuid, settings_.provider) : std::nullopt;
    if (!choice) return commonError("the display's entry carries no choice of the extension");
    // The store's configuration bytes serve twice, as the identifier when read as text and
    // unchanged as the configuration.
    host::ChoiceIdentity identity{
        .provider = settings_.provider,
        .identifier = std::string(choice->configuration.begin(), choice->configuration.end()),
        .files = {},
        .configuration = choice->configuration,
    };
    for (const auto& file : choice->files) identity.files.push_back(platform::wallpaperkit::Url{file});
    auto cache = DisplayCacheFolder::prepare(*Uuid::parse(info.uuid));
    std::optional<platform::wallpaperkit::Url> cacheURL;
    // The cache folder is optional: when it cannot be prepared, the request goes out without its
    // URL.
    if (cache) cacheURL = platform::wallpaperkit::Url::fileUrl(cache->string());
    const host::Destination destination{{info.width, info.height}, info.scale, info.number};
    auto reply = client_->call(kAcquire, {host::wallpaperID(display.surfaceUUID()),
                                          host::creationRequest(identity, destination, false, cacheURL)});
    if (!reply) return reply.error();
    // A successful call only means that an answer came; the extension's own refusal travels inside
    // the reply.
    if (auto error = replyError(*reply)) return commonError("the acquire failed: " + *error);
    auto contextId = reply->empty() ? std::nullopt : host::remoteContextId(reply->front());
    if (!contextId) return commonError("the acquire's reply carries no context");
    auto surface = platform::wallpaperkit::RemoteSurface::request(*client_, *contextId);
    if (!surface) return surface.error();
    display.attach(*contextId, std::move(*surface));
    // presentationMode_ holds the mode last asked for, so a surface acquired after "lock" starts
    // out locked.
    return sendUpdate(display, presentationMode_);
}

// The display records the mode only after the call succeeded, so a failed call leaves the recorded
// mode as it was.
Result<void> WallpaperAgent::sendUpdate(DisplaySurface& display, const std::string& mode) {
    if (!client_) return commonError("the extension is not connected");
    auto reply = client_->call(kUpdate, {host::wallpaperID(display.surfaceUUID()), host::updateRequest(mode, "active")});
    if (!reply) return reply.error();
    display.setPresentationMode(mode);
    return {};
}

// The mode is remembered before anything is sent, so that later acquires use it even if no display
// has a surface yet or a call fails. Displays without a context are skipped, and the first failure
// ends the round.
Result<void> WallpaperAgent::sendUpdates(const std::string& mode) {
    presentationMode_ = mode;
    for (const auto& display : displays_) {
        if (!display->contextId()) continue;
        if (auto sent = sendUpdate(*display, mode); !sent) return sent.error();
    }
    return {};
}

// The text is parsed and compared in upper case, so a UUID typed in lower case is found too; this
// relies on the displays carrying theirs in upper case. Malformed and unknown UUIDs both give
// null. The pointer stays owned by displays_.
DisplaySurface* WallpaperAgent::findDisplay(const std::string& uuid) const {
    auto parsed = Uuid::parse(uuid);
    if (!parsed) return nullptr;
    for (const auto& display : displays_) {
        if (display->display().uuid == parsed->upperText()) return display.get();
    }
    return nullptr;
}

// Entry point of the control channel. The picture commands are answered right here, which keeps a
// long recording from holding up the queue; everything else is passed to controlOnQueue.
ControlReply WallpaperAgent::control(const std::vector<std::string>& words) {
    if (words.empty()) return failure("no command");
    const std::string& command = words[0];
    // Pictures are taken on the caller's thread: a recording takes as long as it lasts.
    if (command == "screenshot") {
        if (words.size() != 2) return failure("usage: screenshot DIR");
        std::error_code error;
        std::filesystem::create_directories(words[1], error);
        if (error) return failure("cannot create " + words[1] + ": " + error.message());
        ControlReply reply;
        for (const auto& display : displays_) {
            if (!display->contextId()) continue;
            auto frame = display->currentFrame();
            // One display's failure fails the whole command. Pictures written before it stay in
            // the folder but are not listed.
            if (!frame) return failure("display " + display->display().uuid + ": " + frame.error().message);
            const auto file = std::filesystem::path(words[1]) / (display->display().uuid + ".png");
            if (auto written = writePng(*frame, file); !written) return failure(written.error().message);
            reply.lines.push_back(file.string());
        }
        if (reply.lines.empty()) return failure("no display shows a surface");
        return reply;
    }
    if (command == "record") {
        if (words.size() != 5) return failure("usage: record DISPLAY-UUID SECONDS FPS DIR");
        DisplaySurface* display = findDisplay(words[1]);
        if (!display) return failure("no display " + words[1]);
        char* end = nullptr;
        const double seconds = std::strtod(words[2].c_str(), &end);
        // Testing *end refuses trailing text such as "2s". An empty text passes that test but
        // reads as 0, and the negated comparison refuses it along with NaN, which compares false
        // with everything.
        if (*end != '\0' || !(seconds > 0) || seconds > 3600) return failure("SECONDS must be a number above 0");
        const double fps = std::strtod(words[3].c_str(), &end);
        if (*end != '\0' || !(fps > 0) || fps > 240) return failure("FPS must be a number from above 0 to 240");
        // The product is cut to a whole number and raised to at least one frame: 2.5 seconds at 30
        // frames a second give 75, and 0.1 seconds at 5 give 0.5, so 1. The limits above keep it
        // to 3600 * 240 = 864000, well within an int.
        const int count = std::max(1, static_cast<int>(seconds * fps));
        const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1 / fps));
        if (auto recorded = display->record(count, interval, words[4]); !recorded) return failure(recorded.error().message);
        return ControlReply{{std::to_string(count) + " frames in " + words[4]}, std::nullopt};
    }
    // sync waits for the answer, so the lambda may hold words by reference.
    return queue_.sync([&] { return controlOnQueue(words); });
}

// Needs at least one word, which control() has checked. A known command with the wrong number of
// arguments matches no branch and ends at the usage text.
ControlReply WallpaperAgent::controlOnQueue(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    // The count leaves out the command itself: "snapshot" with a UUID and a file is three words
    // and two arguments.
    const auto expectArguments = [&](std::size_t count) { return words.size() == count + 1; };
    if (command == "status" && expectArguments(0)) {
        ControlReply reply;
        for (const auto& display : displays_) {
            const auto status = display->status();
            // Each display gives one line holding a JSON object; contextId is null when the
            // display has none.
            nlohmann::json line = {{"display", status.display},
                                   {"contextId", status.contextId ? nlohmann::json(*status.contextId) : nlohmann::json()},
                                   {"presentationMode", status.presentationMode},
                                   {"framesPulled", status.framesPulled}};
            reply.lines.push_back(line.dump());
        }
        return reply;
    }
    // The surfaces hear the new presentation first and the system's notification follows, so the
    // change of mode is what moves the renderers (with its ramp), not the notification's
    // recomputation, which finds them already there.
    const auto notifyAndUpdate = [&](const char* notification, std::optional<std::string> mode) -> ControlReply {
        // A failed update is kept rather than returned at once, so that the notification is still
        // posted before the command reports the failure.
        std::optional<Error> failed;
        if (mode) {
            if (auto sent = sendUpdates(*mode); !sent) failed = sent.error();
        }
        if (notification) platform::notify::DarwinNotifications::shared().post(notification);
        if (failed) return failure(failed->message);
        return {};
    };
    if (command == "lock" && expectArguments(0)) return notifyAndUpdate(platform::notify::kScreenIsLockedNotification, "locked");
    if (command == "unlock" && expectArguments(0)) {
        return notifyAndUpdate(platform::notify::kScreenIsUnlockedNotification, "desktop");
    }
    if (command == "idle" && expectArguments(0)) return notifyAndUpdate(nullptr, "idle");
    // These commands pass no mode, so presentationMode_ stays as it is: a lock followed by sleep
    // and wake leaves the surfaces in "locked".
    if ((command == "sleep" || command == "wake") && expectArguments(0)) {
        const bool asleep = command == "sleep";
        for (const auto& display : displays_) display->setAsleep(asleep);
        return notifyAndUpdate(asleep ? platform::notify::kScreensDidSleepNotification
                                      : platform::notify::kScreensDidWakeNotification,
                               std::nullopt);
    }
    // Unlike picker, these two do not launch the extension; they need a connection that is already
    // there.
    if ((command == "invalidate" || command == "acquire") && expectArguments(1)) {
        DisplaySurface* display = findDisplay(words[1]);
        if (!display) return failure("no display " + words[1]);
        if (!client_) return failure("the extension is not connected");
        if (command == "acquire") {
            if (auto acquired = acquire(*display); !acquired) return failure(acquired.error().message);
            return {};
        }
        auto reply = client_->call(kInvalidate, {host::wallpaperID(display->surfaceUUID())});
        if (!reply) return failure(reply.error().message);
        // Detached only after the call succeeded, so a failed call leaves the display attached.
        display->detach();
        return {};
    }
    if (command == "snapshot" && expectArguments(2)) {
        DisplaySurface* display = findDisplay(words[1]);
        if (!display) return failure("no display " + words[1]);
        if (!client_) return failure("the extension is not connected");
        auto written = writeSnapshot(*display, words[2]);
        if (!written) return failure(written.error().message);
        return ControlReply{{words[2]}, std::nullopt};
    }
    if (command == "picker" && expectArguments(0)) {
        // The extension may be launched just for this, even when no display shows its choice. The
        // connection is kept for later commands.
        if (auto connected = ensureConnected(); !connected) return failure(connected.error().message);
        auto models = PickerCommand::requestModel(*client_);
        if (!models) return failure(models.error().message);
        auto text = PickerCommand::modelJson(*models);
        if (!text) return failure(text.error().message);
        return ControlReply{{*text}, std::nullopt};
    }
    if ((command == "select" || command == "remove") && expectArguments(1)) return choose(command, words[1]);
    return failure("unknown command or wrong arguments: " + words[0] +
                   " (commands: status, lock, unlock, sleep, wake, idle, invalidate DISPLAY-UUID, acquire DISPLAY-UUID, "
                   "screenshot DIR, record DISPLAY-UUID SECONDS FPS DIR, snapshot DISPLAY-UUID FILE.png, picker, "
                   "select VIDEO-ID, remove VIDEO-ID)");
}

// Asks for a new model each time, so the video is looked up in what the picker offers now, not in
// an earlier answer. Selecting changes neither store_ nor a display here; only a removal goes on
// to look at the displays.
ControlReply WallpaperAgent::choose(const std::string& command, const std::string& videoID) {
    if (auto connected = ensureConnected(); !connected) return failure(connected.error().message);
    // As the system's host, the agent only names a choice that the picker offered it.
    auto models = PickerCommand::requestModel(*client_);
    if (!models) return failure(models.error().message);
    const auto choice = PickerCommand::choiceOf(*models, videoID);
    if (!choice) return failure("the extension's picker offers no video " + videoID);
    if (command == "select") {
        if (auto selected = PickerCommand::select(*client_, *choice); !selected) return failure(selected.error().message);
        return {};
    }
    if (auto removed = PickerCommand::remove(*client_, *choice); !removed) return failure(removed.error().message);
    // The extension invalidated the video's surfaces before it answered: a display whose
    // surface's channel is closed now shows nothing more, and says which it was.
    ControlReply reply;
    for (const auto& display : displays_) {
        if (display->detachIfEnded()) reply.lines.push_back("stopped " + display->display().uuid);
    }
    return reply;
}

// The caller must have checked client_, which is used here without a test. The picture comes from
// a surface in the extension's reply, not from the one attached to the display as for screenshot,
// and its frame is copied out before the file is written.
Result<void> WallpaperAgent::writeSnapshot(const DisplaySurface& display, const std::filesystem::path& file) {
    auto reply = client_->call(kSnapshot, {host::wallpaperID(display.surfaceUUID())});
    if (!reply) return reply.error();
    auto descriptor = reply->empty() ? nullptr : host::snapshotSurface(reply->front());
    if (!descriptor) return commonError("the extension answered without a snapshot");
    auto surface = platform::wallpaperkit::RemoteSurface::adopt(*descriptor);
    if (!surface) return surface.error();
    auto picture = surface->copyFrame();
    if (!picture) return picture.error();
    return writePng(*picture, file);
}

int WallpaperAgent::main(int, char**) {
    // Must come before the agent is built, since threads inherit the mask of the thread that
    // starts them. A thread with these signals unblocked could receive one directly, and its
    // default action would end the process without the destructor's clean-up.
    EndingSignals::block();
    // The X server may hang up at any moment; xcb then reads EPIPE as a lost connection.
    signal(SIGPIPE, SIG_IGN);
    WallpaperAgent agent(AgentSettings::fromEnvironment());
    // A failed start is reported but does not stop the agent: run() still serves commands and
    // reads the store for itself.
    if (auto started = agent.start(); !started) agentSay("cannot read the store: " + started.error().message);
    return agent.run();
}

}  // namespace orvane::agent
