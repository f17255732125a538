/*
 * Writes the staging tests' clips into one temporary folder on first use and hands out their
 * paths, then helps tests look at what staging left on disk. The clip set is built once per
 * program and shared, so tests must treat those files as read-only. The two readers below report
 * trouble as null or a shorter list instead of throwing.
 */
#include "tests/host_staging/StagingFixtures.h"

#include <algorithm>
#include <stdexcept>

#include "tests/fixtures/ClipGenerator.h"

namespace orvane::test {

namespace {

void check(const Result<void>& written, const std::string& what) {
    if (!written) throw std::runtime_error("cannot write " + what + ": " + written.error().message);
}

}  // namespace

const StagingFixtures& StagingFixtures::shared() {
    // Declared before the fixtures so that it outlives them: their paths point into this folder.
    static TemporaryFolder folder;
    // If a write throws, the static stays uninitialized and the next call builds the set again.
    static const StagingFixtures fixtures = [] {
        StagingFixtures f{.clip = folder / "clip.mp4",
                          .rotated = folder / "rotated.mp4",
                          .bare = folder / "bare.h264",
                          .audioOnly = folder / "sound.m4a",
                          .garbage = folder / "broken.mp4"};
        check(ClipGenerator::writeClip(f.clip, {.size = {64, 48}, .frameCount = 30}), "the clip");
        check(ClipGenerator::writeClip(f.rotated, {.size = {64, 48}, .frameCount = 10, .rotationDegrees = 90}),
              "the rotated clip");
        check(ClipGenerator::writeClip(f.bare, {.size = {64, 64}, .frameCount = 10,
                                                .container = ClipGenerator::ClipOptions::Container::elementaryStream}),
              "the bare stream");
        check(ClipGenerator::writeAudioOnly(f.audioOnly, 1.0), "the sound file");
        check(ClipGenerator::writeBrokenFile(f.garbage, ClipGenerator::Damage::garbage), "the broken file");
        return f;
    }();
    return fixtures;
}

nlohmann::json readJson(const std::filesystem::path& file) {
    const std::string text = readText(file);
    // The first parse has exceptions off and yields a discarded value for bad text, so the second,
    // throwing parse runs only on text known to be valid.
    return nlohmann::json::parse(text, nullptr, false).is_discarded() ? nlohmann::json() : nlohmann::json::parse(text);
}

std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder sets the error at once and gives an empty list; a failure midway keeps the
    // names read so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvane::test
