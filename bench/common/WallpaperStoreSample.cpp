/*
 * Builds a synthetic wallpaper store as a property-list tree, or as its binary encoding, from a
 * shape that gives the number of displays and spaces and a seed. One builder nests the tree: the
 * store holds entries, an entry holds two surfaces, and a surface holds a choice with its files,
 * configuration and options. Every varying value comes from one random generator shared by all the
 * steps, so adding, removing or reordering a draw changes everything generated after it. An
 * encoding failure, nested or at the top, is thrown as std::runtime_error.
 */
#include "bench/common/WallpaperStoreSample.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "common/BinaryPlist.h"

namespace orvane::bench {

namespace {

using namespace orvane::plist;

// Meant for one store() call per instance: the generator keeps advancing, so a second call would
// return different entries under the same display UUIDs.
class StoreBuilder {
public:
    explicit StoreBuilder(const WallpaperStoreShape& shape) : shape_(shape), rng_(shape.seed) {
        // Drawn before any entry, because store() uses the same UUIDs as keys at the top level and
        // again inside each space.
        for (int i = 0; i < shape.displays; ++i) displays_.push_back(uuid());
    }

    // Makes 2 + D + S * (1 + D) entries for D displays and S spaces: 2 displays and 3 spaces give
    // 2 + 2 + 9 = 13 entries, hence 26 surfaces. A count of zero leaves its dictionary present but
    // empty.
    Value store() {
        Dictionary root;
        root.append("SystemDefault", entry());
        root.append("AllSpacesAndDisplays", entry());
        Dictionary displays;
        for (const std::string& display : displays_) displays.append(display, entry());
        root.append("Displays", Value(std::move(displays)));
        Dictionary spaces;
        for (int s = 0; s < shape_.spaces; ++s) {
            Dictionary space;
            space.append("Default", entry());
            Dictionary perDisplay;
            for (const std::string& display : displays_) perDisplay.append(display, entry());
            space.append("Displays", Value(std::move(perDisplay)));
            spaces.append(uuid(), Value(std::move(space)));
        }
        root.append("Spaces", Value(std::move(spaces)));
        return Value(std::move(root));
    }

private:
    std::string uuid() {
        // 32 hex digits, 4 hyphens and the terminating zero.
        char text[37];
        // The masks fix the version digit to 4 and the variant digit to 8, 9, A or B: a third draw
        // ending in 1ABC is cut to 0ABC and becomes 4ABC.
        std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", static_cast<unsigned>(rng_()),
                      static_cast<unsigned>(rng_() & 0xFFFF), static_cast<unsigned>((rng_() & 0x0FFF) | 0x4000),
                      static_cast<unsigned>((rng_() & 0x3FFF) | 0x8000), static_cast<unsigned>(rng_() & 0xFFFF),
                      static_cast<unsigned>(rng_()));
        return text;
    }

    // Returns 0 to n - 1; n must be positive, as zero would divide by zero.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    static Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

    // Encodes a value as a complete binary plist of its own, which the outer tree then carries as
    // opaque data.
    static Data binary(const Value& value) {
        auto bytes = writeBinary(value);
        if (!bytes) throw std::runtime_error(bytes.error().message);
        return std::move(bytes).value();
    }

    // Picture paths of a user who has set many pictures over the years; percent-encoded as
    // file URLs are.
    std::string fileURL(int provider) {
        static const char* const folders[] = {"Pictures/Wallpapers", "Pictures/Photos%20Library.photoslibrary/originals",
                                              "Downloads", "Library/Application%20Support/com.apple.mobileAssetDesktop",
                                              "Library/Containers/com.quorlane.orvane.wallpaperhost.extension/Data/Documents/videos"};
        static const char* const names[] = {"Sunset%20over%20the%20Bay", "Mountain_Lake_Morning", "IMG_", "Aerial%20Coast",
                                            "Gr%C3%BC%C3%9Fe%20aus%20M%C3%BCnchen", "Forest-Fog"};
        std::string url = "file:///Users/alexandra.lindqvist/";
        if (provider == 3) return url + folders[4] + "/" + uuid() + "/video.mp4";
        // Only the first four folders are drawn from; the fifth belongs to provider 3, handled
        // above.
        url += folders[pick(4)];
        url += "/";
        url += names[pick(6)];
        url += std::to_string(1000 + pick(90000));
        url += pick(2) ? ".heic" : ".jpg";
        return url;
    }

