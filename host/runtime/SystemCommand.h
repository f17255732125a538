#pragma once
// System commands as the host tool runs them: an argument vector (never a shell), standard
// output and standard error merged, and a watchdog that ends a command that hangs.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Result.h"

namespace orvane::host::SystemCommand {

// How much of a failing command's output its failure message carries, in characters.
inline constexpr std::size_t outputLimit = 400;
// A command still running this long after its launch is terminated (and so fails).
inline constexpr std::chrono::milliseconds defaultWatchdog{12'000};

// Returns the command's output as UTF-8 text (output that is not UTF-8 counts as empty). Exit
// status 0 succeeds, and so does 1 with `allowMissingProcess`; anything else, a watchdog
// termination included, fails with "系统壁纸组件操作失败：" and the first 400 characters of the
// output. A command that cannot be launched passes its launch error on.
Result<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        bool allowMissingProcess = false, std::chrono::milliseconds watchdog = defaultWatchdog);

}  // namespace orvane::host::SystemCommand
