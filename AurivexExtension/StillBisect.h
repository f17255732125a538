#pragma once
// The still-only mode: with the switch file "BISECT_STILL" in Documents, acquisition makes no
// renderer and each surface shows one still picture (the cached still of its video, else the
// video's first frame) in a display layer of its own, which tells display faults from
// playback faults.
//
// Called only from acquisition on the lifecycle queue. A surface keeps its still layer for
// the life of the process; a later still for the same surface goes into the same layer.

#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include "AurivexExtension/WallpaperState.h"
#include "platform/dispatch/Clock.h"
#include "platform/graphics/DisplayLayer.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Layer.h"

namespace orvane::ext {

class StillBisect {
public:
    static constexpr const char* kSwitchFileName = "BISECT_STILL";

    // Still layers decode on `clock` (the system clock when none).
    StillBisect(std::filesystem::path documentsDir, std::shared_ptr<platform::dispatch::Clock> clock = nullptr)
        : switchFile_(std::move(documentsDir) / kSwitchFileName), clock_(std::move(clock)) {}

    // Looks at the switch file on every call.
    bool stillOnly() const;
    // Blocks while the video's tracks load when there is no cached still.
    void showStill(const std::optional<std::filesystem::path>& videoURL, const platform::graphics::Image* cachedStill,
                   const std::shared_ptr<platform::graphics::Layer>& rootLayer, const DisplayKey& key);

private:
    const std::filesystem::path switchFile_;
    const std::shared_ptr<platform::dispatch::Clock> clock_;
    std::unordered_map<DisplayKey, std::shared_ptr<platform::graphics::DisplayLayer>, DisplayKeyHash> stillLayers_;  // the lifecycle queue's
};

}  // namespace orvane::ext
