/*
 * Turns the library's videos into the picker's model and that model into an object of the host's
 * class. buildSettingsViewModelsXPC runs the whole path: it scans the shared library, passes the
 * list, folder and thumbnail source to buildSettingsViewModels, and sends the result through
 * remapToRealXPC. The building step takes its inputs as arguments, so it can run on records that
 * never came from the shared library. A null result means a step of the remap failed and was
 * logged.
 */
#include "AurivexExtension/SettingsProvider.h"

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/RuntimeHelpers.h"
#include "common/FileUrl.h"
#include "common/KeyedArchiver.h"
#include "platform/system/BundleInfo.h"
#include "platform/system/Paths.h"

namespace orvane::ext::SettingsProvider {

namespace wk = platform::wallpaperkit;

std::string providerID() {
    return platform::system::BundleInfo::runningBundleIdentifier().value_or(
        platform::paths::kExtensionBundleIdentifier);
}

SettingsViewModels buildSettingsViewModels(const std::vector<VideoEntry>& records, const std::string& provider,
                                           const std::filesystem::path& videosDir, const ThumbnailSource& thumbnail) {
    const ChoiceProviderID providerID{provider};
    SettingsGroup group;
    group.id = GroupID{kGroupID};
    group.localizedName = kGroupName;
    group.disposability = Disposability::none;
    group.sortOrder = kGroupSortOrder;
    group.sortID = GroupSortID{kGroupSortID};
    group.shouldHideItemLabels = false;
    group.items.reserve(records.size());

    for (const VideoEntry& record : records) {
        // The id is filled in once and used twice: copied into the choice first, then moved into
        // the item. The copy has to stay ahead of the move.
        ChoiceID choiceID;
        choiceID.id = record.id;
        choiceID.descriptor.provider = providerID;
        choiceID.descriptor.identifier = record.id;
        // The path is joined as text: folder "/v", id "a1" and file name "clip.mp4" give the URL
        // of "/v/a1/clip.mp4".
        choiceID.descriptor.files = {fileURLStringOfText(videosDir.native() + '/' + record.id + '/' + record.filename)};
        // The configuration is the id's bytes without a terminator, so "a1" becomes 0x61 0x31.
        choiceID.descriptor.configuration.assign(record.id.begin(), record.id.end());

        const auto picture = thumbnail(record);
        if (!picture) continue;
        const Thumbnail image = Thumbnail::image(fileURLStringOfText(picture->native()));

        ChoiceDescriptor choice;
        choice.id = choiceID;
        choice.provider = providerID;
        choice.identifier = record.id;
        choice.name = record.name;
        choice.localizedDescription = kItemDescription;
        choice.thumbnail = image;
        choice.isDownloaded = true;

        SettingsItem item;
        item.id = std::move(choiceID);
        item.localizedName = record.name;
        item.thumbnail = image;
        item.choice = std::move(choice);
        item.contentBadge = ContentBadge::video;
        item.showInTopLevel = true;
        item.sortOrder = 0;
        item.disposability = Disposability::removable;
        group.items.push_back(std::move(item));
    }

    SettingsViewModel page;
    page.groups.push_back(std::move(group));
    page.refreshPolicy = RefreshPolicy::default_;
    page.isModificationDisabled = false;
    SettingsViewModels models;
    // Both pages have the same content. The first assignment copies and the second moves, so
    // swapping them would leave one page with a moved-from model.
    models.desktop = page;
    models.screenSaver = std::move(page);
    return models;
}

SettingsViewModels emptySettingsViewModels() {
    SettingsViewModels models;
    models.desktop = SettingsViewModel{};
    return models;
}

std::shared_ptr<DecodedHostObject> remapToRealXPC(SettingsViewModels models) {
    const ShimViewModelsXPC shim(std::move(models));
    auto archive = keyed::KeyedArchiver::archivedData(shim, /*requiringSecureCoding=*/false);
    if (!archive) {
        extensionLog("  [Remap] Archive failed: " + archive.error().message);
        return nullptr;
    }
    const auto hostClass = lookUpHostClass(kHostModelClassName);
    if (!hostClass) {
        extensionLog(std::string("  [Remap] ") + kHostModelClassName + " class not found");
        return nullptr;
    }
    auto unarchiver = wk::KeyedUnarchiver::forReadingFromData(*archive);
    if (!unarchiver) {
        extensionLog("  [Remap] Failed to create unarchiver");
        return nullptr;
    }
    unarchiver->setRequiresSecureCoding(false);
    // With this policy a decoding failure is kept in the unarchiver's error, which is read below
    // before decoding is finished.
    unarchiver->setDecodingFailurePolicy(wk::DecodingFailurePolicy::setErrorAndReturn);
    // The mapping must be in place before decodeObject, because class names in the archive are
    // resolved while decoding.
    unarchiver->setClass(*hostClass, ShimViewModelsXPC::kClassName);
    auto decoded = unarchiver->decodeObject(keyed::kRootObjectKey);
    if (const auto& error = unarchiver->error()) extensionLog("  [Remap] Unarchive error: " + error->message);
    unarchiver->finishDecoding();

    // Three outcomes count as nil here: nothing decoded, a value of another kind, and a null
    // object pointer.
    const auto* object = decoded ? std::get_if<std::shared_ptr<DecodedHostObject>>(&*decoded) : nullptr;
    if (!object || !*object) {
        extensionLog("  [Remap] Decoded result is nil");
        return nullptr;
    }
    return *object;
}

std::shared_ptr<DecodedHostObject> buildSettingsViewModelsXPC() {
    const std::string provider = providerID();
    VideoLibrary& library = VideoLibrary::shared();
    // The scan comes before videoList() so that the model is built from the list as the scan left
    // it.
    library.scan();
    auto models = buildSettingsViewModels(*library.videoList(), provider, library.videosDir(),
                                          library.thumbnailSource());
    return remapToRealXPC(std::move(models));
}

}  // namespace orvane::ext::SettingsProvider
