#include "agent/DisplaySurface.h"

#include <algorithm>
#include <cstdio>

#include "common/AtomicFile.h"
#include "platform/graphics/PngCodec.h"
#include "platform/graphics/SurfaceChannel.h"

namespace orvane::agent {

DisplaySurface::DisplaySurface(platform::system::Display display, Uuid surfaceUUID, std::unique_ptr<DisplayWindow> window)
    : display_(std::move(display)), surfaceUUID_(surfaceUUID), window_(std::move(window)), puller_([this] { pullLoop(); }) {}

DisplaySurface::~DisplaySurface() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    puller_.join();
}

void DisplaySurface::attach(std::uint32_t contextId, platform::wallpaperkit::RemoteSurface surface) {
    {
        std::lock_guard surfaceGuard(surfaceLock_);
        if (window_) window_->show(surface.sharedSurface());
        surface_.emplace(std::move(surface));
    }
    {
        std::lock_guard guard(lock_);
        contextId_ = contextId;
    }
    changed_.notify_all();
}

void DisplaySurface::detach() {
    {
        std::lock_guard guard(lock_);
        contextId_.reset();
        presentationMode_ = "none";
    }
    std::lock_guard surfaceGuard(surfaceLock_);
    surface_.reset();
    if (window_) window_->show(nullptr);
}

bool DisplaySurface::detachIfEnded() {
    {
        std::lock_guard surfaceGuard(surfaceLock_);
        if (!surface_) return false;
        auto pulled = surface_->pull();
        if (pulled || pulled.error().code != platform::graphics::SurfaceChannel::kChannelClosed) return false;
    }
    detach();
    return true;
}

std::optional<std::uint32_t> DisplaySurface::contextId() const {
    std::lock_guard guard(lock_);
    return contextId_;
}

void DisplaySurface::setPresentationMode(std::string mode) {
    std::lock_guard guard(lock_);
    presentationMode_ = std::move(mode);
}

void DisplaySurface::setAsleep(bool asleep) {
    {
        std::lock_guard guard(lock_);
        asleep_ = asleep;
    }
    changed_.notify_all();
}

DisplaySurface::Status DisplaySurface::status() const {
    std::lock_guard guard(lock_);
    return Status{display_.uuid, contextId_, presentationMode_, framesPulled_.load()};
}

Result<platform::graphics::Image> DisplaySurface::pullAndCopy() {
    if (!surface_) return commonError("display " + display_.uuid + " shows no surface");
    auto pulled = surface_->pull();
    if (!pulled) return pulled.error();
    pulledOne();
    return surface_->copyFrame();
}

void DisplaySurface::pulledOne() {
    framesPulled_.fetch_add(1);
    if (window_) window_->frameReady();
}

Result<platform::graphics::Image> DisplaySurface::currentFrame() {
    std::lock_guard surfaceGuard(surfaceLock_);
    return pullAndCopy();
}

Result<void> DisplaySurface::record(int count, std::chrono::nanoseconds interval, const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return commonError("cannot create " + folder.string() + ": " + error.message());
    auto next = std::chrono::steady_clock::now();
    for (int index = 0; index < count; ++index) {
        std::this_thread::sleep_until(next);
        // The schedule advances from the planned time, not from now, so a slow frame does not
        // shift the ones after it; late frames follow without a pause until they catch up.
        next += interval;
        Result<platform::graphics::Image> frame = [&] {
            std::lock_guard surfaceGuard(surfaceLock_);
            return pullAndCopy();
        }();
        if (!frame) return frame.error();
        // Index 7 gives 00007.png. Indexes above 99999 simply grow wider, and even a ten-digit one
        // fits the 16 bytes with its ending.
        char name[16];
        std::snprintf(name, sizeof name, "%05d.png", index);
        if (auto written = writePng(*frame, folder / name); !written) return written.error();
    }
    return {};
}

void DisplaySurface::pullLoop() {
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / display_.refreshRate));
    auto next = std::chrono::steady_clock::now();
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return ending_ || (contextId_ && !asleep_); });
        if (ending_) return;
        if (changed_.wait_until(guard, next, [this] { return ending_; })) return;
        next = std::max(next + interval, std::chrono::steady_clock::now() - interval);
        if (!contextId_ || asleep_) continue;
        guard.unlock();
        {
            std::lock_guard surfaceGuard(surfaceLock_);
            if (surface_ && surface_->pull()) pulledOne();
        }
        guard.lock();
    }
}

Result<void> writePng(const platform::graphics::Image& image, const std::filesystem::path& file) {
    auto encoded = platform::graphics::PngCodec::encode(image);
    if (!encoded) return encoded.error();
    return writeFileAtomically(file, std::span<const std::uint8_t>(*encoded));
}

}  // namespace orvane::agent
