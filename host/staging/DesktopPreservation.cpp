#include "host/staging/DesktopPreservation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "common/AtomicFile.h"
#include "common/FileUrl.h"
#include "common/LinkSafeFolders.h"
#include "common/PromptThread.h"
#include "common/GuardedFile.h"
#include "common/Uuid.h"
#include "common/XmlPlist.h"
#include "host/runtime/HostError.h"
#include "host/runtime/HostLocations.h"
#include "host/store/LockScreenStoreTransaction.h"
#include "host/store/WallpaperStoreEntry.h"
#include "host/store/WallpaperStoreScopes.h"
#include "platform/graphics/PictureReader.h"
#include "platform/graphics/PngCodec.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"

namespace orvane::host::DesktopPreservation {

namespace {

namespace fs = std::filesystem;
using platform::graphics::Image;
using platform::graphics::PixelSize;

// The choices of the surface that shows the desktop: "Linked" for a linked entry, else
// "Desktop"; none unless every step exists with the right kind.
plist::Array desktopChoices(const plist::Dictionary& entry) {
    const plist::Value* type = entry.find("Type");
    const bool linked = type && type->string() && *type->string() == "linked";
    const plist::Dictionary* surface = entry.childDictionary(linked ? "Linked" : "Desktop");
    const plist::Dictionary* content = surface ? surface->childDictionary("Content") : nullptr;
    const plist::Value* choices = content ? content->find("Choices") : nullptr;
    if (!choices || !choices->array()) return {};
    const auto& list = *choices->array();
    if (!std::all_of(list.begin(), list.end(), [](const plist::Value& c) { return c.dictionary() != nullptr; })) return {};
    return list;
}

bool isExtensionChoice(const plist::Value& choice) {
    const plist::Value* provider = choice.dictionary()->find("Provider");
    return provider && provider->string() && *provider->string() == WallpaperStoreEntry::provider;
}

PixelSize pixelSize(const platform::system::Display& screen) {
    return {static_cast<int>(std::lround(screen.width * screen.scale)),
            static_cast<int>(std::lround(screen.height * screen.scale))};
}

// Tells once that every display has its picture in hand, when the last of them has.
class InHand {
public:
    InHand(std::size_t displays, const std::function<void()>& all) : left_(displays), all_(all) {}
    void one() {
        if (left_.fetch_sub(1) == 1 && all_) all_();
    }

private:
    std::atomic<std::size_t> left_;
    const std::function<void()>& all_;
};

// A still picture at most the display's longer pixel side, else a movie's first frame within
// the display's pixel size, else nothing. `decoded` is told as soon as the candidate has given a
// picture: what is left to do with it (shrinking, turning) fails only when memory runs out.
std::optional<Image> pictureFor(const fs::path& candidate, PixelSize display, const std::function<void()>& decoded) {
    // The decoders open the file by path themselves: only a regular file (the user's links
    // followed) reaches them, never a FIFO they would wait on or a device that reads for ever.
    if (!checkGuardedFile(candidate, FinalLink::Follow)) return std::nullopt;
    if (auto still = platform::graphics::PictureReader::decodeThumbnail(candidate, display.longerSide())) {
        decoded();
        if (auto upright = std::move(still).value().upright()) return std::move(upright).value();
    }
    platform::media::ImageGenerator generator(platform::media::Asset::open(candidate));
    generator.setAppliesPreferredTrackTransform(true);
    generator.setMaximumSize(display);
    auto frame = generator.imageAt(platform::media::MediaTime::zero());
    if (!frame) return std::nullopt;
    decoded();
    return std::move(frame->image);
}

void appendFileURLs(const plist::Value& value, std::vector<fs::path>& into) {
    if (const auto* text = value.string()) {
        if (auto path = filePathFromURL(*text)) into.push_back(std::move(*path));
    } else if (const auto* data = value.data()) {
        if (auto parsed = plist::readAny(*data)) appendFileURLs(*parsed, into);
    } else if (const auto* dictionary = value.dictionary()) {
        for (const auto& [key, element] : *dictionary) appendFileURLs(element, into);
    } else if (const auto* array = value.array()) {
        for (const auto& element : *array) appendFileURLs(element, into);
    }
}

// What one display needs: nothing, when its picture is already there, else the files to try.
struct Plan {
    const platform::system::Display* screen;
    fs::path output;
    std::vector<fs::path> candidates;
};

std::optional<Plan> plan(const platform::system::Display& screen, const plist::Dictionary& baseline,
                         const fs::path& documents) {
    const WallpaperStoreScopes::Path path = {"Displays", screen.uuid};
    const plist::Dictionary* own = WallpaperStoreScopes::value(baseline, path);
    const plist::Dictionary& entry = own ? *own : WallpaperStoreScopes::inherited(baseline, path);
    const plist::Array choices = desktopChoices(entry);

    Plan planned{.screen = &screen, .output = pictureFile(documents, screen.uuid), .candidates = {}};
    std::error_code error;
    // The user's own choice already is one of the extension's videos: the picture saved when
    // the user's desktop was last a picture of their own stays the right one.
    if (!choices.empty() && isExtensionChoice(choices.front()) && fs::exists(planned.output, error)) return std::nullopt;

    for (const auto& choice : choices) appendFileURLs(choice, planned.candidates);
    if (planned.candidates.empty() && screen.desktopPicture) planned.candidates.push_back(*screen.desktopPicture);
    return planned;
}

// The PNG of the display's picture, or the failure that names the display. `inHand` is told
// once, when the display first has a picture.
Result<std::vector<std::uint8_t>> render(const Plan& planned, InHand& inHand) {
    bool told = false;
    const std::function<void()> decoded = [&] {
        if (!std::exchange(told, true)) inHand.one();
    };
    std::optional<Image> picture;
    for (const auto& candidate : planned.candidates) {
        if ((picture = pictureFor(candidate, pixelSize(*planned.screen), decoded))) break;
    }
    if (!picture)
        return HostError::failure("无法保留" + planned.screen->name + "的原桌面，请先为它选择一张本地桌面图片");
    auto png = platform::graphics::PngCodec::encode(*picture);
    if (!png) return HostError::failure("无法保存原桌面图片");
    return std::move(png).value();
}

Result<void> save(const Plan& planned, const std::vector<std::uint8_t>& png) {
    // Made only once there is a picture to keep, so a run that fails its checks leaves no trace.
    // The folder is in the extension's container: a link in its place would carry the picture
    // elsewhere.
    auto made = makeFolderNotFollowingLinks(planned.output.parent_path());
    if (!made) return made.error().code == ELOOP ? HostError::failure("无法保存原桌面图片") : made.error();
    return writeFileAtomically(planned.output, png);
}

}  // namespace

Environment Environment::system() {
    return Environment{.documents = HostLocations::documents(),
                       .store = HostLocations::index(),
                       .journal = HostLocations::journal(),
                       .screens = [] { return platform::system::Displays::online(); }};
}

fs::path pictureFile(const fs::path& documents, std::string_view display) {
    return documents / folderName / (std::string(display) + ".png");
}

std::vector<fs::path> fileURLs(const plist::Value& value) {
    std::vector<fs::path> urls;
    appendFileURLs(value, urls);
    return urls;
}

Result<void> prepare(const std::vector<std::string>& displays, const Environment& environment,
                     const std::function<void()>& picturesInHand) {
    // The user's own configuration, without the edit in force: a second apply must save the
    // user's picture again, never the extension's video.
    auto baseline = LockScreenStoreTransaction::baseline(environment.store, environment.journal);
    if (!baseline) return baseline.error();
    auto screens = environment.screens();
    if (!screens) return screens.error();
    std::vector<Plan> plans;
    for (const auto& screen : *screens) {
        // The UUID names the picture's file, so nothing but UUID text may stand in for it.
        if (!Uuid::isValidText(screen.uuid)) continue;
        if (std::find(displays.begin(), displays.end(), screen.uuid) == displays.end()) continue;
        if (auto planned = plan(screen, *baseline, environment.documents)) plans.push_back(std::move(*planned));
    }

    // Decoding and encoding take most of an apply's own time, and each display's picture is
    // independent of the others': they are made side by side, one thread per display beyond
    // the first. Files are written afterwards in the displays' order, so the first failure still
    // ends the run with the pictures of the displays before it saved, and no later one.
    if (plans.empty() && picturesInHand) picturesInHand();
    std::vector<Result<std::vector<std::uint8_t>>> pictures(plans.size(), std::vector<std::uint8_t>{});
    {
        InHand inHand(plans.size(), picturesInHand);
        std::vector<PromptThread> workers;
        for (std::size_t i = 1; i < plans.size(); ++i) {
            const auto work = [&pictures, &plans, &inHand, i] { pictures[i] = render(plans[i], inHand); };
            // Without a thread the display's picture is made here, in turn.
            if (PromptThread worker(work); worker.started()) workers.push_back(std::move(worker));
            else work();
        }
        if (!plans.empty()) pictures[0] = render(plans[0], inHand);
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        if (!pictures[i]) return pictures[i].error();
        if (auto saved = save(plans[i], *pictures[i]); !saved) return saved;
    }
    return {};
}

}  // namespace orvane::host::DesktopPreservation
