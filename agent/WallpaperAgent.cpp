#include "agent/WallpaperAgent.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "agent/AgentStore.h"
#include "agent/EndingSignals.h"
#include "common/AtomicFile.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"

namespace orvane::agent {
namespace {

void say(const std::string& line) { std::fprintf(stderr, "WallpaperAgent[%d]: %s\n", getpid(), line.c_str()); }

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
    auto drop = parseDropEdits(platform::settings::environment("ORVANE_AGENT_DROP_EDITS"));
    if (drop) {
        settings.dropEdits = *drop;
    } else {
        say("ignoring ORVANE_AGENT_DROP_EDITS: " + drop.error().message);
    }
    return settings;
}

Result<std::optional<unsigned long>> AgentSettings::parseDropEdits(const std::optional<std::string>& text) {
    if (!text) return std::optional<unsigned long>();
    if (*text == "always") return std::optional<unsigned long>(~0UL);
    unsigned long value = 0;
    const char* end = text->data() + text->size();
    auto [at, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || at != end) return commonError("\"" + *text + "\" is neither a count nor \"always\"");
    return std::optional<unsigned long>(value);
}

unsigned long WallpaperAgent::droppedSoFar() const {
    auto text = readTextFile(settings_.droppedEditsCounter());
    if (!text) return 0;
    unsigned long value = 0;
    std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

Result<WallpaperAgent::StartOutcome> WallpaperAgent::start() {
    std::error_code missing;
    if (!std::filesystem::exists(settings_.store, missing)) {
        say("no wallpaper store at " + settings_.store.string());
        return StartOutcome::NoStore;
    }
    auto store = AgentStore::read(settings_.store);
    if (!store) return store.error();

    if (!AgentStore::holdsChoicesOf(*store, settings_.provider)) {
        if (auto saved = AgentStore::write(*store, settings_.knownStore()); !saved) return saved.error();
        say("store read, no extension choices");
        return StartOutcome::Kept;
    }
    const unsigned long dropped = droppedSoFar();
    if (!settings_.dropEdits || dropped >= *settings_.dropEdits) {
        say("store read, keeping the extension's choices");
        return StartOutcome::Kept;
    }

    auto known = AgentStore::read(settings_.knownStore());
    auto result = AgentStore::droppingChoices(*store, known ? &known.value() : nullptr, settings_.provider);
    // Counted before the store is written: an agent killed in between drops one edit fewer,
    // never one more than asked.
    if (auto counted = writeFileAtomically(settings_.droppedEditsCounter(), std::to_string(dropped + 1)); !counted)
        return counted.error();
    if (auto written = AgentStore::write(result.store, settings_.store); !written) return written.error();
    std::string paths;
    for (const auto& path : result.paths) paths += " " + joined(path);
    say("dropped the extension's choices at" + paths);
    return StartOutcome::Dropped;
}

int WallpaperAgent::run() {
    const int fd = EndingSignals::openDescriptor();
    if (fd < 0) {
        say(std::string("cannot wait for signals: ") + std::strerror(errno));
        return 1;
    }
    // One loop for every source the agent serves; today only the ending signals.
    for (;;) {
        pollfd source{fd, POLLIN, 0};
        if (poll(&source, 1, -1) < 0) {
            if (errno == EINTR) continue;
            say(std::string("poll failed: ") + std::strerror(errno));
            close(fd);
            return 1;
        }
        signalfd_siginfo info{};
        if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            close(fd);
            return 0;
        }
    }
}

int WallpaperAgent::main(int, char**) {
    EndingSignals::block();
    WallpaperAgent agent(AgentSettings::fromEnvironment());
    if (auto started = agent.start(); !started) say("cannot read the store: " + started.error().message);
    return agent.run();
}

}  // namespace orvane::agent
