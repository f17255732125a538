#pragma once
// The eased playback rates of a two-second ramp: 240 steps of 1/120 s along a cubic
// ease-in-out, so that pausing or resuming a wallpaper slows it down or speeds it up smoothly
// instead of freezing or jumping.

#include <chrono>

namespace orvane::ext::RateRamp {

inline constexpr int kSteps = 240;
inline constexpr std::chrono::nanoseconds kStepInterval{1'000'000'000 / 120};
// A ramp up starts here at once, before its first step.
inline constexpr double kFirstUpRate = 0.01;

// e(t) for t = step / 240: 4t^3 below one half, 1 - (2 - 2t)^3 / 2 from there on.
double eased(int step);

// The rate after `step` steps (counted from 1) of a ramp down: 1 - e, never below 0.
double downRate(int step);
// The rate after `step` steps of a ramp up: e, never above 1.
double upRate(int step);

}  // namespace orvane::ext::RateRamp
