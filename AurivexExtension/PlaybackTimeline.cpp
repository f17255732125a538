/*
 * Shifts samples from file time to a continuous timeline and maps timeline times back to file
 * positions. Each sample goes through place(), and its result through account(), which moves the
 * end that beginNextPass() takes as the next offset. A resume instead returns to an earlier pass
 * start and hides samples before the resume point.
 */
#include "AurivexExtension/PlaybackTimeline.h"

namespace orvane::ext {

void PlaybackTimeline::restart(const std::filesystem::path& file) {
    ptsOffset_ = MediaTime::zero();
    lastEnqueuedEnd_ = MediaTime::zero();
    resumedAt_ = MediaTime::invalid();
    passes_.clear();
    remember(MediaTime::zero(), file);
}

void PlaybackTimeline::beginNextPass(const std::filesystem::path& file) {
    // With a last end of 10 s, a sample at 0.5 s in the file lands at 10.5 s. The samples of the
    // old pass must all be accounted for by now, or the passes overlap.
    ptsOffset_ = lastEnqueuedEnd_;
    resumedAt_ = MediaTime::invalid();
    remember(ptsOffset_, file);
}

void PlaybackTimeline::resumeInPass(const std::filesystem::path& file, const MediaTime& passStart, const MediaTime& now) {
    // Passes that began after `now` were fed ahead of the screen and have been thrown away.
    while (!passes_.empty() && passes_.back().start >= passStart) passes_.pop_back();
    ptsOffset_ = passStart;
    // Set directly because account() can only raise the end, which may lie beyond `now` from
    // samples since discarded.
    lastEnqueuedEnd_ = now;
    resumedAt_ = now;
    remember(passStart, file);
}

PlaybackTimeline::SampleBuffer PlaybackTimeline::place(const SampleBuffer& sample) const {
    SampleBuffer placed = sample;
    if (ptsOffset_ > MediaTime::zero()) {
        platform::media::SampleTiming timing = sample.timing();
        if (timing.presentationTime.isValid()) timing.presentationTime += ptsOffset_;
        if (timing.decodeTime.isValid()) timing.decodeTime += ptsOffset_;
        placed = sample.copyWithNewTiming(timing);
    }
    // resumedAt_ is invalid outside a resumed pass, so nothing is hidden there. With a pass start
    // of 10 s resumed at 14 s, file time 3.5 s becomes 13.5 s and is hidden.
    if (resumedAt_.isNumeric() && placed.presentationTime().isNumeric() && placed.presentationTime() < resumedAt_) {
        placed.setDoNotDisplay(true);
    }
    return placed;
}

void PlaybackTimeline::account(const SampleBuffer& placed) {
    const std::optional<MediaTime> end = sampleEnd(placed);
    // Samples can arrive in decode order, with presentation times that step back, so only a later
    // end counts.
    if (end && *end > lastEnqueuedEnd_) lastEnqueuedEnd_ = *end;
}

std::optional<PlaybackTimeline::MediaTime> PlaybackTimeline::sampleEnd(const SampleBuffer& sample) {
    if (!sample.presentationTime().isValid()) return std::nullopt;
    const MediaTime& duration = sample.duration();
    const bool usable = duration.isValid() && duration > MediaTime::zero();
    return sample.presentationTime() + (usable ? duration : kFallbackSampleDuration);
}

std::optional<PlaybackTimeline::Position> PlaybackTimeline::locate(const MediaTime& now) const {
    if (passes_.empty()) return std::nullopt;
    const Pass* found = &passes_.front();
    for (const Pass& pass : passes_) {
        // Relies on passes_ being oldest first: with starts 0, 10 and 20 s, a time of 14 s ends on
        // the second pass, at position 4 s. Of two equal starts the later pass wins.
        if (pass.start <= now) found = &pass;
    }
    const MediaTime position = now - found->start;
    return Position{found->file, found->start, position > MediaTime::zero() ? position : MediaTime::zero()};
}

void PlaybackTimeline::remember(const MediaTime& start, const std::filesystem::path& file) {
    passes_.push_back(Pass{start, file});
    while (passes_.size() > kRememberedPasses) passes_.pop_front();
}

}  // namespace orvane::ext
