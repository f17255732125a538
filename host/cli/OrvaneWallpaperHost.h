#pragma once
// The host tool's command line: "apply" <request JSON>, "restore" or "status" (also with
// no argument at all). Each run performs one command, prints one line of JSON on standard
// output and ends with status 0 on success or 1 on failure.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "host/cli/HostOperations.h"

namespace orvane::host {

class OrvaneWallpaperHost {
public:
    static constexpr std::string_view successReply = R"({"success":true})";
    static constexpr std::string_view activeReply = R"({"success":true,"active":true})";
    static constexpr std::string_view inactiveReply = R"({"success":true,"active":false})";

    // The heap settings of the program, for its main() to make first thing.
    static void tuneHeap();
    // The process entry: the arguments after the program name, on the real system.
    static int main(int argc, char** argv);
    // Runs the command, writes its reply line to `output` and returns the exit status.
    static int main(const std::vector<std::string>& arguments, HostOperations& operations, std::ostream& output);

    // The command's success reply, or its failure.
    static Result<std::string> run(const std::vector<std::string>& arguments, HostOperations& operations);
    // {"success":false,"error":message}, compact, UTF-8, with "/" escaped; nothing when the
    // reply cannot be written as JSON.
    static std::optional<std::string> failureReply(const Error& error);

private:
    static Result<std::string> apply(const std::vector<std::string>& arguments, HostOperations& operations);
    static Result<std::string> restore(HostOperations& operations);
    static Result<std::string> status(HostOperations& operations);
};

}  // namespace orvane::host
