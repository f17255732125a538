#pragma once
// Periodic background work at the system's discretion: a block run about every interval,
// sooner or later within a tolerance, which the system may ask to defer to save energy.
//
// Here the block runs on a serial queue on the grid of the interval (the tolerance is
// accepted; runs come on time), and the system never asks to defer. The next run only
// starts once the block has called its completion handler: a run that is still going when
// the next one falls due is not doubled, that one is skipped.

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"

namespace orvane::platform::power {

class BackgroundActivityScheduler {
public:
    enum class Result { finished = 1, deferred = 2 };
    // Recorded for the caller's intent; the queue's threads have one priority.
    enum class QualityOfService { utility = 17 };
    using CompletionHandler = std::function<void(Result)>;
    using Block = std::function<void(CompletionHandler)>;

    // The block runs on `queue`.
    BackgroundActivityScheduler(std::string identifier, dispatch::DispatchQueue queue);
    // Invalidates.
    ~BackgroundActivityScheduler();
    BackgroundActivityScheduler(const BackgroundActivityScheduler&) = delete;
    BackgroundActivityScheduler& operator=(const BackgroundActivityScheduler&) = delete;

    // Settings are read by scheduleWithBlock; later changes wait for the next schedule.
    void setInterval(dispatch::Duration interval) { interval_ = interval; }
    void setTolerance(dispatch::Duration tolerance) { tolerance_ = tolerance; }
    void setRepeats(bool repeats) { repeats_ = repeats; }
    void setQualityOfService(QualityOfService quality) { quality_ = quality; }

    const std::string& identifier() const { return identifier_; }
    dispatch::Duration interval() const { return interval_; }
    dispatch::Duration tolerance() const { return tolerance_; }
    bool repeats() const { return repeats_; }
    QualityOfService qualityOfService() const { return quality_; }

    // The first run comes one interval from now; a repeating activity then runs every
    // interval until invalidated. Replaces an earlier schedule. A non-positive interval of a
    // repeating activity is refused with std::invalid_argument.
    void scheduleWithBlock(Block block);
    // Any thread: no run starts after this returns; one running now finishes.
    void invalidate();

    // Asked by a running block; this system never asks to defer.
    bool shouldDefer() const { return false; }

private:
    struct Activity;

    const std::string identifier_;
    const dispatch::DispatchQueue queue_;
    dispatch::Duration interval_{0};
    dispatch::Duration tolerance_{0};
    bool repeats_ = false;
    QualityOfService quality_ = QualityOfService::utility;
    dispatch::TimerSource timer_;
};

}  // namespace orvane::platform::power
