/*
 * Runs a block from a timer without letting the runs of one schedule overlap. The timer's handler
 * shares ownership of an Activity, whose run claims a flag that the completion handler gives back.
 */
#include "platform/power/BackgroundActivityScheduler.h"

#include <atomic>
#include <utility>

namespace orvane::platform::power {

struct BackgroundActivityScheduler::Activity : std::enable_shared_from_this<Activity> {
    explicit Activity(Block b) : block(std::move(b)) {}

    // Runs on the queue. The completion handler may be called from any thread; only its
    // first call counts.
    void run() {
        if (inProgress.exchange(true)) return;
        // One flag per run: a second completion call from run 1 must not release the claim that
        // run 2 holds by then.
        auto completed = std::make_shared<std::atomic<bool>>(false);
        // Held weakly, so a block that stores its completion handler does not keep its own
        // Activity alive.
        block([weak = weak_from_this(), completed](Result) {
            if (completed->exchange(true)) return;
            if (auto self = weak.lock()) self->inProgress.store(false);
        });
    }

    const Block block;
    std::atomic<bool> inProgress{false};
};

BackgroundActivityScheduler::BackgroundActivityScheduler(std::string identifier, dispatch::DispatchQueue queue)
    : identifier_(std::move(identifier)), queue_(std::move(queue)) {}

BackgroundActivityScheduler::~BackgroundActivityScheduler() { invalidate(); }

void BackgroundActivityScheduler::scheduleWithBlock(Block block) {
    invalidate();
    // A fresh Activity starts unclaimed, so an unfinished run of the earlier schedule does not
    // hold up this one.
    auto activity = std::make_shared<Activity>(std::move(block));
    if (repeats_) {
        timer_ = dispatch::TimerSource::repeating(queue_, interval_, [activity] { activity->run(); }, tolerance_);
    } else {
        timer_ = dispatch::TimerSource::oneShot(queue_, interval_, [activity] { activity->run(); }, tolerance_);
    }
}

void BackgroundActivityScheduler::invalidate() { timer_.cancel(); }

}  // namespace orvane::platform::power
