/*
 * Delivers named notifications to callbacks on one background thread, fed by the session bus or by
 * the process itself. Signals read from the bus and names delivered locally meet in one pending
 * queue; the thread takes names from it and calls the matching observers. An eventfd wakes the
 * thread when the queue, the match rules or the stop flag change. When the bus connection is lost,
 * posts go straight into that queue. Handles refer to the core weakly, while the thread holds it
 * strongly until its loop ends.
 */
#include "platform/notify/DarwinNotifications.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ThreadSafety.h"
#include "platform/notify/NotificationBus.h"

namespace orvane::platform::notify {

// Shared by the handle, the registry and any delivery in progress, so it outlives its removal from
// the registry for as long as a delivery still holds it.
struct NotificationObservation::Record {
    std::string name;
    DarwinNotifications::Callback callback;
    // Held while the callback runs, so cancel() from another thread waits for it; recursive
    // so the callback may cancel its own observation.
    RecursiveMutex mutex;
    // Checked before each callback, because a delivery may be working from a list copied before
    // the observer was removed.
    bool active ORVANE_GUARDED_BY(mutex) = true;
};

using Record = NotificationObservation::Record;

namespace {

// One line per process, however many notifiers find the bus missing.
std::atomic<bool> busMissingReported{false};

void reportBusMissing(const std::string& reason) {
    if (busMissingReported.exchange(true)) return;
    std::fprintf(stderr, "orvane: %s; notifications are delivered within this process only\n", reason.c_str());
}

void reportFailure(const std::string& message) { std::fprintf(stderr, "orvane: %s\n", message.c_str()); }

}  // namespace

// Owns the bus, the registry, the queue and the thread. It is separate from DarwinNotifications so
// that it can outlive it when the notifier is destroyed from inside a callback.
class NotifierCore : public std::enable_shared_from_this<NotifierCore> {
public:
    explicit NotifierCore(const DarwinNotifications::Options& options) {
        // Non-blocking, so that the drain in run() returns at once when poll() woke for the bus
        // and the counter is zero.
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The receiver captures a bare pointer, which holds because the core owns the bus and
        // releases it first in its destructor.
        auto bus = NotificationBus::connect(options.busAddress, [this](std::string name) { enqueue(std::move(name)); });
        if (bus) {
            bus_ = std::move(bus.value());
        } else {
            reportBusMissing(bus.error().message);
        }
    }

    ~NotifierCore() {
        bus_.reset();
        if (wakeFd_ >= 0) close(wakeFd_);
    }

    // Separate from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object.
    void start() {
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    void stop() {
        // Set before waking, so that the loop finds the flag when poll() returns.
        stopping_ = true;
        wake();
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Destroyed from one of its own callbacks: the thread ends after that callback.
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    bool connected() const {
        MutexLock lock(busMutex_);
        return bus_ != nullptr;
    }

    void post(std::string_view name) {
        {
            MutexLock lock(busMutex_);
            if (bus_) {
                auto posted = bus_->post(name);
                // Not queued locally as well: this process's observers get the name back through
                // the bus, and queueing it too would deliver it twice.
                if (posted) return;
                // The connection still works, so the failure concerns this post alone: it is
                // reported and dropped, not delivered locally.
                if (bus_->isOpen()) {
                    reportFailure(posted.error().message);
                    return;
                }
                // The bus went away before the delivery thread noticed: this post and all
                // later ones stay within the process rather than being lost.
                reportBusMissing(posted.error().message);
                bus_.reset();
            }
        }
        enqueue(std::string(name));
    }

    void deliverWithinProcess(std::string_view name) { enqueue(std::string(name)); }

    // The registry lock is held across the bus call, so adding the first observer of a name and
    // removing the last cannot interleave and leave an observer without its match rule.
    void add(const std::shared_ptr<Record>& record) {
        MutexLock registryLock(registryMutex_);
        auto& list = observers_[record->name];
        list.push_back(record);
        // Later observers of the name share the rule that the first one installed.
        if (list.size() > 1) return;
        MutexLock busLock(busMutex_);
        if (!bus_) return;
        auto added = bus_->addMatch(record->name);
        if (!added) reportFailure(added.error().message);
        // The call may have read other messages off the connection; let the loop see them.
        wake();
    }

    void remove(const std::shared_ptr<Record>& record) {
        MutexLock registryLock(registryMutex_);
        auto it = observers_.find(record->name);
        if (it == observers_.end()) return;
        auto& list = it->second;
        std::erase(list, record);
        if (!list.empty()) return;
        observers_.erase(it);
        MutexLock busLock(busMutex_);
        if (bus_) bus_->removeMatch(record->name);
        wake();
    }

private:
    // Also runs inside bus_->process() with busMutex_ held, so it must not take that mutex or call
    // observers; it only queues the name.
    void enqueue(std::string name) {
        {
            MutexLock lock(pendingMutex_);
            pending_.push_back(std::move(name));
        }
        wake();
    }

    // Several wakes before a drain add up in the eventfd's counter and cause one wake-up. The
    // result can be ignored: a write refused because the counter is full means the descriptor is
    // already readable.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
    }

    // Each pass reads the bus, delivers what is queued, then sleeps in poll() until a wake, bus
    // traffic or sd-bus's own deadline.
    void run() {
        while (!stopping_) {
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
            int timeoutMs = -1;
            {
                MutexLock lock(busMutex_);
                if (bus_) {
                    // Comes before poll(), since sd-bus may already hold messages in memory that
                    // the socket would no longer signal.
                    auto processed = bus_->process();
                    if (!processed) {
                        reportBusMissing(processed.error().message);
                        bus_.reset();
                    }
                }
                if (bus_) {
                    fds[1] = {bus_->fd(), bus_->pollEvents(), 0};
                    if (auto deadline = bus_->deadline()) {
                        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                                  std::chrono::steady_clock::now());
                        // Rounded up so the thread does not wake early and spin: 2.3 ms left waits
                        // 3 ms. A deadline already past gives 0, and without one the -1 waits
                        // indefinitely.
                        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
                    }
                }
            }
            // Called with no lock held, so callbacks may post, observe and cancel.
            deliverPending();
            if (stopping_) break;
            {
                MutexLock lock(pendingMutex_);
                // Callbacks may have queued more names, which are delivered before sleeping.
                if (!pending_.empty()) continue;
            }
            int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs);
            if (ready < 0 && errno != EINTR) {
                reportFailure("the notification thread cannot wait for the bus");
                break;
            }
            std::uint64_t count = 0;
            // Resets the counter before the next pass looks at the queue. A name queued before
            // this read is found by that pass; one queued after it makes the next poll() return at
            // once.
            [[maybe_unused]] auto drained = read(wakeFd_, &count, sizeof count);
        }
    }

