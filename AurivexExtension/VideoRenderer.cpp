#include "AurivexExtension/VideoRenderer.h"

namespace orvane::ext {
namespace {

int nextDebugID() {
    static std::mutex idCounterLock;
    static int idCounter = 0;  // guarded by idCounterLock
    std::lock_guard guard(idCounterLock);
    return ++idCounter;
}

}  // namespace

VideoRenderer::VideoRenderer() : debugID_(nextDebugID()) {}

void VideoRenderer::stop() { stopped_.store(true); }

void VideoRenderer::applyPolicy(PlaybackPolicy policy, bool /*animated*/) { currentPolicy_.store(policy); }

void VideoRenderer::configurePreservedDesktop(std::uint32_t displayID, bool isPreview, bool locked) {
    std::lock_guard guard(configurationLock_);
    preservedDesktop_ = PreservedDesktopConfiguration{displayID, isPreview, locked};
}

std::optional<VideoRenderer::PreservedDesktopConfiguration> VideoRenderer::preservedDesktopConfiguration() const {
    std::lock_guard guard(configurationLock_);
    return preservedDesktop_;
}

}  // namespace orvane::ext
