/*
 * Keeps one still picture per video in the host's cache folder and reads it back. A refresh checks
 * the file names first and returns early when one already fits; otherwise it decodes and encodes
 * the new still completely before it removes the old ones and writes. Loading only lists, chooses
 * and decodes, so it can run on the caller's thread while a refresh runs as a task. The two share
 * no state in memory: the folder's file names are all that connects them, which is why building
 * and parsing a name must stay in step.
 */
#include "AurivexExtension/BMPCache.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <system_error>
#include <vector>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/WallpaperState.h"
#include "common/AtomicFile.h"
#include "common/ReferenceTime.h"
#include "platform/dispatch/TaskPool.h"
#include "platform/graphics/BmpCodec.h"
#include "platform/media/ImageGenerator.h"
#include "platform/system/SecurityScopedAccess.h"
#include "platform/system/Sha256.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
namespace BmpCodec = platform::graphics::BmpCodec;
using platform::graphics::Image;
using platform::system::SecurityScopedAccess;

// Only the exact lower-case extension counts: "BMP" files are someone else's.
bool isBMP(const fs::path& entry) { return entry.extension() == ".bmp"; }

// The names of the folder's stills in name order; nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> listStills(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A failed increment ends the loop and sets the error, so a listing that breaks off halfway is
    // dropped as a whole rather than returned in part.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (isBMP(it->path())) names.push_back(it->path().filename().string());
    }
    if (error) return std::nullopt;
    // Directory order is unspecified; sorting makes the still that loading falls back to the same
    // on every call.
    std::sort(names.begin(), names.end());
    return names;
}

// A whole decimal number with an optional sign, nothing else.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    // from_chars takes a minus sign but no plus, so a plus is removed by hand.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "1920x", and a number too large for 64 bits
    // comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The parts are views into the text, so the caller's string must outlive them. Two hyphens in a
// row give an empty part, and a text without hyphens gives one part.
std::vector<std::string_view> splitAtHyphens(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t hyphen = text.find('-', start);
        // At the last part the hyphen is npos, and the huge count that results is cut by substr to
        // the rest of the text.
        parts.push_back(text.substr(start, hyphen - start));
        if (hyphen == std::string_view::npos) return parts;
        start = hyphen + 1;
    }
}

// Whether `name` is a still of the video with key `key` made for a W x H display: the name
// without its extension has exactly five hyphen-separated parts, the second and third the size.
bool isCurrent(const std::string& name, std::string_view key, std::int64_t width, std::int64_t height) {
    // The key is hex and has no hyphen, so for a 1920 x 1080 display a matching stem splits into
    // key, 1920, 1080, 0 and stamp.
    if (!name.starts_with(key)) return false;
    const std::string stem = fs::path(name).stem().string();
    const auto parts = splitAtHyphens(stem);
    return parts.size() == 5 && parseDecimal(parts[1]) == width && parseDecimal(parts[2]) == height;
}

std::string stillName(std::string_view key, std::int64_t width, std::int64_t height) {
    const auto bits = std::bit_cast<std::uint64_t>(reftime::nowSinceReferenceDate());
    // Sixteen hex digits and the terminating null.
    char stamp[17];
    std::snprintf(stamp, sizeof stamp, "%016" PRIx64, bits);
    return std::string(key) + "-" + std::to_string(width) + "-" + std::to_string(height) + "-0-" + stamp + ".bmp";
}

}  // namespace

const BMPCache& BMPCache::shared() {
    // Never destroyed, so that a refresh still running while the process exits does not lose the
    // cache it works on.
    static const BMPCache* const instance =
        new BMPCache(WallpaperState::shared(), platform::dispatch::TaskPool::shared(), ExtensionLog::shared());
    return *instance;
}

BMPCache::BMPCache(const WallpaperState& registry, const platform::dispatch::TaskPool& tasks, ExtensionLog& log)
    : registry_(registry), tasks_(tasks), log_(log) {}

std::string BMPCache::videoHash(std::string_view text) { return platform::system::sha256Hex(text); }

void BMPCache::writeBMPSnapshot(fs::path videoURL, std::optional<std::string> videoID, std::int64_t displayPixelWidth,
                                std::int64_t displayPixelHeight) const {
    // The task may start after the caller has returned, so it owns its path and id; it holds the
    // cache itself only by pointer.
    tasks_.run([this, videoURL = std::move(videoURL), videoID = std::move(videoID), displayPixelWidth, displayPixelHeight] {
        refreshSnapshot(videoURL, videoID, displayPixelWidth, displayPixelHeight);
    });
}

