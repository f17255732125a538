/*
 * Turns a run of asks into one delayed release: each ask cancels the work item still waiting and
 * queues a new one, with one lock guarding the item.
 */
#include "AurivexExtension/HeapRelease.h"

#include "common/HeapTuning.h"

namespace orvane::ext {

HeapRelease::HeapRelease(platform::dispatch::DispatchQueue queue, std::function<void()> release)
    : queue_(std::move(queue)), release_(std::move(release)) {}

HeapRelease::~HeapRelease() {
    MutexLock guard(lock_);
    if (pending_) pending_->cancel();
}

HeapRelease& HeapRelease::shared() {
    static HeapRelease* const instance =
        new HeapRelease(platform::dispatch::DispatchQueue("com.quorlane.orvane.wallpaper.heap-release"),
                        [] { returnFreeHeapToSystem(); });
    return *instance;
}

void HeapRelease::releaseWhenQuiet() {
    const platform::dispatch::WorkItem item([this] { release_(); });
    MutexLock guard(lock_);
    // The earlier ask is dropped: only the last one of a run of asks releases.
    if (pending_) pending_->cancel();
    pending_ = item;
    // Queued while the lock is held, so that overlapping asks cannot leave two live items behind.
    queue_.asyncAfter(kQuietPeriod, item);
}

}  // namespace orvane::ext
