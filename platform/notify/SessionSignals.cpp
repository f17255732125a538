/*
 * Turns D-Bus lock, unlock and sleep signals into callbacks carrying a notification name. The
 * constructor opens the buses, registers the matches and attaches the buses to one event loop, and
 * only then starts the thread that runs it. On that thread a handler calls setLocked or setAsleep,
 * which drop repeats, and pass then hands the name to the callback. Destruction wakes the loop
 * through an eventfd and joins the thread before it releases what the handlers use.
 */
#include "platform/notify/SessionSignals.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "platform/notify/BusConnection.h"

namespace orvane::platform::notify {
namespace {

constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginManagerPath = "/org/freedesktop/login1";
constexpr const char* kLoginSessionPathPrefix = "/org/freedesktop/login1/session";

// Takes ownership of a string sd-login allocated.
std::optional<std::string> adopt(char* text) {
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    std::free(text);
    return copy;
}

// Tries the sources in order and stops at the first that answers; a chosen ID is returned as it
// is, while an empty XDG_SESSION_ID counts as unset.
std::optional<std::string> ownSessionID(const std::optional<std::string>& chosen) {
    if (chosen) return chosen;
    if (const char* fromLogin = std::getenv("XDG_SESSION_ID"); fromLogin != nullptr && *fromLogin != '\0') {
        return std::string(fromLogin);
    }
    char* session = nullptr;
    // Process 0 means the calling process.
    if (sd_pid_get_session(0, &session) >= 0) return adopt(session);
    // A process started by the user's service manager belongs to no session; the user's
    // graphical session is the one whose screen it draws on.
    if (sd_uid_get_display(::getuid(), &session) >= 0) return adopt(session);
    return std::nullopt;
}

void reportMissing(const std::string& reason) {
    std::fprintf(stderr, "orvane: %s; the desktop's lock and sleep signals on it are not observed\n", reason.c_str());
}

}  // namespace

struct SessionSignals::Loop {
    explicit Loop(Callback c) : callback(std::move(c)) {}

    ~Loop() {
        // The thread is joinable only if the constructor got as far as starting it; after an early
        // return there is just the cleanup below.
        if (thread.joinable()) {
            // An eventfd takes its counter as a whole 8-byte integer, hence the fixed-width type.
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(stopFd, &one, sizeof one);
            thread.join();
        }
        // From here on no handler can run, so the slots, each of which drops its match, can go
        // before the buses they belong to.
        for (auto* slot : slots) sd_bus_slot_unref(slot);
        for (auto* bus : {sessionBus, systemBus}) {
            if (bus == nullptr) continue;
            sd_bus_detach_event(bus);
            sd_bus_flush_close_unref(bus);
        }
        // Both unref calls accept null, which is what an early return in the constructor leaves
        // here.
        sd_event_source_unref(stopSource);
        sd_event_unref(event);
        // Closed after the event source that watches it, since the source does not own the
        // descriptor.
        if (stopFd >= 0) ::close(stopFd);
    }

    // Both run on the loop's thread.
    void setLocked(bool nowLocked) {
        // Both lock services end up here: ActiveChanged(true) followed by the login session's Lock
        // gives one locked notification, as the second call finds the state already true.
        if (nowLocked == locked) return;
        locked = nowLocked;
        pass(nowLocked ? kScreenIsLockedNotification : kScreenIsUnlockedNotification);
    }
    void setAsleep(bool nowAsleep) {
        if (nowAsleep == asleep) return;
        asleep = nowAsleep;
        pass(nowAsleep ? kScreensDidSleepNotification : kScreensDidWakeNotification);
    }

    void pass(const char* name) {
        // The caller is sd-bus, a C library, so an exception must not unwind through its frames;
        // it is reported and the loop goes on.
        try {
            callback(name);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvane: an observer of \"%s\" failed: %s\n", name, e.what());
        } catch (...) {
            std::fprintf(stderr, "orvane: an observer of \"%s\" failed\n", name);
        }
    }

    bool match(sd_bus* bus, const char* sender, const char* path, const char* interface, const char* member,
               sd_bus_message_handler_t handler) {
        sd_bus_slot* slot = nullptr;
        // Passes this as the handler's userdata, so the Loop must keep its address while the slot
        // lives; SessionSignals holds it on the heap for that.
        const int r = sd_bus_match_signal(bus, &slot, sender, path, interface, member, handler, this);
        if (r < 0) {
            std::fprintf(stderr, "orvane: cannot observe %s.%s: %s\n", interface, member, std::strerror(-r));
            return false;
        }
        slots.push_back(slot);
        return true;
    }