void BMPCache::refreshSnapshot(const fs::path& videoURL, const std::optional<std::string>& videoID,
                               std::int64_t displayPixelWidth, std::int64_t displayPixelHeight) const {
    const auto folder = registry_.cacheDirectoryURL();
    if (!folder) {
        log_.writeVerbose([] { return std::string("  [BMPCache] No cacheDirectoryURL, skipping"); });
        return;
    }
    // Held until the function returns, since the listing, the removals and both writes all need
    // it.
    const SecurityScopedAccess access(*folder);
    if (!access.granted()) {
        log_.writeVerbose([] { return std::string("  [BMPCache] Failed to acquire security-scoped access"); });
        return;
    }
    const std::string key = videoHash(videoID ? *videoID : videoURL.filename().string());

    // A folder that cannot be listed counts as empty here, so the refresh goes on and renders a
    // new still.
    for (const std::string& name : listStills(*folder).value_or(std::vector<std::string>{})) {
        if (isCurrent(name, key, displayPixelWidth, displayPixelHeight)) {
            log_.writeVerbose([&] {
                return "  [BMPCache] Existing BMP matches " + std::to_string(displayPixelWidth) + "x" +
                       std::to_string(displayPixelHeight) + " for " + videoID.value_or("?") + ", skipping";
            });
            return;
        }
    }

    platform::media::ImageGenerator generator(platform::media::Asset::open(videoURL));
    // Without this, a video whose track carries a rotation would be stored lying on its side.
    generator.setAppliesPreferredTrackTransform(true);
    auto frame = generator.imageAt(platform::media::MediaTime::zero());
    if (!frame) {
        log_.writeVerbose([&] { return "  [BMPCache] Failed to get video frame: " + frame.error().message; });
        return;
    }
    const Image& image = frame->image;
    log_.writeVerbose([&] {
        // BMP rows are padded to a multiple of four bytes: a width of 1366 takes 4098 bytes of
        // pixels and a stride of 4100.
        const std::size_t stride = BmpCodec::rowStride24(image.width());
        return "  [BMPCache] Rendering " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
               " BGR24 (" + std::to_string(stride * static_cast<std::size_t>(image.height())) +
               " bytes, row=" + std::to_string(stride) + ")";
    });
    // Encoding comes before any removal, so a failure here or in the decoding above leaves the
    // earlier stills in place.
    auto file = BmpCodec::encode(image);
    if (!file) {
        log_.writeVerbose([] { return std::string("  [BMPCache] CGContext render failed"); });
        return;
    }

    const std::string name = stillName(key, displayPixelWidth, displayPixelHeight);
    // Every earlier still of the video goes, whatever display it was made for.
    for (const std::string& old : listStills(*folder).value_or(std::vector<std::string>{})) {
        // The folder is listed afresh, so stills that another refresh added during the decoding go
        // too.
        if (!old.starts_with(key)) continue;
        std::error_code ignored;
        fs::remove(*folder / old, ignored);
    }
    if (auto written = writeFileAtomically(*folder / name, std::span<const std::uint8_t>(*file)); !written) {
        log_.writeVerbose([&] { return "  [BMPCache] Write failed: " + written.error().message; });
    } else {
        log_.writeVerbose([&] { return "  [BMPCache] Wrote " + std::to_string(file->size()) + " bytes → " + name; });
    }
    // Written even when the still could not be, but not by a refresh that returned early.
    if (auto marked = writeFileAtomically(*folder / kVersionFileName, kVersionFileContents); !marked) {
        log_.writeVerbose([&] { return "  [BMPCache] cacheVersion.db failed: " + marked.error().message; });
    }
}

std::optional<Image> BMPCache::loadCachedSnapshotImage(const std::optional<std::string>& videoID) const {
    const auto folder = registry_.cacheDirectoryURL();
    if (!folder) return std::nullopt;
    // Loading goes ahead without access too: the folder may be readable anyway.
    const SecurityScopedAccess access(*folder);

    const auto stills = listStills(*folder);
    if (!stills || stills->empty()) return std::nullopt;
    // The first name of any video is the fallback; it is replaced below only when the id's own
    // still is found.
    auto chosen = stills->begin();
    if (videoID) {
        const std::string key = videoHash(*videoID);
        auto own = std::find_if(stills->begin(), stills->end(), [&](const std::string& name) { return name.starts_with(key); });
        if (own != stills->end()) chosen = own;
    }

    // Only the chosen still is tried: if it does not decode, the result is nothing, even when
    // others are there.
    auto image = BmpCodec::readFile(*folder / *chosen);
    if (!image) {
        log_.writeVerbose([&] { return "  [InitContent] Failed to decode cached BMP: " + *chosen; });
        return std::nullopt;
    }
    log_.writeVerbose([&] {
        return "  [InitContent] Loaded cached snapshot: " + *chosen + " (" + std::to_string(image->width()) + "x" +
               std::to_string(image->height()) + ")";
    });
    // The explicit move hands over the pixels; returning the dereferenced result alone would copy
    // them.
    return std::move(*image);
}

}  // namespace orvane::ext
