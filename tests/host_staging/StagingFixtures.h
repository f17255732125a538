#pragma once
// The clips and pictures the staging tests share, written once per test program, and a fresh
// container Documents folder per test.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::test {

struct StagingFixtures {
    std::filesystem::path clip;       // 64 x 48, 30 fps, 30 frames (1 s)
    std::filesystem::path rotated;    // 64 x 48, 30 fps, 10 frames, recorded with a clockwise quarter turn
    std::filesystem::path bare;       // no container: plays, but its length is unknown
    std::filesystem::path audioOnly;  // sound only
    std::filesystem::path garbage;    // no player opens it

    static const StagingFixtures& shared();
};

inline constexpr const char* kRequestID = "6f1c2b3a-4d5e-4f60-8a9b-0c1d2e3f4a5b";
inline constexpr const char* kRequestSlot = "6F1C2B3A-4D5E-4F60-8A9B-0C1D2E3F4A5B";

// The whole file as JSON; null when it cannot be read or parsed.
nlohmann::json readJson(const std::filesystem::path& file);
// The names in a folder, sorted.
std::vector<std::string> folderNames(const std::filesystem::path& folder);

}  // namespace orvane::test
