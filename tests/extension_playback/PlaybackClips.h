#pragma once
// The clips the playback tests share, written once per test program into a temporary folder.
// Every frame shows its number (FramePattern), so a test reads back which frame is on screen.

#include <filesystem>

namespace orvane::ext::testing {

struct PlaybackClips {
    std::filesystem::path folder;
    std::filesystem::path loop;       // 32 x 32, 15 fps, 30 frames: exactly 2 s; frames 0..29
    std::filesystem::path variant;    // the same length, frames numbered from 1000
    std::filesystem::path second;     // the same length, frames numbered from 2000
    std::filesystem::path third;      // the same length, frames numbered from 3000
    std::filesystem::path damaged;    // 32 x 32, 15 fps, 30 frames; from frame 20 on the pictures do not decode
    std::filesystem::path soundOnly;  // AAC, 1 s: no video track
    std::filesystem::path garbage;    // not a media file

    static constexpr int kFramesPerSecond = 15;
    static constexpr int kFramesPerPass = 30;
    static constexpr int kDamagedFrom = 20;

    static const PlaybackClips& shared();
};

}  // namespace orvane::ext::testing
