#pragma once
// A list of "something changed" callbacks, and the handle that keeps one of them registered.
// Used by the timebase and the sample renderer to wake whoever depends on them.
//
// notify() calls every registered callback on the notifying thread, outside the list's lock.
// Once a handle's reset() (or destructor) returns, its callback is never called again and no
// call of it is still running; reset() must therefore not be called from that callback itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::platform::media {

class ChangeObservation {
public:
    ChangeObservation() = default;
    ChangeObservation(ChangeObservation&&) noexcept = default;
    ChangeObservation& operator=(ChangeObservation&& other) noexcept;
    ChangeObservation(const ChangeObservation&) = delete;
    ChangeObservation& operator=(const ChangeObservation&) = delete;
    ~ChangeObservation();

    void reset();
    explicit operator bool() const { return slot_ != nullptr; }

    struct Slot;
    explicit ChangeObservation(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

private:
    std::shared_ptr<Slot> slot_;
};

class ChangeObservers {
public:
    [[nodiscard]] ChangeObservation add(std::function<void()> onChange);
    void notify();
    // Whether any handle is still registered (a producer with nobody watching may save work).
    bool hasObservers();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<ChangeObservation::Slot>> slots_;
};

}  // namespace orvane::platform::media
