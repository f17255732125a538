/*
 * Builds a small home folder on disk and turns a wallpaper store into readable text. prepare
 * writes two generated pictures, a displays file and then the store, and returns the first error
 * it meets. The store is nested dictionaries: a choice sits in a surface, surfaces in an entry,
 * and entries are filed under shared, per-display and per-space scopes. describeStore walks down
 * the same nesting and passes over values that are absent or of another type, so a partial store
 * can be printed too. Nothing is kept in memory between calls.
 */
#include "tests/host_staging/DemoHome.h"

#include <sstream>

#include "common/BinaryPlist.h"
#include "common/FileUrl.h"
#include "common/ReferenceTime.h"
#include "host/store/LockScreenStoreTransaction.h"
#include "host/store/WallpaperStoreScopes.h"
#include "platform/graphics/Image.h"
#include "platform/system/Paths.h"
#include "tests/fixtures/PictureGenerator.h"

namespace orvane::test::DemoHome {

namespace {

namespace fs = std::filesystem;
using platform::graphics::Bgra;
using platform::graphics::Image;

// Bands of colour with a bright block in one corner, so a wrong turn or a wrong picture shows.
Image picture(int width, int height, Bgra base) {
    // The base colour fills the whole image first. The bands and the block are painted over it, so
    // the order of the three steps matters.
    Image image({width, height}, base);
    // Each 40-row step paints 20 rows and leaves 20 in the base colour. At height 1080 there are
    // 27 bands, the last on rows 1040 to 1059. The halved channels, such as 200, 120, 40 becoming
    // 100, 60, 20, keep a band recognisable as belonging to its base.
    for (int y = 0; y < height; y += 40) {
        image.fillRect(0, y, width, 20, Bgra{static_cast<std::uint8_t>(base.blue / 2), static_cast<std::uint8_t>(base.green / 2),
                                             static_cast<std::uint8_t>(base.red / 2), 255});
    }
    // Drawn last so that no band crosses it. It covers a quarter of each side: 300x400 pixels of
    // the 1200x1600 photo, 480x270 of the 1920x1080 picture.
    image.fillRect(0, 0, width / 4, height / 4, Bgra{255, 255, 255, 255});
    return image;
}

// Packs a dictionary into binary property list bytes, because the store keeps a choice's
// configuration as a data value and not as a nested dictionary. A failed encoding gives empty data
// instead of an error, which choiceText then shows as "[0 bytes]".
plist::Data encoded(const plist::Dictionary& value) {
    auto bytes = plist::writeBinary(plist::Value(value));
    return bytes ? std::move(bytes).value() : plist::Data{};
}

// Files stays empty on purpose: a display that inherits this choice finds no picture path in the
// store and has to get its picture elsewhere.
plist::Dictionary aerialChoice() {
    return plist::Dictionary{
        {"Provider", "com.apple.wallpaper.choice.aerials"},
        {"Configuration", encoded(plist::Dictionary{{"assetID", "4C108785-A7BA-422E-9C79-B0129F1D5550"}})},
        {"Files", plist::Array{}}};
}

plist::Dictionary screenSaverChoice() {
    return plist::Dictionary{{"Provider", "com.apple.wallpaper.choice.screen-saver"},
                             {"Configuration", encoded(plist::Dictionary{{"module", "Drift"}})},
                             {"Files", plist::Array{}}};
}

// The Idle surface is the same screen saver in each entry, so entries differ only by their
// desktop. Each surface call reads the clock itself, so the two surfaces may carry slightly
// different dates.
plist::Dictionary entry(const plist::Dictionary& desktop) {
    return plist::Dictionary{{"Desktop", surface(desktop)}, {"Idle", surface(screenSaverChoice())}, {"Type", "individual"}};
}

// Joins provider, configuration and file URLs into one line. Each part is added only when present
// with the expected type, so an incomplete choice gives a shorter text and an empty dictionary
// gives an empty one.
std::string choiceText(const plist::Dictionary& choice) {
    std::string text;
    if (const auto* provider = choice.find("Provider"); provider && provider->string()) text += *provider->string();
    if (const auto* configuration = choice.find("Configuration"); configuration && configuration->data()) {
        const auto& bytes = *configuration->data();
        const std::string raw(bytes.begin(), bytes.end());
        // Only bytes 0x20 to 0x7e count as text. A binary property list holds bytes outside that
        // range and is reported by its size, which keeps control bytes out of the output. The
        // empty check is needed because all_of is true for an empty range.
        const bool printable = !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        text += printable ? " [" + raw + "]" : " [" + std::to_string(bytes.size()) + " bytes]";
    }
    if (const auto* files = choice.find("Files"); files && files->array()) {
        for (const auto& file : *files->array()) {
            if (!file.dictionary()) continue;
            if (const auto* relative = file.dictionary()->find("relative"); relative && relative->string())
                text += " " + *relative->string();
        }
    }
    return text;
}

// Writes a heading line with the path and type, then one indented line for each surface that is a
// dictionary. A missing surface gives no line, while one without a usable choice gives "(no
// choice)", so the two cases can be told apart.
void describeEntry(std::ostringstream& out, const std::string& path, const plist::Dictionary& entry) {
    out << path << ":";
    if (const auto* type = entry.find("Type"); type && type->string()) out << " Type=" << *type->string();
    out << "\n";
    for (const char* key : {"Desktop", "Idle", "Linked"}) {
        const auto* value = entry.find(key);
        if (!value || !value->dictionary()) continue;
        const auto* content = value->dictionary()->find("Content");
        const auto* choices = content && content->dictionary() ? content->dictionary()->find("Choices") : nullptr;
        std::string first = "(no choice)";
        // The tests run from left to right: front() may be called only after the array is known to
        // exist and to be non-empty. Later choices in the array are not printed.
        if (choices && choices->array() && !choices->array()->empty() && choices->array()->front().dictionary())
            first = choiceText(*choices->array()->front().dictionary());
        out << "    " << key << ": " << first << "\n";
    }
}

// Serves both levels that hold a Displays dictionary. The prefix is empty for the store itself and
// "Spaces/<space>/" for a space, so the printed path is the path of the entry in the store.
void describeDisplays(std::ostringstream& out, const std::string& prefix, const plist::Dictionary& parent) {
    const auto* displays = parent.find("Displays");
    if (!displays || !displays->dictionary()) return;
    for (const auto& [uuid, value] : *displays->dictionary()) {
        if (value.dictionary()) describeEntry(out, prefix + "Displays/" + uuid, *value.dictionary());
    }
}

}  // namespace

// The URL is stored twice, inside the encoded configuration and in Files. Both come from the same
// string, so they cannot disagree.
plist::Dictionary imageChoice(const fs::path& picture) {
    const std::string url = fileURLString(picture);
    return plist::Dictionary{
        {"Provider", "com.apple.wallpaper.choice.image"},
        {"Configuration", encoded(plist::Dictionary{{"type", "imageFile"}, {"url", plist::Dictionary{{"relative", url}}}})},
        {"Files", plist::Array{plist::Dictionary{{"relative", url}}}}};
}

plist::Dictionary surface(const plist::Dictionary& choice) {
    // Read once and used for both dates, so LastSet and LastUse of a new surface are equal.
    const plist::Date now{reftime::nowSinceReferenceDate()};
    return plist::Dictionary{
        {"Content", plist::Dictionary{{"Choices", plist::Array{choice}},
                                      {"EncodedOptionValues", encoded(plist::Dictionary{{"values", plist::Dictionary{}}})},
                                      {"Shuffle", "$null"}}},
        {"LastSet", now},
        {"LastUse", now}};
}

// The pictures come first because the displays file and the store refer to them by URL. A failure
// returns at once and leaves what was already written in place, so the caller has to discard the
// folder.
Result<Layout> prepare(const fs::path& home) {
    Layout layout{.home = home, .displaysFile = home / "displays.json", .displays = {},
                  .space = "5B2D5B1E-1C1D-4C55-9F36-0A6A5F0E2D11"};
    const fs::path pictures = home / "Pictures";
    std::error_code error;
    // The error_code form reports a failure through the Result instead of throwing. A folder that
    // already exists is not an error.
    fs::create_directories(pictures, error);
    if (error) return commonError("cannot create " + pictures.string() + ": " + error.message());

    // A photo taken with the camera on its side, as phones store them: the tag turns it upright.
    const fs::path beach = pictures / "Beach at Dusk.jpg";
    // Stored as 1200x1600, the photo is 1600x1200 once upright, and its white block moves from the
    // top left corner to the top right.
    if (auto written = PictureGenerator::writeJpeg(beach, picture(1200, 1600, Bgra{200, 120, 40, 255}),
                                                   platform::graphics::ImageOrientation::right);
        !written)
        return written.error();
    const fs::path forest = pictures / "forest.png";
    if (auto written = PictureGenerator::writePng(forest, picture(1920, 1080, Bgra{40, 160, 60, 255})); !written)
        return written.error();

    // The order matters: displays[0] supplies the key of the per-display entries below. Each
    // display needs a desktopPicture, because the loop that writes the displays file dereferences
    // it without a test.
    layout.displays = {
        {.number = 1, .uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230", .width = 1512, .height = 982, .scale = 2.0,
         .refreshRate = 30, .name = "Built-in Display", .desktopPicture = beach},
        {.number = 2, .uuid = "9C1E4B7A-6F2D-4E1B-8A3C-5D7E9F0A1B2C", .width = 1280, .height = 720, .scale = 1.0,
         .refreshRate = 30, .name = "Studio Display", .desktopPicture = forest},
    };
    // The JSON is put together by hand and strings go in unescaped, so a display name must not
    // contain quotes or backslashes. The comma is left out after the last display, as JSON allows
    // no trailing one.
    std::string displays = "{\"displays\": [\n";
    for (std::size_t i = 0; i < layout.displays.size(); ++i) {
        const auto& d = layout.displays[i];
        std::ostringstream line;
        line << "  {\"number\": " << d.number << ", \"uuid\": \"" << d.uuid << "\", \"width\": " << d.width
             << ", \"height\": " << d.height << ", \"scale\": " << d.scale << ", \"refreshRate\": " << d.refreshRate << ", \"name\": \"" << d.name
             << "\", \"desktopPicture\": \"" << fileURLString(*d.desktopPicture) << "\"}"
             << (i + 1 < layout.displays.size() ? ",\n" : "\n");
        displays += line.str();
    }
    displays += "]}\n";
    if (auto written = PictureGenerator::writeBytes(layout.displaysFile, {displays.begin(), displays.end()}); !written)
        return written.error();

    // One entry fills the shared scope, the system default and the default of the space, and one
    // fills both places for display 1. Display 2 has no key under either Displays, so it falls to
    // the shared entry.
    const plist::Dictionary shared = entry(aerialChoice());
    const plist::Dictionary builtIn = entry(imageChoice(beach));
    plist::Dictionary store{
        {"AllSpacesAndDisplays", shared},
        {"Displays", plist::Dictionary{{layout.displays[0].uuid, builtIn}}},
        {"Spaces", plist::Dictionary{{layout.space, plist::Dictionary{{"Default", shared},
                                                                      {"Displays", plist::Dictionary{{layout.displays[0].uuid, builtIn}}}}}}},
        {"SystemDefault", shared}};
    if (auto written = host::LockScreenStoreTransaction::write(
            store, home / "Library/Application Support/com.apple.wallpaper/Store/Index.plist");
        !written)
        return written.error();
    return layout;
}

// The order is fixed: the two shared scopes, the displays, then each space with its default before
// its displays. That keeps the printouts of two stores comparable line by line.
std::string describeStore(const plist::Dictionary& store) {
    std::ostringstream out;
    for (const char* scope : {"AllSpacesAndDisplays", "SystemDefault"}) {
        if (const auto* value = store.find(scope); value && value->dictionary()) describeEntry(out, scope, *value->dictionary());
    }
    describeDisplays(out, "", store);
    if (const auto* spaces = store.find("Spaces"); spaces && spaces->dictionary()) {
        for (const auto& [space, value] : *spaces->dictionary()) {
            if (!value.dictionary()) continue;
            const std::string prefix = "Spaces/" + space + "/";
            if (const auto* fallback = value.dictionary()->find("Default"); fallback && fallback->dictionary())
                describeEntry(out, prefix + "Default", *fallback->dictionary());
            describeDisplays(out, prefix, *value.dictionary());
        }
    }
    return out.str();
}

}  // namespace orvane::test::DemoHome
