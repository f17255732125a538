#pragma once
// The launch-services registration stand-in: the applications the user's system knows by
// bundle path. Registration answers with a status, 0 on success, as the platform's call does.
//
// File: HOME/Library/Application Support/LaunchServices/Registrations.plist, a binary property list
//   {"Applications": [{"Path": s, "Identifier": s (when the bundle names one), "Registered": date}]}

#include <filesystem>
#include <string>
#include <vector>

#include "common/Result.h"

namespace orvane::platform::system {

struct ApplicationRegistration {
    std::filesystem::path path;
    std::string identifier;  // empty when the bundle's Info.plist names none
    double registered = 0;   // seconds since 2001-01-01
};

class LaunchServices {
public:
    // Statuses of registerURL besides 0.
    static constexpr int kFileNotFound = -43;
    static constexpr int kNotAnApplication = -10811;
    static constexpr int kRegistryUnwritable = -36;

    static std::filesystem::path defaultFile();

    explicit LaunchServices(std::filesystem::path file = defaultFile()) : file_(std::move(file)) {}

    // Registers the application bundle (a folder named *.app with a Contents folder). With
    // `update`, an application already known is registered afresh; without, it is left as it is.
    int registerURL(const std::filesystem::path& bundle, bool update) const;
    Result<std::vector<ApplicationRegistration>> registrations() const;

private:
    std::filesystem::path file_;
};

}  // namespace orvane::platform::system
