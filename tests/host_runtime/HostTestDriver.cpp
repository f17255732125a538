// The host tool with its staging steps stood in for, so that "apply" runs as a real process
// before staging is built: no desktop picture is saved, and the video counts as staged when
// the container already holds "videos/{ID}/video.mp4" for the request's id (the fixture puts
// it there). Every other step is the system's own.

#include <algorithm>
#include <cctype>
#include <iostream>

#include "host/cli/OrvaneWallpaperHost.h"
#include "host/cli/SystemHostOperations.h"
#include "host/runtime/HostError.h"
#include "host/runtime/HostLocations.h"
#include "host/store/LockScreenStoreTransaction.h"

namespace {

class PreStagedHostOperations final : public orvane::host::SystemHostOperations {
public:
    orvane::Result<void> preserveDesktops(const std::vector<std::string>&,
                                          const std::function<void()>& picturesInHand) override {
        picturesInHand();
        return {};
    }

    orvane::Result<void> checkVideo(const std::string&, const std::string&) override { return {}; }

    orvane::Result<std::string> stageVideo(const std::string&, const std::string& id, const std::string&,
                                           const std::set<std::string>&) override {
        std::string slot = id;
        std::transform(slot.begin(), slot.end(), slot.begin(), [](unsigned char c) { return std::toupper(c); });
        namespace transaction = orvane::host::LockScreenStoreTransaction;
        if (!std::filesystem::exists(transaction::stagedVideo(orvane::host::HostLocations::documents(), slot)))
            return orvane::host::HostError::failure("the test fixture staged no video for " + slot);
        return slot;
    }

    orvane::Result<void> removeObsoleteSlots(const std::set<std::string>&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    PreStagedHostOperations operations;
    return orvane::host::OrvaneWallpaperHost::main(arguments, operations, std::cout);
}
