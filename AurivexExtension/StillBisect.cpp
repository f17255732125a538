/*
 * Checks the switch file and puts one sample into the display layer kept for a surface. The first
 * call for a key makes the layer and hangs it under the root layer; later calls find it in
 * stillLayers_, which has no lock of its own. Each call then turns the cached picture, or failing
 * that the video, into a sample and enqueues it.
 */
#include "AurivexExtension/StillBisect.h"

#include <string>
#include <system_error>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/StillFrame.h"
#include "AurivexExtension/VideoRenderer.h"
#include "platform/graphics/Transaction.h"

namespace orvane::ext {

using platform::graphics::Transaction;

bool StillBisect::stillOnly() const {
    std::error_code ignored;
    // The error_code overload does not throw; a lookup that fails reads as no switch file.
    return std::filesystem::exists(switchFile_, ignored);
}

void StillBisect::showStill(const std::optional<std::filesystem::path>& videoURL,
                            const platform::graphics::Image* cachedStill,
                            const std::shared_ptr<platform::graphics::Layer>& rootLayer, const DisplayKey& key) {
    auto& layer = stillLayers_[key];
    if (!layer) {
        platform::media::SampleBufferRenderer::Settings settings;
        settings.clock = clock_;
        layer = platform::graphics::DisplayLayer::create(settings);
        layer->setVideoGravity(platform::graphics::ContentsGravity::resizeAspectFill);
        layer->setFrame(rootLayer->bounds());
        layer->setContentsScale(rootLayer->contentsScale());
        {
            Transaction::Scope transaction(/*disableActions=*/true);
            rootLayer->addSublayer(layer);
        }
        Transaction::flush();
    }
    const std::string display = std::to_string(key.displayID);
    std::optional<platform::media::SampleBuffer> still;
    const char* source = nullptr;
    if (cachedStill) {
        still = makeStillSampleBuffer(*cachedStill);
        source = "cachedBMP";
    }
    // Also reached when the cached picture gave no sample, so source is overwritten here.
    if (!still && videoURL) {
        still = decodeFirstSampleBuffer(*videoURL);
        source = "decodedFrame";
    }
    if (!still) {
        extensionLog("  [bisect] display " + display + ": NO still available (cachedStill=" +
                     (cachedStill ? "true" : "false") + ", url=" + (videoURL ? videoURL->filename().string() : "nil") +
                     ")");
        return;
    }
    // Has to come before the enqueue, which moves the sample away.
    VideoRenderer::setDisplayImmediately(*still);
    layer->sampleBufferRenderer()->enqueue(std::move(*still));
    extensionLog("  [bisect] display " + display + ": enqueued still (src=" + source + ")");
}

}  // namespace orvane::ext
