/*
 * Each handle owns its slot and the list refers to it only weakly, so dropping the handle
 * unregisters the callback; the list's lock and a slot's lock are never held together.
 */
#include "platform/media/ChangeObservers.h"

#include <algorithm>

namespace orvane::platform::media {

// The callback and the lock that a reset waits on while a call is running.
struct ChangeObservation::Slot {
    std::mutex mutex;
    std::function<void()> onChange;  // empty once reset
};

ChangeObservation& ChangeObservation::operator=(ChangeObservation&& other) noexcept {
    if (this != &other) {
        // Without this, a notify() already holding the old slot could still run its callback.
        reset();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

ChangeObservation::~ChangeObservation() { reset(); }

void ChangeObservation::reset() {
    if (!slot_) return;
    {
        // Waits out a running call; a notify() that locks the slot later finds it empty.
        std::lock_guard lock(slot_->mutex);
        slot_->onChange = nullptr;
    }
    // After the unlock, as this may free the mutex.
    slot_.reset();
}

ChangeObservation ChangeObservers::add(std::function<void()> onChange) {
    auto slot = std::make_shared<ChangeObservation::Slot>();
    slot->onChange = std::move(onChange);
    std::lock_guard lock(mutex_);
    // Expired entries are removed only here.
    std::erase_if(slots_, [](const auto& weak) { return weak.expired(); });
    slots_.push_back(slot);
    return ChangeObservation(std::move(slot));
}

bool ChangeObservers::hasObservers() {
    std::lock_guard lock(mutex_);
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& weak) { return !weak.expired(); });
}

void ChangeObservers::notify() {
    // Owning pointers keep the slots alive once the list is unlocked, so a callback may itself
    // call add().
    std::vector<std::shared_ptr<ChangeObservation::Slot>> live;
    {
        std::lock_guard lock(mutex_);
        live.reserve(slots_.size());
        for (const auto& weak : slots_) {
            if (auto slot = weak.lock()) live.push_back(std::move(slot));
        }
    }
    for (const auto& slot : live) {
        std::lock_guard lock(slot->mutex);
        if (slot->onChange) slot->onChange();
    }
}

}  // namespace orvane::platform::media
