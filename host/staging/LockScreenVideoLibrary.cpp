#include "host/staging/LockScreenVideoLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/AtomicFile.h"
#include "common/GuardedFile.h"
#include "common/Json.h"
#include "common/LinkSafeFolders.h"
#include "common/ReferenceTime.h"
#include "common/Uuid.h"
#include "host/runtime/HostError.h"
#include "host/store/WallpaperVideoReferences.h"
#include "platform/media/Asset.h"

namespace orvane::host::LockScreenVideoLibrary {

namespace {

namespace fs = std::filesystem;
using json::Json;

// The writers of the extension's files use the system's JSON writer as it comes, which writes
// "/" as "\/"; the extension reads either form.
constexpr json::WriteOptions kJsonWriter{.escapeSlash = true};

// The container is the sandboxed extension's to write: what the host reads there is read only
// as a plain file, without following a link out of it or waiting on a FIFO, and only up to
// the size such a file can have (the slot is one UUID; the index holds a few hundred bytes
// per video).
constexpr GuardedRead kSlotFileRead{.maximumBytes = 4096};
constexpr GuardedRead kIndexRead{.maximumBytes = 16u * 1024u * 1024u};

Error fileError(std::string_view what, const fs::path& path, const std::error_code& error) {
    return commonError(std::string(what) + " " + path.string() + ": " + error.message());
}

Result<void> writeJson(const fs::path& file, const Json& value) {
    auto text = json::write(value, kJsonWriter);
    if (!text) return text.error();
    return writeFileAtomically(file, *text);
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// The slot of the previous run: the slot file, else the first UUID "id" of the index, else the
// fallback. A file that cannot be read or parsed only moves on to the next source.
std::string stableSlotID(std::string_view fallback, const fs::path& documents) {
    if (auto text = readGuardedTextFile(documents / slotFile, kSlotFileRead)) {
        std::string slot = trimmed(*text);
        if (Uuid::isValidText(slot)) return slot;
    }
    if (auto text = readGuardedTextFile(documents / libraryFile, kIndexRead)) {
        if (auto parsed = json::parse(*text); parsed && parsed->is_array()) {
            const bool allObjects = std::all_of(parsed->begin(), parsed->end(), [](const Json& e) { return e.is_object(); });
            if (allObjects) {
                for (const Json& entry : *parsed) {
                    if (auto id = json::stringMember(entry, "id"); id && Uuid::isValidText(*id)) return *id;
                }
            }
        }
    }
    return std::string(fallback);
}

// The records of the index; none without one. An index that is not a list of objects belongs to
// somebody we do not understand and is never overwritten.
Result<std::vector<Json>> libraryEntries(const fs::path& documents) {
    auto text = readGuardedTextFile(documents / libraryFile, kIndexRead);
    if (!text && text.error().code == ENOENT) return std::vector<Json>{};
    if (!text) return text.error();
    auto parsed = json::parse(*text);
    if (!parsed) return parsed.error();
    if (!parsed->is_array()) return HostError::failure("锁屏视频索引损坏，已保留现有视频");
    std::vector<Json> entries;
    for (Json& entry : *parsed) {
        if (!entry.is_object()) return HostError::failure("锁屏视频索引损坏，已保留现有视频");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> entryID(const Json& entry) { return json::stringMember(entry, "id"); }

// Identifiers as the store's references and the slots have them: UUID text in upper case, so a
// folder or record of the same UUID in lower case counts as the same video. Other text stays as
// it is and matches only itself.
std::string canonicalID(std::string_view id) {
    const auto uuid = Uuid::parse(id);
    return uuid ? uuid->upperText() : std::string(id);
}

Json record(std::string_view slot, std::string_view name, const VideoFacts& facts) {
    return Json{{"id", std::string(slot)},
                {"name", std::string(name)},
                {"filename", std::string(videoFileName)},
                {"duration", facts.duration},
                {"fps", facts.fps},
                {"resolution", Json::array({facts.width, facts.height})},
                {"dateAdded", reftime::nowSinceReferenceDate()}};
}

// The preferences for lock-screen use: the desktop never plays, so it keeps showing the
// preserved picture while the lock screen plays the video. A per-display pause list is dropped.
Json lockScreenPreferences() {
    return Json{{"userPaused", false}, {"alwaysPauseDesktop", true}, {"pauseWhenOccluded", false}, {"desktopOccluded", false}};
}

// Removes the copy in progress whatever happens to the run; after the rename there is nothing
// left to remove.
class TemporaryCopy {
public:
    explicit TemporaryCopy(fs::path path) : path_(std::move(path)) {}
    ~TemporaryCopy() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

Result<VideoFacts> inspect(const fs::path& source) {
    const auto asset = platform::media::Asset::open(source);
    if (!asset.isPlayable()) return HostError::failure("该视频无法由 macOS 原生播放器播放");
    auto tracks = asset.videoTracks();
    if (!tracks) return tracks.error();
    if (tracks->empty()) return HostError::failure("该视频无法由 macOS 原生播放器播放");
    auto duration = asset.duration();
    if (!duration) return duration.error();
    auto seconds = checkedDuration(*duration);
    if (!seconds) return seconds.error();
    const auto& first = tracks->front();
    return VideoFacts{.duration = *seconds,
                      .fps = static_cast<double>(first.nominalFrameRate),
                      .width = static_cast<double>(first.naturalSize.width),
                      .height = static_cast<double>(first.naturalSize.height)};
}

Result<double> checkedDuration(const platform::media::MediaTime& duration) {
    const double seconds = duration.seconds();
    if (!std::isfinite(seconds) || seconds <= 0) return HostError::failure("视频时长无效");
    return seconds;
}

Result<void> checkIdentifier(std::string_view id) {
    if (!Uuid::isValidText(id)) return HostError::failure("视频标识无效");
    return {};
}

Result<VideoFacts> check(const fs::path& source, std::string_view id) {
    if (auto identified = checkIdentifier(id); !identified) return identified.error();
    return inspect(source);
}

Result<std::string> prepare(const fs::path& source, std::string_view id, std::string_view name,
                            const std::set<std::string>& protectedIDs, const fs::path& documents) {
    auto facts = check(source, id);
    if (!facts) return facts.error();
    return prepareChecked(source, id, *facts, nullptr, name, protectedIDs, documents);
}

Result<UnlinkedCopy> copyAhead(const fs::path& source, const fs::path& documents, const std::atomic<bool>* abandoned) {
    return UnlinkedCopy::make(source, documents / videosFolder, abandoned);
}

Result<std::string> prepareChecked(const fs::path& source, std::string_view id, const VideoFacts& facts,
                                   UnlinkedCopy* copied, std::string_view name,
                                   const std::set<std::string>& protectedIDs, const fs::path& documents) {
    const std::string slot = WallpaperVideoReferences::writableSlot(stableSlotID(id, documents), protectedIDs);
    auto entries = libraryEntries(documents);
    if (!entries) return entries.error();
    std::erase_if(*entries, [&](const Json& entry) { return entryID(entry) == slot; });

    // The container is the extension's, and this runs outside its sandbox: a link planted in
    // place of either folder would carry the copy, the rename and the record elsewhere.
    const fs::path folder = documents / videosFolder / slot;
    for (const fs::path& step : {documents / videosFolder, folder}) {
        auto made = makeFolderNotFollowingLinks(step);
        if (!made) return made.error().code == ELOOP ? HostError::failure("无法保存锁屏视频副本") : made.error();
    }
    std::error_code error;

    TemporaryCopy copy(folder / (".video-" + Uuid::random().upperText() + ".tmp"));
    if (!copied || !copied->link(copy.path())) {
        fs::copy_file(source, copy.path(), fs::copy_options::overwrite_existing, error);
        if (error) return fileError("cannot copy " + source.string() + " to", copy.path(), error);
    }
    fs::rename(copy.path(), folder / videoFileName, error);
    if (error) return HostError::failure("无法保存锁屏视频副本");
    // A reused slot may still hold the picker thumbnail of the video it held before; without it
    // the picker makes a new one from this video.
    fs::remove(folder / "thumbnail.jpg", error);

    const Json staged = record(slot, name, facts);
    if (auto written = writeJson(folder / recordFileName, staged); !written) return written.error();
    Json index = Json::array();
    for (Json& entry : *entries) index.push_back(std::move(entry));
    index.push_back(staged);
    if (auto written = writeJson(documents / libraryFile, index); !written) return written.error();
    if (auto written = writeFileAtomically(documents / slotFile, std::string_view(slot)); !written) return written.error();
    if (auto written = writeJson(documents / prefsFile, lockScreenPreferences()); !written) return written.error();
    return slot;
}

Result<void> removeObsoleteSlots(const std::set<std::string>& keepingIDs, const fs::path& documents) {
    std::set<std::string> keeping;
    for (const std::string& id : keepingIDs) keeping.insert(canonicalID(id));
    const fs::path videos = documents / videosFolder;
    if (isSymbolicLink(videos)) return commonError("cannot clean up " + videos.string() + ": it is a symbolic link", ELOOP);
    std::vector<fs::path> items;
    std::error_code error;
    for (fs::directory_iterator it(videos, error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with('.')) items.push_back(it->path());
    }
    if (error) return fileError("cannot list", videos, error);

    auto entries = libraryEntries(documents);
    if (!entries) return entries.error();
    Json kept = Json::array();
    for (Json& entry : *entries) {
        const auto id = entryID(entry);
        if (id && keeping.contains(canonicalID(*id))) kept.push_back(std::move(entry));
    }
    if (auto written = writeJson(documents / libraryFile, kept); !written) return written.error();

    for (const fs::path& item : items) {
        const std::string name = item.filename().string();
        if (!Uuid::isValidText(name) || keeping.contains(canonicalID(name))) continue;
        // A link is not a folder of ours, whatever it points at; nor is one found inside.
        const auto status = fs::symlink_status(item, error);
        if (error || !fs::is_directory(status)) continue;
        if (auto removed = removeFolderNotFollowingLinks(item); !removed) return removed;
    }
    return {};
}

}  // namespace orvane::host::LockScreenVideoLibrary
