/*
 * Runs one command through the process runner and sorts the outcome: a runner error is passed on
 * unchanged, an accepted exit status returns the output, and anything else becomes a host failure
 * quoting the start of that output.
 */
#include "host/runtime/SystemCommand.h"

#include "host/runtime/HostError.h"
#include "platform/system/ProcessRunner.h"

namespace orvane::host::SystemCommand {

namespace {

// The first `limit` code points of a UTF-8 text, never cutting a character in two.
std::string firstCharacters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character and are not counted, so a cut can fall
        // only before the start of another one: "éa" with limit 1 keeps both bytes of "é".
        if ((byte & 0xC0) == 0x80) continue;
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
}

}  // namespace

Result<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        bool allowMissingProcess, std::chrono::milliseconds watchdog) {
    platform::system::ProcessOptions options;
    options.watchdog = watchdog;
    auto finished = platform::system::ProcessRunner::run(executable, arguments, options);
    if (!finished) return finished.error();
    std::string output = finished->outputText();
    if (finished->exitedWith(0) || (allowMissingProcess && finished->exitedWith(1))) return output;
    return HostError::failure("系统壁纸组件操作失败：" + firstCharacters(output, outputLimit));
}

}  // namespace orvane::host::SystemCommand
