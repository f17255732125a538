#pragma once
// The display's previous desktop picture, which the host tool saved when it pointed the lock
// screen at this extension, shown in a layer above the video of a desktop surface. Hidden while
// the screen is locked, so the lock screen shows the video, and shown otherwise, so the desktop
// looks as the user left it.
//
// The picture is "preserved-desktop/<display UUID>.png" in the container's Documents folder;
// without it there is no layer and the video shows on the desktop too.
//
// Threads: update() may be called from any thread; the layer changes are made in a committed
// and flushed transaction.

#include "platform/graphics/DisplayLayer.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Layer.h"
#include "platform/media/SampleBufferRenderer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::ext {

class PreservedDesktopLayer {
public:
    static constexpr const char* kLayerName = "orvane.preservedDesktop";
    static constexpr const char* kFolderName = "preserved-desktop";
    // Above the video and the still frame layer, which keep the default 0.
    static constexpr double kZPosition = 100;

    // The saved picture of display `displayID` in a layer added to `parent`; none when the
    // display has no UUID or its picture is missing or unreadable. `decoder` is how the layer's
    // sample renderer is made (tests give it a manual clock).
    static std::unique_ptr<PreservedDesktopLayer> create(std::uint32_t displayID, const std::shared_ptr<platform::graphics::Layer>& parent,
                                                         platform::media::SampleBufferRenderer::Settings decoder = {});
    // `image` in a layer added to `parent`; none when no still sample can be made of it.
    static std::unique_ptr<PreservedDesktopLayer> create(const platform::graphics::Image& image,
                                                         const std::shared_ptr<platform::graphics::Layer>& parent,
                                                         platform::media::SampleBufferRenderer::Settings decoder = {});

    // Documents/preserved-desktop/<uuid>.png.
    static std::filesystem::path pictureURL(const std::string& displayUUID);

    PreservedDesktopLayer(const PreservedDesktopLayer&) = delete;
    PreservedDesktopLayer& operator=(const PreservedDesktopLayer&) = delete;

    // Hidden when `locked`, shown otherwise; logs only a change.
    void update(bool locked);

    const std::shared_ptr<platform::graphics::DisplayLayer>& layer() const { return layer_; }

private:
    explicit PreservedDesktopLayer(std::shared_ptr<platform::graphics::DisplayLayer> layer) : layer_(std::move(layer)) {}

    const std::shared_ptr<platform::graphics::DisplayLayer> layer_;
    // Two callers of update() at once must not both see the old state and both log.
    std::mutex updateLock_;
};

}  // namespace orvane::ext