    static int onActiveChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        // sd-bus stores a D-Bus boolean as an int, so a C++ bool would be too small here. A
        // message that cannot be read leaves the state as it was.
        int active = 0;
        if (sd_bus_message_read(message, "b", &active) >= 0) static_cast<Loop*>(userdata)->setLocked(active != 0);
        return 0;
    }
    // The match is bound to one session's object path, so the signal's arrival is all the handler
    // needs.
    static int onSessionLock(sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<Loop*>(userdata)->setLocked(true);
        return 0;
    }
    static int onSessionUnlock(sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<Loop*>(userdata)->setLocked(false);
        return 0;
    }
    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
        // login1 sends true before the machine sleeps and false after it resumes.
        int start = 0;
        if (sd_bus_message_read(message, "b", &start) >= 0) static_cast<Loop*>(userdata)->setAsleep(start != 0);
        return 0;
    }
    // Makes sd_event_loop return, which ends the thread that the destructor is joining.
    static int onStop(sd_event_source* source, int, uint32_t, void*) {
        return sd_event_exit(sd_event_source_get_event(source), 0);
    }

    const Callback callback;
    sd_event* event = nullptr;
    sd_bus* sessionBus = nullptr;
    sd_bus* systemBus = nullptr;
    std::vector<sd_bus_slot*> slots;
    sd_event_source* stopSource = nullptr;
    int stopFd = -1;
    // Written before the thread starts and left unchanged afterwards, so it can be read without a
    // lock.
    std::optional<std::string> sessionPath;
    std::thread thread;
    bool locked = false;  // the loop thread's own
    bool asleep = false;  // the loop thread's own
};

SessionSignals::SessionSignals(Options options, Callback callback) : loop_(std::make_unique<Loop>(std::move(callback))) {
    Loop& loop = *loop_;
    if (int r = sd_event_new(&loop.event); r < 0) {
        reportMissing("cannot make an event loop: " + std::string(std::strerror(-r)));
        return;
    }

    if (auto bus = openBus(BusKind::session, options.sessionBusAddress)) {
        loop.sessionBus = *bus;
        // The null path accepts the signal from any object of the service, while the sender still
        // has to match.
        loop.match(loop.sessionBus, kScreenSaverService, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged",
                   &Loop::onActiveChanged);
    } else {
        reportMissing(bus.error().message);
    }

    if (auto bus = openBus(BusKind::system, options.systemBusAddress)) {
        loop.systemBus = *bus;
        loop.match(loop.systemBus, kLoginService, kLoginManagerPath, "org.freedesktop.login1.Manager", "PrepareForSleep",
                   &Loop::onPrepareForSleep);
        if (const auto session = ownSessionID(options.sessionID)) {
            char* path = nullptr;
            // Escapes the ID into a valid path element: session "2" becomes
            // "/org/freedesktop/login1/session/_32", because a leading digit is escaped.
            if (sd_bus_path_encode(kLoginSessionPathPrefix, session->c_str(), &path) >= 0) {
                loop.sessionPath = adopt(path);
                const char* sessionPath = loop.sessionPath->c_str();
                loop.match(loop.systemBus, kLoginService, sessionPath, "org.freedesktop.login1.Session", "Lock",
                           &Loop::onSessionLock);
                loop.match(loop.systemBus, kLoginService, sessionPath, "org.freedesktop.login1.Session", "Unlock",
                           &Loop::onSessionUnlock);
            }
        }
    } else {
        reportMissing(bus.error().message);
    }

    // Without a bus there is nothing to wait for, so no thread is started.
    if (loop.sessionBus == nullptr && loop.systemBus == nullptr) return;
    for (auto* bus : {loop.sessionBus, loop.systemBus}) {
        if (bus != nullptr) sd_bus_attach_event(bus, loop.event, SD_EVENT_PRIORITY_NORMAL);
    }
    loop.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop.stopFd < 0 || sd_event_add_io(loop.event, &loop.stopSource, loop.stopFd, EPOLLIN, &Loop::onStop, nullptr) < 0) {
        reportMissing("cannot make the adapter's stop signal");
        return;
    }
    // Started last, because the loop and the buses are not thread-safe and the setup above uses
    // them from the constructor's thread.
    loop.thread = std::thread([event = loop.event] { sd_event_loop(event); });
}

// Defined here because unique_ptr needs the complete Loop to delete it.
SessionSignals::~SessionSignals() = default;

bool SessionSignals::observesSessionBus() const { return loop_->sessionBus != nullptr; }
bool SessionSignals::observesSystemBus() const { return loop_->systemBus != nullptr; }
// The reference points into the Loop and is valid only as long as this object.
const std::optional<std::string>& SessionSignals::sessionPath() const { return loop_->sessionPath; }

}  // namespace orvane::platform::notify
