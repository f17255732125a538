#pragma once
// The colour diagnostic: with the switch file "COLOR_DIAG" in Documents, an acquired surface
// shows a green field with a magenta bar sweeping its width back and forth instead of video.
// A moving sweep proves the surface, its remote context and the compositor work, so a fault
// that remains lies in playback.
//
// Called only from acquisition on the lifecycle queue; a surface is given the sweep once per
// process, even when the switch goes off and on again.

#include <filesystem>
#include <memory>
#include <unordered_set>

#include "AurivexExtension/WallpaperState.h"
#include "platform/graphics/Layer.h"

namespace orvane::ext {

class ColorDiag {
public:
    static constexpr const char* kSwitchFileName = "COLOR_DIAG";
    static constexpr const char* kBarLayerName = "colorDiag.fill";
    static constexpr const char* kSweepKey = "colorDiag.sweep";
    static constexpr double kSweepSeconds = 2.5;

    explicit ColorDiag(std::filesystem::path documentsDir) : switchFile_(std::move(documentsDir) / kSwitchFileName) {}

    // Looks at the switch file on every call.
    bool enabled() const;
    // Clears the root layer and installs the sweep, unless the surface already has it.
    void install(const std::shared_ptr<platform::graphics::Layer>& rootLayer, const DisplayKey& key);

private:
    const std::filesystem::path switchFile_;
    std::unordered_set<DisplayKey, DisplayKeyHash> installed_;  // the lifecycle queue's
};

}  // namespace orvane::ext
