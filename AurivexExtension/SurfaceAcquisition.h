#pragma once
// Acquiring a surface for the wallpaper host: the request names a display, a size and the
// chosen video; the extension creates (or finds again) the surface's remote rendering
// context, answers the host with the context's id and has a renderer play the video into it.
//
// When the reply goes out:
// - a surface the registry already has: at once;
// - a cold start (no live renderer of the same preview kind on the display): right after
//   the renderer is made, so the host shows the still while the first frame decodes;
// - a surface that replaces a live one of the same kind on the display: after the new
//   renderer's first frame, so the host never shows a blank picture in between.
//
// The body runs on the lifecycle queue; renderer creation runs as a task, and the reply may
// come from there or from the renderer's first-frame callback. Exactly one reply per request.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AurivexExtension/SurfaceServices.h"
#include "platform/wallpaperkit/Connection.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::ext {

// What one connection remembers between its surface requests; the lifecycle queue owns it.
struct SurfaceConnectionState {
    bool acquiredAsPreview = false;
    std::string previousPresentationMode = "default";
};

// The values an acquire request carries, read by label; the defaults stand where a value is
// missing or has another type.
struct AcquireRequest {
    static constexpr double kDefaultWidth = 2560;
    static constexpr double kDefaultHeight = 1440;
    static constexpr double kDefaultScale = 2.0;

    double width = kDefaultWidth;  // points
    double height = kDefaultHeight;
    double scaleFactor = kDefaultScale;
    std::optional<std::uint32_t> displayID;
    bool isPreview = false;
    std::optional<std::filesystem::path> cacheDirectory;
    std::optional<std::string> choice;
    std::vector<std::string> files;
    // The size or scale read was unusable (pixel sizes not finite or beyond 64 bits) and the
    // defaults stand instead.
    bool unusableGeometry = false;

    static AcquireRequest read(const platform::wallpaperkit::ReflectedValue& request);

    // Pixel sizes, truncated toward zero.
    std::int64_t pixelWidth() const { return static_cast<std::int64_t>(scaleFactor * width); }
    std::int64_t pixelHeight() const { return static_cast<std::int64_t>(scaleFactor * height); }
};

// "00000000-0000-0000-0000-" and the display id as twelve lower-case hex digits.
Uuid fallbackSurfaceUUID(std::uint32_t displayID);

class SurfaceAcquisition {
public:
    static constexpr const char* kErrorDomain = "AurivexExtension";
    static constexpr int kContextObjectFailed = 3;
    static constexpr int kNoRemoteContext = 4;

    explicit SurfaceAcquisition(SurfaceServices services) : services_(std::move(services)) {}

    // On the lifecycle queue.
    void acquireBody(const platform::wallpaperkit::ReflectedValue& id,
                     const platform::wallpaperkit::ReflectedValue& request,
                     const platform::wallpaperkit::ReplySender& reply, SurfaceConnectionState& connection,
                     pid_t connectionPID) const;

private:
    struct Resolved;
    void reusePath(const Resolved& resolved, const ActiveWallpaper& entry) const;
    void createPath(const Resolved& resolved) const;
    void stillOnlyPath(const Resolved& resolved) const;
    void startCreateTask(const Resolved& resolved, std::shared_ptr<platform::graphics::Layer> root, bool coldStart,
                         platform::wallpaperkit::ReflectedValue contextObject) const;
    void startSwapCreateTask(const Resolved& resolved, std::shared_ptr<platform::graphics::Layer> root) const;
    void startSnapshotCacheTask(const Resolved& resolved) const;
    VideoRenderer::Environment rendererEnvironment() const;

    SurfaceServices services_;
};

}  // namespace orvane::ext
