#pragma once
// The clips the media tests share, written once per test program into a temporary folder.

#include "tests/fixtures/ClipGenerator.h"

#include <filesystem>

namespace orvane::test {

struct MediaFixtures {
    std::filesystem::path square;       // 64 x 64, 30 fps, 60 frames (2 s), reordered frames
    std::filesystem::path ntsc;         // 48 x 32, 30000/1001 fps, 15 frames, first frame numbered 100
    std::filesystem::path rotated;      // 64 x 48, 30 fps, 10 frames, recorded with a clockwise quarter turn
    std::filesystem::path bare;         // 64 x 64, 30 fps, 10 frames, no container
    std::filesystem::path audioOnly;    // AAC, 1 s
    std::filesystem::path damaged;      // 64 x 64, 30 fps, 60 frames; from frame 35 on the coded pictures are random bytes
    std::filesystem::path garbage;
    std::filesystem::path truncated;

    static const MediaFixtures& shared();
};

}  // namespace orvane::test
