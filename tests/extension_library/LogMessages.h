#pragma once
// What the extension's log file says, without the timestamps.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/TextFiles.h"

namespace orvane::ext::testing {

// The messages of a log file: each line with its "[timestamp] " prefix taken off.
inline std::vector<std::string> logMessages(const std::filesystem::path& logFile) {
    std::vector<std::string> messages;
    for (const std::string& line : test::readLines(logFile)) {
        const auto end = line.find("] ");
        messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
}

}  // namespace orvane::ext::testing
