#pragma once
// Access to a folder that the wallpaper host lends the extension with a request (its cache
// folder). The system grants such access per use and counts the starts against the stops, so
// the extension brackets every use of the folder with one of these. Linux has no sandbox to
// lift: every start is granted, and what remains is the count, which shows whether each start
// found its stop.

#include <cstdint>
#include <filesystem>

namespace orvane::platform::system {

class SecurityScopedAccess {
public:
    // Starts access to `url`; stops it on destruction when it was granted.
    explicit SecurityScopedAccess(const std::filesystem::path& url);
    ~SecurityScopedAccess();
    SecurityScopedAccess(const SecurityScopedAccess&) = delete;
    SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;

    bool granted() const { return granted_; }

    // Every start and stop of the process so far.
    struct Tally {
        std::uint64_t started = 0;
        std::uint64_t stopped = 0;
    };
    static Tally tally();

private:
    bool granted_ = false;
};

}  // namespace orvane::platform::system
