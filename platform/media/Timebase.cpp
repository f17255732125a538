/*
 * Derives a media position on demand from a source clock, so nothing has to tick while playback
 * runs. Reads evaluate the line held in State at the clock's present instant; the setters move its
 * anchor under the mutex and notify the observers once the lock is released. Positions are whole
 * nanoseconds, and the rate is a double applied at each read. sourceTimeWhenReaching() solves the
 * same line the other way round, from media time to source instant.
 */
#include "platform/media/Timebase.h"

#include "platform/dispatch/SystemClock.h"

#include <cmath>
#include <mutex>

namespace orvane::platform::media {
namespace {

constexpr std::int32_t nanosecondScale = 1'000'000'000;

std::int64_t toNanoseconds(const MediaTime& time) { return time.ticks(1, nanosecondScale); }

}  // namespace

// The timebase's position is a line through one anchor: at source instant `anchorSource` the
// media time was `anchorMedia`, and it moves at `rate` from there. Every set re-anchors at now.
struct Timebase::State {
    explicit State(std::shared_ptr<dispatch::Clock> sourceClock) : clock(std::move(sourceClock)) {}

    // The caller holds the mutex. With an anchor at 2'000'000'000, rate 0.5 and 1'000'000'000 ns
    // elapsed, the result is 2'500'000'000.
    std::int64_t mediaAt(dispatch::TimePoint source) const {
        const double elapsed = static_cast<double>((source - anchorSource).count());
        return anchorMedia + static_cast<std::int64_t>(std::llround(elapsed * rate));
    }
    void reanchor(dispatch::TimePoint source) {
        // Must come before anchorSource moves: mediaAt() measures from the old anchor, and with
        // the new one it would see no elapsed time and lose the progress made since.
        anchorMedia = mediaAt(source);
        anchorSource = source;
    }

    const std::shared_ptr<dispatch::Clock> clock;
    mutable std::mutex mutex;
    dispatch::TimePoint anchorSource{};  // guarded by mutex
    std::int64_t anchorMedia = 0;        // guarded by mutex
    double rate = 0;                     // guarded by mutex
    // Not covered by the mutex: the setters call it after unlocking.
    ChangeObservers observers;
};

std::shared_ptr<Timebase> Timebase::create(std::shared_ptr<dispatch::Clock> clock) {
    if (!clock) clock = dispatch::SystemClock::shared();
    return std::shared_ptr<Timebase>(new Timebase(std::move(clock)));
}

Timebase::Timebase(std::shared_ptr<dispatch::Clock> clock) : state_(std::make_shared<State>(std::move(clock))) {
    state_->anchorSource = state_->clock->now();
}

Timebase::~Timebase() = default;

MediaTime Timebase::time() const {
    const auto now = state_->clock->now();
    std::lock_guard lock(state_->mutex);
    return {state_->mediaAt(now), nanosecondScale};
}

double Timebase::rate() const {
    std::lock_guard lock(state_->mutex);
    return state_->rate;
}

void Timebase::setTime(const MediaTime& time) {
    if (!time.isNumeric()) return;
    const auto now = state_->clock->now();
    {
        std::lock_guard lock(state_->mutex);
        state_->anchorSource = now;
        state_->anchorMedia = toNanoseconds(time);
    }
    state_->observers.notify();
}

void Timebase::setRate(double rate) {
    // NaN compares false with 0, so the finiteness test is what catches it.
    if (!std::isfinite(rate) || rate < 0) rate = 0;
    const auto now = state_->clock->now();
    {
        std::lock_guard lock(state_->mutex);
        // Banks the time played so far at the old rate. Without it, going from rate 1 to 2 after 3
        // s would make the position jump from 3 s to 6 s.
        state_->reanchor(now);
        state_->rate = rate;
    }
    state_->observers.notify();
}

void Timebase::setRateAndTime(double rate, const MediaTime& time) {
    if (!std::isfinite(rate) || rate < 0) rate = 0;
    const auto now = state_->clock->now();
    {
        std::lock_guard lock(state_->mutex);
        state_->reanchor(now);
        // When the time is not numeric, the position just banked by reanchor() stays and only the
        // rate changes.
        if (time.isNumeric()) state_->anchorMedia = toNanoseconds(time);
        state_->rate = rate;
    }
    state_->observers.notify();
}

std::optional<dispatch::TimePoint> Timebase::sourceTimeWhenReaching(const MediaTime& time) const {
    if (!time.isNumeric()) return std::nullopt;
    const std::int64_t target = toNanoseconds(time);
    const auto now = state_->clock->now();
    std::lock_guard lock(state_->mutex);
    // Tested before the rate, so a stopped timebase that is already at or past the target still
    // answers now.
    if (state_->mediaAt(now) >= target) return now;
    if (state_->rate <= 0) return std::nullopt;
    // From 4 s to a target of 10 s at rate 1.5, the wait is 6e9 / 1.5 = 4e9 ns.
    const double wait = std::ceil(static_cast<double>(target - state_->mediaAt(now)) / state_->rate);
    // Rounded up, so that at the returned instant the timebase has reached the time; a crawl so
    // slow that it never gets there within the clock's range means never.
    if (!(wait < 9.0e18)) return dispatch::TimePoint::max();
    // The bound above keeps the double within a signed 64-bit count, so the cast is defined.
    return dispatch::addSaturating(now, dispatch::Duration(static_cast<dispatch::Duration::rep>(wait)));
}

const std::shared_ptr<dispatch::Clock>& Timebase::sourceClock() const { return state_->clock; }

ChangeObservation Timebase::observeChanges(std::function<void()> onChange) {
    return state_->observers.add(std::move(onChange));
}

}  // namespace orvane::platform::media
