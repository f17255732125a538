/*
 * Shows one still picture in a layer and switches that layer on and off. The display-id overload
 * of create turns the id into a UUID, the UUID into a file path and the file into an image, then
 * hands the image to the other overload, which attaches a layer to the parent and queues the
 * picture as a sample. After that, update only flips the hidden flag under a lock.
 */
#include "AurivexExtension/PreservedDesktopLayer.h"

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/StillFrame.h"
#include "platform/graphics/PictureReader.h"
#include "platform/graphics/Transaction.h"
#include "platform/system/Displays.h"
#include "platform/system/Paths.h"

#include <optional>

namespace orvane::ext {
namespace {

using platform::graphics::Transaction;

std::optional<std::string> displayUUID(std::uint32_t displayID) {
    const auto displays = platform::system::Displays::online();
    if (!displays) return std::nullopt;
    for (const auto& display : *displays) {
        // A matching entry with an empty UUID is passed over, so the caller gets the same empty
        // result as for an unknown id or a failed display query.
        if (display.number == displayID && !display.uuid.empty()) return display.uuid;
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path PreservedDesktopLayer::pictureURL(const std::string& displayUUID) {
    return platform::paths::containerDocuments() / kFolderName / (displayUUID + ".png");
}

std::unique_ptr<PreservedDesktopLayer> PreservedDesktopLayer::create(std::uint32_t displayID,
                                                                     const std::shared_ptr<platform::graphics::Layer>& parent,
                                                                     platform::media::SampleBufferRenderer::Settings decoder) {
    const std::optional<std::string> uuid = displayUUID(displayID);
    if (!uuid) return nullptr;
    const auto picture = platform::graphics::PictureReader::read(pictureURL(*uuid));
    if (!picture) return nullptr;
    auto made = create(*picture, parent, std::move(decoder));
    if (made) extensionLog("[Orvane] Preserved desktop installed for display " + std::to_string(displayID));
    return made;
}

std::unique_ptr<PreservedDesktopLayer> PreservedDesktopLayer::create(const platform::graphics::Image& image,
                                                                     const std::shared_ptr<platform::graphics::Layer>& parent,
                                                                     platform::media::SampleBufferRenderer::Settings decoder) {
    if (!parent) return nullptr;
    auto layer = platform::graphics::DisplayLayer::create(std::move(decoder));
    // Made before the parent is touched, so a picture that yields no sample leaves the layer tree
    // unchanged.
    std::optional<platform::media::SampleBuffer> still = makeStillSampleBuffer(image);
    if (!still) return nullptr;
    // A lone still has no playback to wait for, so it is marked to appear at once and not at its
    // timestamp.
    still->setDisplayImmediately(true);
    {
        Transaction::Scope transaction(/*disableActions=*/true);
        layer->setName(kLayerName);
        // Takes the parent's size as it is now; the resizing mask below lets the layer follow
        // later changes.
        layer->setFrame(parent->bounds());
        layer->setContentsScale(parent->contentsScale());
        layer->setAutoresizingMask(platform::graphics::AutoresizingMask::widthSizable |
                                   platform::graphics::AutoresizingMask::heightSizable);
        layer->setVideoGravity(platform::graphics::ContentsGravity::resizeAspectFill);
        layer->setZPosition(kZPosition);
        parent->addSublayer(layer);
        layer->sampleBufferRenderer()->enqueue(std::move(*still));
    }
    // Stands after the inner block because the transaction scope has to end before its changes can
    // be flushed.
    Transaction::flush();
    return std::unique_ptr<PreservedDesktopLayer>(new PreservedDesktopLayer(std::move(layer)));
}

void PreservedDesktopLayer::update(bool locked) {
    std::lock_guard guard(updateLock_);
    // When hidden already equals locked there is nothing to change, so no transaction is opened
    // and no line is logged.
    if (layer_->isHidden() == locked) return;
    {
        Transaction::Scope transaction(/*disableActions=*/true);
        layer_->setHidden(locked);
    }
    Transaction::flush();
    extensionLog(locked ? "[Orvane] Desktop preservation: lock video" : "[Orvane] Desktop preservation: original desktop");
}

}  // namespace orvane::ext
