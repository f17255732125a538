#include "AurivexExtension/VideoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "AurivexExtension/Logging.h"
#include "AurivexExtension/PathSafety.h"
#include "common/AtomicFile.h"
#include "common/FileDescriptor.h"
#include "common/GuardedFile.h"
#include "common/ReferenceTime.h"
#include "common/Result.h"
#include "common/Uuid.h"
#include "platform/graphics/JpegCodec.h"
#include "platform/media/ImageGenerator.h"
#include "platform/system/Paths.h"

namespace orvane::ext {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr const char* kRecordFileName = "metadata.json";
constexpr const char* kThumbnailFileName = "thumbnail.jpg";
constexpr platform::graphics::PixelSize kThumbnailBound{480, 270};
constexpr int kThumbnailQuality = 85;
// A record is a few hundred bytes; anything far beyond is not one.
constexpr std::size_t kMaximumRecordBytes = 64u * 1024u;
constexpr std::array<const char*, 3> kLegacyExtensions = {"mp4", "mov", "m4v"};

// "resolution" is read as the first two numbers of its array; more elements are ignored.
std::optional<PixelSize> decodeSize(const Json* value) {
    if (value == nullptr || !value->is_array() || value->size() < 2) return std::nullopt;
    const Json& width = (*value)[0];
    const Json& height = (*value)[1];
    if (!width.is_number() || !height.is_number()) return std::nullopt;
    return PixelSize{width.get<double>(), height.get<double>()};
}

Json encodeSize(const PixelSize& size) { return Json::array({size.width, size.height}); }

std::optional<VideoVariant> decodeVariant(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto filename = json::stringMember(object, "filename");
    auto fps = json::integerMember(object, "fps");
    auto resolution = decodeSize(json::member(object, "resolution"));
    if (!filename || !fps || !resolution) return std::nullopt;
    return VideoVariant{std::move(*filename), *fps, *resolution};
}

// The "default encoder" form shared with the host tool's writer: compact, "/" escaped.
std::optional<std::string> encode(const Json& value) {
    auto text = json::write(value, json::WriteOptions{.escapeSlash = true});
    if (!text) return std::nullopt;
    return std::move(*text);
}

// A plain write in place (not atomic), as the repair of a record is; never through a link,
// so a file outside the library linked in as a record keeps its contents.
Result<void> writeRecordInPlace(const fs::path& path, const VideoEntry& entry) {
    const auto text = encodeVideoEntry(entry);
    if (!text) return commonError("the record of " + entry.id + " cannot be encoded as JSON");
    return writeFileInPlace(path, *text);
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// An entry of a folder's listing with its name.
struct ListedEntry {
    std::string name;
    fs::directory_entry entry;
};

// The entries of a folder, sorted by name so that every scan meets them in the same order.
std::optional<std::vector<ListedEntry>> listFolder(const fs::path& folder, bool includeHidden) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    // Sorted by the names as text, each taken out of its path once.
    std::vector<ListedEntry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        std::string name = it->path().filename().native();
        if (!includeHidden && name.starts_with('.')) continue;
        entries.push_back(ListedEntry{std::move(name), *it});
    }
    if (error) return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

// The status of `relative` below the open folder `folder`, or of `path` when no folder is open;
// a final link is followed only when asked.
bool statBelow(int folder, const std::string& relative, const char* path, struct stat& status, bool followLink = false) {
    if (folder >= 0) return ::fstatat(folder, relative.c_str(), &status, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    return (followLink ? ::stat(path, &status) : ::lstat(path, &status)) == 0;
}

// A thumbnail stands for its video while it is not older than the video's last change: the
// status change time, which a rewrite, a copy that keeps the old modification time and a
// move into place all renew. Whatever lies at the thumbnail's place counts, even a link;
// with no video to compare against, the thumbnail is all there is. The names are relative to
// the open folder `folder`, or the paths are used when it is -1.
// `videoChanged` is the video's status change time when it is known already.
bool thumbnailIsCurrent(int folder, const std::string& thumbnailName, const char* thumbnail,
                        const std::string& videoName, const char* video, const std::timespec* videoChanged) {
    struct stat picture {};
    if (!statBelow(folder, thumbnailName, thumbnail, picture)) return false;
    struct stat movie {};
    if (!videoChanged) {
        if (!statBelow(folder, videoName, video, movie, /*followLink=*/true)) return true;
        videoChanged = &movie.st_ctim;
    }
    const auto& made = picture.st_mtim;
    const auto& changed = *videoChanged;
    return made.tv_sec > changed.tv_sec || (made.tv_sec == changed.tv_sec && made.tv_nsec >= changed.tv_nsec);
}

}  // namespace

std::optional<VideoEntry> VideoEntry::fromJson(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    VideoEntry entry;
    auto id = json::stringMember(object, "id");
    auto name = json::stringMember(object, "name");
    auto filename = json::stringMember(object, "filename");
    auto duration = json::numberMember(object, "duration");
    auto fps = json::numberMember(object, "fps");
    auto resolution = decodeSize(json::member(object, "resolution"));
    auto dateAdded = json::numberMember(object, "dateAdded");
    if (!id || !name || !filename || !duration || !fps || !resolution || !dateAdded) return std::nullopt;
    entry.id = std::move(*id);
    entry.name = std::move(*name);
    entry.filename = std::move(*filename);
    entry.duration = *duration;
    entry.fps = *fps;
    entry.resolution = *resolution;
    entry.dateAdded = *dateAdded;

    if (const Json* variants = json::member(object, "variants"); variants != nullptr && !variants->is_null()) {
        if (!variants->is_array()) return std::nullopt;
        std::vector<VideoVariant> decoded;
        decoded.reserve(variants->size());
        for (const Json& element : *variants) {
            auto variant = decodeVariant(element);
            if (!variant) return std::nullopt;
            decoded.push_back(std::move(*variant));
        }
        entry.variants = std::move(decoded);
    }
    return entry;
}

Json VideoEntry::toJson() const {
    Json object = Json::object();
    object["id"] = id;
    object["name"] = name;
    object["filename"] = filename;
    object["duration"] = duration;
    object["fps"] = fps;
    object["resolution"] = encodeSize(resolution);
    object["dateAdded"] = dateAdded;
    if (variants) {
        Json list = Json::array();
        for (const VideoVariant& variant : *variants) {
            list.push_back(Json{{"filename", variant.filename},
                                {"fps", variant.fps},
                                {"resolution", encodeSize(variant.resolution)}});
        }
        object["variants"] = std::move(list);
    }
    return object;
}

std::optional<std::string> encodeVideoEntry(const VideoEntry& entry) { return encode(entry.toJson()); }

std::optional<std::string> encodeVideoList(const std::vector<VideoEntry>& entries) {
    Json list = Json::array();
    for (const VideoEntry& entry : entries) list.push_back(entry.toJson());
    return encode(list);
}

std::optional<VideoEntry> decodeVideoEntry(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;
    return VideoEntry::fromJson(*parsed);
}

VideoLibrary& VideoLibrary::shared() {
    static VideoLibrary* const instance =
        new VideoLibrary(platform::paths::containerDocuments(), ExtensionLog::shared());
    return *instance;
}

std::timespec VideoLibrary::systemWallClock() {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

VideoLibrary::VideoLibrary(fs::path documentsDir, ExtensionLog& log, WallClock wallClock)
    : documentsDir_(std::move(documentsDir)),
      videosDir_(documentsDir_ / "videos"),
      indexURL_(documentsDir_ / "library.json"),
      log_(log),
      wallClock_(std::move(wallClock)) {
    std::error_code ignored;
    fs::create_directories(videosDir_, ignored);
}

std::optional<VideoEntry> VideoLibrary::entry(std::string_view id) const {
    MutexLock guard(lock_);
    for (const VideoEntry& candidate : *list_) {
        if (candidate.id == id) return candidate;
    }
    return std::nullopt;
}

std::vector<VideoEntry> VideoLibrary::videos() const { return *videoList(); }

std::shared_ptr<const std::vector<VideoEntry>> VideoLibrary::videoList() const {
    MutexLock guard(lock_);
    return list_;
}

std::optional<std::filesystem::path> VideoLibrary::videoURL(std::string_view id) const {
    auto record = entry(id);
    if (!record) return std::nullopt;
    return videosDir_ / record->id / record->filename;
}

std::optional<std::filesystem::path> VideoLibrary::bestVariantURL(std::string_view id, PlaybackPolicy policy) const {
    auto record = entry(id);
    if (!record) return std::nullopt;
    const auto own = videosDir_ / record->id / record->filename;
    if (!record->variants || record->variants->empty() || policy == PlaybackPolicy::paused) return own;
    std::vector<VideoVariant> ranked = *record->variants;
    std::stable_sort(ranked.begin(), ranked.end(), [](const VideoVariant& a, const VideoVariant& b) { return a.fps > b.fps; });
    const VideoVariant* chosen = &ranked.front();
    if (policy == PlaybackPolicy::reduced) chosen = &ranked[ranked.size() / 2];
    if (policy == PlaybackPolicy::minimal) chosen = &ranked.back();
    return videosDir_ / record->id / chosen->filename;
}

void VideoLibrary::replaceList(std::shared_ptr<const std::vector<VideoEntry>> entries) {
    MutexLock guard(lock_);
    list_ = std::move(entries);
}

void VideoLibrary::writeIndex(const std::vector<VideoEntry>& entries) {
    const auto text = encodeVideoList(entries);
    if (!text) return;
    const bool written = writeFileAtomically(indexURL_, std::string_view(*text)).ok();
    MutexLock guard(memoryLock_);
    indexedFile_.reset();
    if (written) {
        indexedList_ = entries;
        indexedText_ = *text;
    } else {
        indexedList_.reset();
    }
}

bool VideoLibrary::indexHolds(const std::vector<VideoEntry>& entries, const std::timespec& scanStart) {
    std::string expected;
    {
        MutexLock guard(memoryLock_);
        if (!indexedList_ || *indexedList_ != entries) return false;
    }
    // Someone else may have written the index since: only the same bytes count, and the same
    // file, unchanged since a scan found it holding them, still holds them.
    struct stat status {};
    const bool plain = ::lstat(indexURL_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const RecordFile file{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    {
        MutexLock guard(memoryLock_);
        if (plain && indexedFile_ && *indexedFile_ == file) return true;
        expected = indexedText_;
    }
    auto onDisk = readGuardedTextFile(indexURL_, {.maximumBytes = expected.size()});
    if (!onDisk || *onDisk != expected) return false;
    if (plain && settledBefore(file, scanStart)) {
        MutexLock guard(memoryLock_);
        indexedFile_ = file;
    }
    return true;
}

void VideoLibrary::scan() {
    migrateLegacyVideo();

    const auto listing = listFolder(videosDir_, /*includeHidden=*/false);
    if (!listing) {
        {
            MutexLock guard(memoryLock_);
            scannedVideos_.reset();
        }
        replaceList(std::make_shared<const std::vector<VideoEntry>>());
        writeIndex({});
        return;
    }

    ScanState state;
    state.start = wallClock_();
    {
        MutexLock guard(memoryLock_);
        state.known.swap(knownRecords_);
    }
    state.seen.reserve(listing->size());
    state.videoTimes->reserve(listing->size());
    const FileDescriptor folder(::open(videosDir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    state.videosFolder = folder.get();
    std::vector<VideoEntry> working;
    working.reserve(listing->size());
    for (const ListedEntry& item : *listing) {
        if (auto entry = scanFolder(item.entry, item.name, state)) working.push_back(std::move(*entry));
    }
    {
        MutexLock guard(memoryLock_);
        knownRecords_.swap(state.seen);
        scannedVideos_ = std::move(state.videoTimes);
    }
    std::stable_sort(working.begin(), working.end(),
                     [](const VideoEntry& a, const VideoEntry& b) { return a.dateAdded < b.dateAdded; });

    const auto count = working.size();
    const auto list = std::make_shared<const std::vector<VideoEntry>>(std::move(working));
    replaceList(list);
    // Rewriting an index that already holds these bytes would change nothing but its time.
    if (!indexHolds(*list, state.start)) writeIndex(*list);
    log_.writeVerbose([count] { return "[VideoLibrary] Scanned: " + std::to_string(count) + " video(s)"; });
}

std::optional<VideoEntry> VideoLibrary::readRecord(const std::string& recordURL, const std::string& name,
                                                   ScanState& scan) {
    struct stat status {};
    const bool plain =
        statBelow(scan.videosFolder, name + '/' + kRecordFileName, recordURL.c_str(), status) && S_ISREG(status.st_mode);
    const RecordFile file{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    if (plain) {
        if (auto found = scan.known.find(name); found != scan.known.end() && found->second.file == file) {
            // The last scan's entry moves over to this scan's whole.
            auto kept = scan.seen.insert(scan.known.extract(found));
            return kept.position->second.record;
        }
    }
    // Whatever stands at the record's place is read only if it is a plain file of a record's
    // size, without following a link or waiting for a writer; anything else is unreadable.
    std::optional<VideoEntry> record;
    if (auto text = readGuardedTextFile(fs::path(recordURL), {.maximumBytes = kMaximumRecordBytes})) {
        record = decodeVideoEntry(*text);
    }
    if (record && plain && settledBefore(file, scan.start)) scan.seen.emplace(name, KnownRecord{file, *record});
    return record;
}

std::optional<VideoEntry> VideoLibrary::scanFolder(const fs::directory_entry& item, const std::string& name,
                                                   ScanState& scan) {
    std::error_code error;
    const fs::path& folder = item.path();
    const bool isLink = item.is_symlink(error);
    if (!item.is_directory(error)) return std::nullopt;
    if (!PathSafety::isValidEntryID(name)) {
        log_.write("[VideoLibrary] Skipping non-UUID directory: " + name);
        return std::nullopt;
    }
    // A folder that is a link to somewhere else is neither read nor repaired: its record and
    // its video would both come from outside the library. A folder that is no link lies in
    // videosDir by construction (its name is a UUID).
    if (isLink && !PathSafety::contained(folder, videosDir_)) {
        log_.write("[VideoLibrary] Quarantining " + name + ": video path escapes library");
        return std::nullopt;
    }

    // Paths joined as text: only what is not found as expected is looked at as a path.
    const std::string recordURL = folder.native() + '/' + kRecordFileName;
    std::optional<VideoEntry> record = readRecord(recordURL, name, scan);

    if (record) {
        if (record->id != name || !PathSafety::isSafeComponent(record->filename)) {
            log_.write("[VideoLibrary] Quarantining " + name + ": metadata id/filename mismatch or unsafe");
            return std::nullopt;
        }
        // A plain file (no link) named by a single component in a folder that is no link lies
        // in the library by construction, and exists; anything else is resolved.
        struct stat status {};
        std::string videoName = name + '/' + record->filename;
        const std::string videoText = folder.native() + '/' + record->filename;
        const bool plainFile =
            !isLink && statBelow(scan.videosFolder, videoName, videoText.c_str(), status) && S_ISREG(status.st_mode);
        if (plainFile) {
            scan.videoTimes->insert_or_assign(std::move(videoName), status.st_ctim);
            return sanitizingVariants(std::move(*record));
        }
        const fs::path video(videoText);
        if (!PathSafety::contained(video, videosDir_)) {
            log_.write("[VideoLibrary] Quarantining " + name + ": video path escapes library");
            return std::nullopt;
        }
        if (!fs::exists(video, error)) {
            log_.write("[VideoLibrary] Pruning orphaned entry " + name + ": video file missing");
            fs::remove_all(folder, error);
            return std::nullopt;
        }
        return sanitizingVariants(std::move(*record));
    }

    const auto videoFile = findVideoFile(folder);
    if (!videoFile) {
        log_.write("[VideoLibrary] Pruning empty directory " + name + ": no video file found");
        fs::remove_all(folder, error);
        return std::nullopt;
    }
    VideoEntry fresh;
    fresh.id = name;
    fresh.name = videoFile->stem().string();
    fresh.filename = videoFile->filename().string();
    fresh.dateAdded = reftime::nowSinceReferenceDate();
    (void)writeRecordInPlace(fs::path(recordURL), fresh);
    return fresh;
}

std::optional<fs::path> VideoLibrary::findVideoFile(const fs::path& folder) const {
    const auto listing = listFolder(folder, /*includeHidden=*/true);
    if (!listing) return std::nullopt;
    for (const ListedEntry& item : *listing) {
        const fs::path& candidate = item.entry.path();
        const std::string& name = item.name;
        const std::string extension = lowercased(candidate.extension().string());
        if (extension != ".mp4" && extension != ".mov" && extension != ".m4v") continue;
        // A record can only carry UTF-8 text, and a link out of the library is no video of it.
        if (!json::write(Json(name)).ok()) continue;
        if (!PathSafety::contained(candidate, videosDir_)) continue;
        return candidate;
    }
    return std::nullopt;
}

VideoEntry VideoLibrary::sanitizingVariants(VideoEntry entry) {
    if (!entry.variants) return entry;
    auto& variants = *entry.variants;
    // A variant is played as the video itself, so one whose file links out of the library is
    // as unsafe as one whose name is.
    const fs::path folder = videosDir_ / entry.id;
    const auto unsafe = [&](const VideoVariant& variant) {
        return !PathSafety::isSafeComponent(variant.filename) ||
               !PathSafety::contained(folder / variant.filename, videosDir_);
    };
    const auto dropped = std::erase_if(variants, unsafe);
    if (dropped == 0) return entry;
    log_.write("[VideoLibrary] Dropped " + std::to_string(dropped) + " unsafe variant(s) from " + entry.id);
    if (variants.empty()) entry.variants.reset();
    return entry;
}

void VideoLibrary::migrateLegacyVideo() {
    std::error_code error;
    const char* extension = nullptr;
    for (const char* candidate : kLegacyExtensions) {
        if (fs::exists(documentsDir_ / (std::string("wallpaper.") + candidate), error)) {
            extension = candidate;
            break;
        }
    }
    if (extension == nullptr) return;

    const std::string filename = std::string("wallpaper.") + extension;
    const std::string id = Uuid::random().upperText();
    const fs::path folder = videosDir_ / id;

    fs::create_directories(folder, error);
    if (!error) fs::rename(documentsDir_ / filename, folder / filename, error);
    if (error) {
        log_.write("[VideoLibrary] Migration failed: " + error.message());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return;
    }

    VideoEntry record;
    record.id = id;
    record.name = "Wallpaper";
    record.filename = filename;
    record.dateAdded = reftime::nowSinceReferenceDate();
    // If the record cannot be written the video stays in its new folder, and the scan that
    // follows regenerates a record for it.
    if (auto written = writeRecordInPlace(folder / kRecordFileName, record); !written) {
        log_.write("[VideoLibrary] Migration failed: " + written.error().message);
        return;
    }
    log_.write("[VideoLibrary] Migrated legacy " + filename + " → " + id);
}

void VideoLibrary::removeVideo(std::string_view id) {
    const std::string idText(id);
    // The id is joined onto the folder only once it is known to be a UUID.
    if (!PathSafety::isValidEntryID(id) || !PathSafety::contained(videosDir_ / idText, videosDir_)) {
        log_.write("[VideoLibrary] Refusing to remove unsafe id: " + idText);
        return;
    }
    std::error_code ignored;
    fs::remove_all(videosDir_ / idText, ignored);

    {
        MutexLock guard(lock_);
        auto kept = std::make_shared<std::vector<VideoEntry>>(*list_);
        std::erase_if(*kept, [&](const VideoEntry& candidate) { return candidate.id == id; });
        list_ = std::move(kept);
    }
    writeIndex(videos());
    log_.write("[VideoLibrary] Removed: " + idText);
}

std::optional<fs::path> VideoLibrary::generateThumbnail(const VideoEntry& entry) const {
    return thumbnail(entry, -1, nullptr);
}

VideoLibrary::ThumbnailSource VideoLibrary::thumbnailSource() const {
    const auto folder =
        std::make_shared<const FileDescriptor>(::open(videosDir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::shared_ptr<const VideoTimes> scanned;
    {
        MutexLock guard(memoryLock_);
        scanned = scannedVideos_;
    }
    return [this, folder, scanned](const VideoEntry& entry) { return thumbnail(entry, folder->get(), scanned.get()); };
}

std::optional<fs::path> VideoLibrary::thumbnail(const VideoEntry& entry, int videosFolder,
                                                const VideoTimes* scannedVideos) const {
    namespace media = platform::media;
    // Joined as text: the picker asks for every video's thumbnail on every request.
    const std::string videoName = entry.id + '/' + entry.filename;
    const std::string thumbnailName = entry.id + '/' + kThumbnailFileName;
    const std::string video = videosDir_.native() + '/' + videoName;
    const fs::path thumbnail = videosDir_.native() + '/' + thumbnailName;
    const std::timespec* videoChanged = nullptr;
    if (scannedVideos) {
        if (auto found = scannedVideos->find(videoName); found != scannedVideos->end()) videoChanged = &found->second;
    }
    if (thumbnailIsCurrent(videosFolder, thumbnailName, thumbnail.c_str(), videoName, video.c_str(), videoChanged))
        return thumbnail;

    media::ImageGenerator generator(media::Asset::open(video));
    generator.setAppliesPreferredTrackTransform(true);
    generator.setMaximumSize(kThumbnailBound);
    auto frame = generator.imageAt(media::MediaTime::zero());
    if (!frame) {
        log_.write("[VideoLibrary] Thumbnail failed for " + entry.id + ": " + frame.error().message);
        return std::nullopt;
    }
    auto jpeg = platform::graphics::JpegCodec::encode(frame->image, kThumbnailQuality);
    if (!jpeg) return std::nullopt;
    // Written whole and moved into place: a picker request running beside this one, or one
    // after a crash, never finds half a picture and keeps it as the video's thumbnail.
    if (!writeFileAtomically(thumbnail, std::span<const std::uint8_t>(*jpeg))) return std::nullopt;
    return thumbnail;
}

}  // namespace orvane::ext
