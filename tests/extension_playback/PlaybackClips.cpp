/*
 * Writes the shared playback clips on the first call to PlaybackClips::shared and returns the same
 * constant set after that. A clip that cannot be written throws with its path and the reason, so a
 * test stops at the cause instead of failing later on a missing file.
 */
#include "tests/extension_playback/PlaybackClips.h"

#include "tests/fixtures/ClipGenerator.h"
#include "tests/fixtures/TemporaryFolder.h"

#include <stdexcept>

namespace orvane::ext::testing {
namespace {

using test::ClipGenerator::ClipOptions;

void check(const Result<void>& written, const std::filesystem::path& path) {
    if (!written) throw std::runtime_error("cannot write " + path.string() + ": " + written.error().message);
}

// 30 frames at 15 per second last exactly 2 s. The starting numbers are 1000 apart, so a frame's
// number also tells its clip: 0 to 29 is the loop, 1000 to 1029 the variant.
ClipOptions loopOptions(int firstFrameNumber) {
    return ClipOptions{.size = {32, 32},
                       .frameRateNumerator = PlaybackClips::kFramesPerSecond,
                       .frameCount = PlaybackClips::kFramesPerPass,
                       .firstFrameNumber = firstFrameNumber};
}

}  // namespace

const PlaybackClips& PlaybackClips::shared() {
    // Lives until the program ends, and takes its folder with it.
    static test::TemporaryFolder temporary;
    static const PlaybackClips clips = [] {
        PlaybackClips made;
        made.folder = temporary.path();
        const auto write = [&](std::filesystem::path& path, const char* name, const ClipOptions& options) {
            path = made.folder / name;
            check(test::ClipGenerator::writeClip(path, options), path);
        };
        write(made.loop, "loop.mp4", loopOptions(0));
        write(made.variant, "variant.mp4", loopOptions(1000));
        write(made.second, "second.mp4", loopOptions(2000));
        write(made.third, "third.mp4", loopOptions(3000));
        // The same clip as the loop, except that frames 0 to 19 decode and the damage starts at
        // frame 20.
        ClipOptions damaged = loopOptions(0);
        damaged.damagedFromFrame = kDamagedFrom;
        write(made.damaged, "damaged.mp4", damaged);
        made.soundOnly = made.folder / "sound.m4a";
        check(test::ClipGenerator::writeAudioOnly(made.soundOnly, 1.0), made.soundOnly);
        made.garbage = made.folder / "garbage.mp4";
        check(test::ClipGenerator::writeBrokenFile(made.garbage, test::ClipGenerator::Damage::garbage), made.garbage);
        return made;
    }();
    return clips;
}

}  // namespace orvane::ext::testing
