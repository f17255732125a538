/*
 * Writes the set of small clips the media tests read and hands out their paths. The first call to
 * shared() creates the temporary folder and then generates the files one by one; later calls
 * return the same object. A failed write becomes an exception carrying the path and the
 * generator's message.
 */
#include "tests/media/MediaFixtures.h"

#include "tests/fixtures/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvane::test {
namespace {

// Throwing leaves the static being built uninitialised, so the next call to shared() tries to
// write the clips again.
void check(const Result<void>& written, const std::filesystem::path& path) {
    if (!written) throw std::runtime_error("cannot write " + path.string() + ": " + written.error().message);
}

}  // namespace

const MediaFixtures& MediaFixtures::shared() {
    // Lives until the program ends, and takes its folder with it.
    static TemporaryFolder folder;
    // Declared after the folder because statics are destroyed in reverse order: the paths go
    // first, then the folder. The lambda lets the object be filled step by step and still be
    // const.
    static const MediaFixtures fixtures = [] {
        MediaFixtures made;
        made.square = folder / "square.mp4";
        // No frame rate is given here, so the 2 s length the tests expect rests on the default in
        // ClipOptions.
        check(ClipGenerator::writeClip(made.square, {.size = {64, 64}, .frameCount = 60}), made.square);
        made.ntsc = folder / "ntsc.mp4";
        check(ClipGenerator::writeClip(made.ntsc, {.size = {48, 32},
                                                   .frameRateNumerator = 30000,
                                                   .frameRateDenominator = 1001,
                                                   .frameCount = 15,
                                                   .firstFrameNumber = 100}),
              made.ntsc);
        made.rotated = folder / "rotated.mp4";
        check(ClipGenerator::writeClip(made.rotated, {.size = {64, 48}, .frameCount = 10, .rotationDegrees = 90}), made.rotated);
        // Without a container the file is just the encoder's stream, so the extension follows the
        // codec in use.
        made.bare = folder / (ClipGenerator::videoEncoderName() == "libx264" ? "bare.h264" : "bare.m4v");
        check(ClipGenerator::writeClip(made.bare, {.frameCount = 10, .container = ClipGenerator::ClipOptions::Container::elementaryStream}),
              made.bare);
        made.audioOnly = folder / "sound.m4a";
        check(ClipGenerator::writeAudioOnly(made.audioOnly, 1.0), made.audioOnly);
        made.damaged = folder / "damaged.mp4";
        // Tests that play this clip expect the last picture shown to be numbered below 35, so the
        // two values must change together.
        check(ClipGenerator::writeClip(made.damaged, {.size = {64, 64}, .frameCount = 60, .damagedFromFrame = 35}),
              made.damaged);
        made.garbage = folder / "garbage.mp4";
        check(ClipGenerator::writeBrokenFile(made.garbage, ClipGenerator::Damage::garbage), made.garbage);
        made.truncated = folder / "truncated.mp4";
        check(ClipGenerator::writeBrokenFile(made.truncated, ClipGenerator::Damage::truncated), made.truncated);
        return made;
    }();
    return fixtures;
}

}  // namespace orvane::test
