#pragma once
// One display as the agent shows it: the surface the extension draws for it, pulled at the
// display's refresh rate while it is shown (not while the displays sleep or after the
// surface was given up), with the last presentation mode the agent told the extension.
//
// Each pulled frame is handed to the display's window, when it has one (DisplayWindow.h).
//
// Threads: a puller thread of its own; every other operation may come from any thread. The
// mapped surface is used by one caller at a time (the puller, a screenshot, a recording).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agent/DisplayWindow.h"
#include "common/Result.h"
#include "common/Uuid.h"
#include "platform/graphics/Image.h"
#include "platform/system/Displays.h"
#include "platform/wallpaperkit/RemoteSurface.h"

namespace orvane::agent {

class DisplaySurface {
public:
    struct Status {
        std::string display;  // the display's UUID text
        std::optional<std::uint32_t> contextId;
        std::string presentationMode;
        std::uint64_t framesPulled = 0;
    };

    DisplaySurface(platform::system::Display display, Uuid surfaceUUID, std::unique_ptr<DisplayWindow> window = nullptr);
    ~DisplaySurface();
    DisplaySurface(const DisplaySurface&) = delete;
    DisplaySurface& operator=(const DisplaySurface&) = delete;

    const platform::system::Display& display() const { return display_; }
    const Uuid& surfaceUUID() const { return surfaceUUID_; }

    // Shows the context's surface from now on.
    void attach(std::uint32_t contextId, platform::wallpaperkit::RemoteSurface surface);
    // Stops showing it (the surface was given up, or the extension went away).
    void detach();
    // Asks for a frame now and stops showing the surface when its server has closed the
    // channel (the extension invalidated the context); true when it did so.
    bool detachIfEnded();
    std::optional<std::uint32_t> contextId() const;

    void setPresentationMode(std::string mode);
    // While the displays sleep nothing is pulled.
    void setAsleep(bool asleep);
    Status status() const;

    // Pulls a frame now and copies it: the picture the display shows.
    Result<platform::graphics::Image> currentFrame();
    // Pulls `count` frames, one every `interval`, writing each as DIR/00000.png, 00001.png, ...
    Result<void> record(int count, std::chrono::nanoseconds interval, const std::filesystem::path& folder);

private:
    void pullLoop();
    Result<platform::graphics::Image> pullAndCopy();  // surfaceLock_ held
    void pulledOne();

    const platform::system::Display display_;
    const Uuid surfaceUUID_;
    // Outlives the puller, which hands it every frame.
    const std::unique_ptr<DisplayWindow> window_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::optional<std::uint32_t> contextId_;  // guarded by lock_
    std::string presentationMode_ = "none";    // guarded by lock_
    bool asleep_ = false;                      // guarded by lock_
    bool ending_ = false;                      // guarded by lock_

    std::mutex surfaceLock_;
    std::optional<platform::wallpaperkit::RemoteSurface> surface_;  // guarded by surfaceLock_

    std::atomic<std::uint64_t> framesPulled_{0};
    std::thread puller_;
};

// Writes a picture as a PNG file, replacing any file there.
Result<void> writePng(const platform::graphics::Image& image, const std::filesystem::path& file);

}  // namespace orvane::agent
