#pragma once
// Small wallpaper stores and entries for the host tests, in the shapes the system writes.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/BinaryPlist.h"
#include "common/PlistValue.h"
#include "host/store/WallpaperStoreEntry.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::host::fixtures {

inline constexpr std::string_view kDisplay1 = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
inline constexpr std::string_view kDisplay2 = "9C1F6E2B-4A7D-4E51-8B0C-2F3A6D9E1B47";
inline constexpr std::string_view kDisplay3 = "E4B2A1C0-7F3E-4D2C-9A8B-1C2D3E4F5A6B";
inline constexpr std::string_view kVideo = "5B1A0C7E-3D4F-4A2B-9C8D-7E6F5A4B3C2D";
inline constexpr std::string_view kVideoURL =
    "file:///home/u/Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents/videos/"
    "5B1A0C7E-3D4F-4A2B-9C8D-7E6F5A4B3C2D/video.mp4";

inline plist::Data bytes(std::string_view text) { return plist::Data(text.begin(), text.end()); }

// The value as a binary property list file, with the folders it needs.
inline void writeBinaryPlist(const std::filesystem::path& file, const plist::Value& value) {
    auto written = plist::writeBinary(value);
    ASSERT_TRUE(written.ok());
    test::writeText(file, std::string_view(reinterpret_cast<const char*>(written->data()), written->size()));
}

inline plist::Dictionary choice(std::string_view provider, std::string_view configuration) {
    return plist::Dictionary{{"Provider", provider}, {"Configuration", bytes(configuration)}, {"Files", plist::Array{}}};
}

// A surface as the system writes it, carrying one choice.
inline plist::Dictionary surface(std::string_view provider, std::string_view configuration, double lastUse = 100) {
    return plist::Dictionary{
        {"Content", plist::Dictionary{{"Choices", plist::Array{choice(provider, configuration)}}, {"Shuffle", "$null"}}},
        {"LastSet", plist::Date{50}},
        {"LastUse", plist::Date{lastUse}},
    };
}

inline plist::Dictionary systemSurface(std::string_view picture, double lastUse = 100) {
    return surface("com.apple.wallpaper.choice.image", picture, lastUse);
}

inline plist::Dictionary extensionSurface(std::string_view video = kVideo) {
    return surface(WallpaperStoreEntry::provider, video);
}

inline plist::Dictionary entry(std::string_view type, std::string_view surfaceKey, plist::Dictionary surfaceValue) {
    return plist::Dictionary{{"Type", type}, {std::string(surfaceKey), std::move(surfaceValue)}};
}

// Two displays with entries of their own, a shared entry that carries a wallpaper, and three
// spaces: one with a default and a display entry, one with an empty "Displays", and one of
// another kind that must be left alone.
inline plist::Dictionary storeWithSpaces() {
    plist::Dictionary displays{
        {std::string(kDisplay1), plist::Dictionary{{"Type", "idle"},
                                                   {"Desktop", systemSurface("beach")},
                                                   {"Idle", surface("com.apple.wallpaper.choice.aerials", "river")}}},
        {std::string(kDisplay2), entry("linked", "Linked", systemSurface("mountain"))},
    };
    plist::Dictionary spaces{
        {"SPACE-A", plist::Dictionary{{"Default", entry("individual", "Desktop", systemSurface("forest"))},
                                      {"Displays", plist::Dictionary{{std::string(kDisplay1),
                                                                      entry("individual", "Desktop", systemSurface("lake"))}}}}},
        {"SPACE-B", plist::Dictionary{{"Displays", plist::Dictionary{}}}},
        {"SPACE-C", "not a space"},
    };
    return plist::Dictionary{
        {"AllSpacesAndDisplays", entry("linked", "Linked", systemSurface("shared"))},
        {"SystemDefault", entry("individual", "Desktop", systemSurface("default"))},
        {"Displays", std::move(displays)},
        {"Spaces", std::move(spaces)},
    };
}

}  // namespace orvane::host::fixtures