    void deliverPending() {
        std::deque<std::string> names;
        {
            MutexLock lock(pendingMutex_);
            names.swap(pending_);
        }
        for (const auto& name : names) {
            // Names still waiting when the notifier stops are discarded.
            if (stopping_) return;
            std::vector<std::shared_ptr<Record>> records;
            {
                MutexLock lock(registryMutex_);
                auto it = observers_.find(name);
                if (it == observers_.end()) continue;
                // Copied so that the registry is unlocked while callbacks run; they may then add
                // or remove observers without disturbing this loop.
                records = it->second;
            }
            for (const auto& record : records) {
                // A callback that cancels takes registryMutex_ while this lock is held, so a
                // record's mutex must never be acquired with registryMutex_ held.
                MutexLock lock(record->mutex);
                if (!record->active) continue;
                // An exception leaving the thread function would terminate the process; caught
                // here, it costs only this one call.
                try {
                    record->callback(name);
                } catch (const std::exception& e) {
                    reportFailure("an observer of \"" + name + "\" failed: " + e.what());
                } catch (...) {
                    reportFailure("an observer of \"" + name + "\" failed");
                }
            }
        }
    }

    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    // Order: registryMutex_ before busMutex_; pendingMutex_ is a leaf.
    mutable Mutex busMutex_;
    std::unique_ptr<NotificationBus> bus_ ORVANE_GUARDED_BY(busMutex_);  // null without a bus

    Mutex registryMutex_;
    // A name has an entry only while it has at least one observer, which is how add() recognises
    // the first and remove() the last.
    std::map<std::string, std::vector<std::shared_ptr<Record>>, std::less<>> observers_ ORVANE_GUARDED_BY(registryMutex_);

    Mutex pendingMutex_;
    std::deque<std::string> pending_ ORVANE_GUARDED_BY(pendingMutex_);
};

// --- NotificationObservation

NotificationObservation::NotificationObservation(std::weak_ptr<NotifierCore> core, std::shared_ptr<Record> record)
    : core_(std::move(core)), record_(std::move(record)) {}

NotificationObservation::NotificationObservation(NotificationObservation&& other) noexcept
    : core_(std::move(other.core_)), record_(std::move(other.record_)) {}

NotificationObservation& NotificationObservation::operator=(NotificationObservation&& other) noexcept {
    if (this != &other) {
        // The observation held until now must end first, or its record would stay registered with
        // no handle left to cancel it.
        cancel();
        core_ = std::move(other.core_);
        record_ = std::move(other.record_);
    }
    return *this;
}

NotificationObservation::~NotificationObservation() { cancel(); }

// Clearing the flag under the record's mutex waits for a callback running on another thread and
// blocks later ones; removal from the registry alone would not stop a delivery that has already
// copied the list. Calling it again does nothing.
void NotificationObservation::cancel() {
    if (!record_) return;
    {
        MutexLock lock(record_->mutex);
        record_->active = false;
    }
    // The handle may outlive the notifier, in which case there is no registry left to clean.
    if (auto core = core_.lock()) core->remove(record_);
    record_.reset();
    core_.reset();
}

// Tells whether this handle still holds an observation; it is false after cancel(), after being
// moved from and when default-constructed.
bool NotificationObservation::active() const { return record_ != nullptr; }

// --- DarwinNotifications

DarwinNotifications& DarwinNotifications::shared() {
    // Never destroyed: observers may run until the very end of the process, after static
    // destructors have started.
    static auto* instance = new DarwinNotifications();
    return *instance;
}

DarwinNotifications::DarwinNotifications() : DarwinNotifications(Options{}) {}

DarwinNotifications::DarwinNotifications(Options options) : core_(std::make_shared<NotifierCore>(options)) {
    core_->start();
}

DarwinNotifications::~DarwinNotifications() { core_->stop(); }

void DarwinNotifications::post(std::string_view name) { core_->post(name); }

void DarwinNotifications::deliverWithinProcess(std::string_view name) { core_->deliverWithinProcess(name); }

NotificationObservation DarwinNotifications::observe(std::string name, Callback callback) {
    auto record = std::make_shared<Record>();
    record->name = std::move(name);
    record->callback = std::move(callback);
    // The record must be complete by now, since the delivery thread may call it as soon as it is
    // registered.
    core_->add(record);
    return NotificationObservation(core_, record);
}

bool DarwinNotifications::connectedToBus() const { return core_->connected(); }

bool DarwinNotifications::missingBusReported() { return busMissingReported; }

}  // namespace orvane::platform::notify