    Data configuration(int provider, const std::string& url) {
        // Provider 3 stores the 36 characters of a UUID as plain bytes, not as a nested plist, and
        // ignores the URL.
        if (provider == 3) return bytes(uuid());
        Dictionary config;
        config.append("type", Value(provider == 0 ? "imageFile" : provider == 1 ? "aerial" : "dynamic"));
        config.append("url", Value(Dictionary{{"relative", Value(url)}}));
        config.append("placement", Value(pick(2) ? "fill" : "fit"));
        config.append("backgroundColor",
                      Value(Dictionary{{"components", Value(Array{Value(pick(256) / 255.0), Value(pick(256) / 255.0),
                                                                  Value(pick(256) / 255.0), Value(1.0)})},
                                       {"colorSpace", Value("kCGColorSpaceSRGB")}}));
        config.append("assetID", Value(uuid()));
        return binary(Value(std::move(config)));
    }

    Data optionValues(int provider) {
        Dictionary values;
        if (provider != 3) {
            values.append("appearance", Value(Dictionary{{"type", Value("automatic")}, {"revision", Value(pick(9))}}));
            // A multiple of 900 from 900 to 7200; a draw of 3 gives 3600.
            values.append("shuffleFrequency", Value(Dictionary{{"seconds", Value(900 * (1 + pick(8)))}}));
            if (pick(2)) values.append("showOnAllSpaces", Value(Dictionary{{"enabled", Value(pick(2) == 1)}}));
        }
        // For provider 3 the "values" dictionary is still written, but empty.
        return binary(Value(Dictionary{{"values", Value(std::move(values))}}));
    }

    Value surface() {
        static const char* const providers[] = {"com.apple.wallpaper.choice.image", "com.apple.wallpaper.choice.aerials",
                                                "com.apple.wallpaper.choice.dynamic",
                                                "com.quorlane.orvane.wallpaperhost.extension"};
        // This index selects the identifier and also steers the URL, configuration and options, so
        // the order of the providers array must match the provider tests in those methods.
        const int provider = pick(4);
        const std::string url = fileURL(provider);
        // Shuffled picture choices list every file of the rotation.
        Array files{Value(Dictionary{{"relative", Value(url)}})};
        // The draw happens once, in the initialiser, giving 0 to 4 extra files and so 1 to 5 in
        // total; provider 3 always has one.
        for (int extra = provider == 3 ? 0 : pick(5); extra > 0; --extra) {
            files.emplace_back(Dictionary{{"relative", Value(fileURL(provider))}});
        }
        Dictionary choice;
        choice.append("Provider", Value(providers[provider]));
        choice.append("Configuration", Value(configuration(provider, url)));
        choice.append("Files", Value(std::move(files)));
        Dictionary content;
        content.append("Choices", Value(Array{Value(std::move(choice))}));
        content.append("EncodedOptionValues", Value(optionValues(provider)));
        content.append("Shuffle", Value("$null"));
        // Seconds since 2001 with sub-second parts, spread over recent years.
        const double lastSet = 700000000.0 + pick(90000000) + pick(1000000) / 1e6;
        Dictionary result;
        result.append("Content", Value(std::move(content)));
        result.append("LastSet", Value(Date{lastSet}));
        // Adds a non-negative offset below 5,000,000 seconds, so LastUse never precedes LastSet.
        result.append("LastUse", Value(Date{lastSet + pick(5000000) + pick(1000) / 1e3}));
        return Value(std::move(result));
    }

    // Both surfaces are drawn independently and are present whatever the type; about one entry in
    // five is "linked".
    Value entry() {
        Dictionary result;
        result.append("Type", Value(pick(5) == 0 ? "linked" : "individual"));
        result.append("Desktop", surface());
        result.append("Idle", surface());
        return Value(std::move(result));
    }

    WallpaperStoreShape shape_;
    // The standard fixes this engine's output sequence for a given seed, whereas library
    // distributions may differ between implementations; pick() therefore uses a plain remainder.
    std::mt19937 rng_;
    std::vector<std::string> displays_;
};

}  // namespace

plist::Value makeWallpaperStore(const WallpaperStoreShape& shape) { return StoreBuilder(shape).store(); }

std::vector<std::uint8_t> makeWallpaperStoreBytes(const WallpaperStoreShape& shape) {
    auto bytes = plist::writeBinary(makeWallpaperStore(shape));
    if (!bytes) throw std::runtime_error(bytes.error().message);
    return std::move(bytes).value();
}

}  // namespace orvane::bench
