#pragma once
// The user's videos in the extension's container: Documents/videos/{id}/ holds one video,
// described by its metadata.json record; Documents/library.json is an index of every valid
// record, rewritten after each scan and removal for the host tool and the companion
// application (the extension itself never reads it). Beside each video its folder may hold
// the picker's thumbnail.
//
// Whatever names, records, ids, symbolic or hard links the folder holds, nothing outside
// Documents/videos is read as a video, written or deleted by the library; a record is read
// only when it is a plain file of a record's size (at most 64 KiB).

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "AurivexExtension/PlaybackPolicy.h"
#include "common/Json.h"
#include "common/ThreadSafety.h"

namespace orvane::ext {

class ExtensionLog;

struct PixelSize {
    double width = 0;
    double height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// An alternate encoding of a video, in the same folder.
struct VideoVariant {
    std::string filename;
    std::int64_t fps = 0;
    PixelSize resolution;

    friend bool operator==(const VideoVariant&, const VideoVariant&) = default;
};

// One video record. `dateAdded` is in seconds since 2001-01-01 00:00:00 UTC.
struct VideoEntry {
    std::string id;
    std::string name;
    std::string filename;
    double duration = 0;
    double fps = 0;
    PixelSize resolution;
    double dateAdded = 0;
    std::optional<std::vector<VideoVariant>> variants;

    friend bool operator==(const VideoEntry&, const VideoEntry&) = default;

    // The record object of metadata.json and of each element of library.json. Decoding
    // fails as a whole for a missing required key, a value of the wrong type or a variant
    // whose "fps" is not an integer; unknown keys are ignored, "variants": null means none.
    static std::optional<VideoEntry> fromJson(const json::Json& object);
    json::Json toJson() const;
};

// Compact JSON text of one record or of a list of them; nothing when the text cannot be
// encoded (a string that is not UTF-8).
std::optional<std::string> encodeVideoEntry(const VideoEntry& entry);
std::optional<std::string> encodeVideoList(const std::vector<VideoEntry>& entries);
std::optional<VideoEntry> decodeVideoEntry(std::string_view text);

class VideoLibrary {
public:
    // The library of the container's Documents folder, logging to the shared extension log.
    static VideoLibrary& shared();

    // The wall-clock time that file times are compared with (the system's real-time clock).
    using WallClock = std::function<std::timespec()>;
    static std::timespec systemWallClock();

    // A library over any Documents folder; creates its "videos" folder (errors ignored).
    VideoLibrary(std::filesystem::path documentsDir, ExtensionLog& log, WallClock wallClock = systemWallClock);
    VideoLibrary(const VideoLibrary&) = delete;
    VideoLibrary& operator=(const VideoLibrary&) = delete;

    // Migrates a legacy video, rebuilds the list from the folders (repairing, pruning and
    // quarantining as it goes) and rewrites the index. Never fails outward. Also the entry
    // point for a rescan after the library-changed notification.
    void scan();

    // Deletes the folder of a video removed in the picker, drops its record and rewrites
    // the index. An id that is not a UUID never reaches the file system.
    void removeVideo(std::string_view id);

    // The picker's picture of a video, "thumbnail.jpg" in its folder: the first frame, turned
    // as the video is shown, within 480 x 270 pixels, JPEG at quality 85. Made once and kept
    // for as long as it is at least as new as the video file, so later picker requests cost
    // two status reads. Nothing (and a log line) when the video cannot be decoded.
    std::optional<std::filesystem::path> generateThumbnail(const VideoEntry& entry) const;
    // generateThumbnail for many records in a row, as the picker asks right after a scan: the
    // videos folder is opened once, each record's status reads start from it rather than from
    // the root, and a video that the last scan found as a plain file is taken as that scan
    // found it, without reading its status again.
    using ThumbnailSource = std::function<std::optional<std::filesystem::path>(const VideoEntry&)>;
    ThumbnailSource thumbnailSource() const;

    // The first record whose id equals `id` exactly; no disk access.
    std::optional<VideoEntry> entry(std::string_view id) const;
    // A copy of the list, oldest `dateAdded` first.
    std::vector<VideoEntry> videos() const;
    // The same list as it stands, shared rather than copied: a scan or a removal replaces the
    // list and leaves this one as it was.
    std::shared_ptr<const std::vector<VideoEntry>> videoList() const;

    // The record's own file; whether it exists is not looked at.
    std::optional<std::filesystem::path> videoURL(std::string_view id) const;
    // The encoding that suits `policy`: with variants, the highest frame rate for full, the
    // middle one for reduced, the lowest for minimal (equal rates keep their record order);
    // the record's own file when paused or when it lists no variants.
    std::optional<std::filesystem::path> bestVariantURL(std::string_view id, PlaybackPolicy policy) const;

    const std::filesystem::path& documentsDir() const { return documentsDir_; }
    const std::filesystem::path& videosDir() const { return videosDir_; }
    const std::filesystem::path& indexURL() const { return indexURL_; }

private:
    // A record file as a scan found it: while the same file keeps its size and times, its
    // contents are what the scan read. The times come from a coarse clock, so a file changed
    // within one tick of an earlier read could look the same; a scan only keeps a file it
    // reads a second or more after the file's last change.
    struct RecordFile {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::timespec modified{};
        std::timespec changed{};
        friend bool operator==(const RecordFile& a, const RecordFile& b) {
            return a.device == b.device && a.inode == b.inode && a.size == b.size &&
                   a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
                   a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
        }
    };
    // Whether the file had been left alone for a second when a scan started at `start`.
    static bool settledBefore(const RecordFile& file, const std::timespec& start) {
        return file.changed.tv_sec + 1 < start.tv_sec ||
               (file.changed.tv_sec + 1 == start.tv_sec && file.changed.tv_nsec <= start.tv_nsec);
    }
    struct KnownRecord {
        RecordFile file;
        VideoEntry record;
    };
    // The decoded records of the last scan by folder name; each scan starts from the last
    // one's and leaves its own.
    using KnownRecords = std::unordered_map<std::string, KnownRecord>;
    // The status change time of each video that a scan found as a plain file, by its path
    // below videosDir ("{id}/{filename}").
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using VideoTimes = std::unordered_map<std::string, std::timespec, TextHash, std::equal_to<>>;
    struct ScanState {
        KnownRecords known;
        KnownRecords seen;
        std::shared_ptr<VideoTimes> videoTimes = std::make_shared<VideoTimes>();
        std::timespec start{};
        // videosDir, for looking names up below it without walking its whole path each time;
        // -1 when it cannot be opened (then the full paths are used).
        int videosFolder = -1;
    };

    // What one folder of videosDir contributes to a scan; reads its record unless the scan
    // knows the same file, and notes what it read.
    std::optional<VideoEntry> scanFolder(const std::filesystem::directory_entry& item, const std::string& name,
                                         ScanState& scan);
    std::optional<VideoEntry> readRecord(const std::string& recordURL, const std::string& name, ScanState& scan);
    // Whether library.json holds exactly what writing `entries` would put there, for a scan
    // that started at `scanStart`.
    bool indexHolds(const std::vector<VideoEntry>& entries, const std::timespec& scanStart);
    std::optional<std::filesystem::path> findVideoFile(const std::filesystem::path& folder) const;
    // generateThumbnail with names looked up below the open videosDir `videosFolder` (-1: none)
    // and the videos' times as a scan found them (nullptr: none).
    std::optional<std::filesystem::path> thumbnail(const VideoEntry& entry, int videosFolder,
                                                   const VideoTimes* scannedVideos) const;
    VideoEntry sanitizingVariants(VideoEntry entry);
    void migrateLegacyVideo();
    void writeIndex(const std::vector<VideoEntry>& entries);
    void replaceList(std::shared_ptr<const std::vector<VideoEntry>> entries);

    const std::filesystem::path documentsDir_;
    const std::filesystem::path videosDir_;
    const std::filesystem::path indexURL_;
    ExtensionLog& log_;
    const WallClock wallClock_;

    mutable Mutex lock_;
    // Sorted by dateAdded ascending; never changed in place, only replaced.
    std::shared_ptr<const std::vector<VideoEntry>> list_ ORVANE_GUARDED_BY(lock_) =
        std::make_shared<const std::vector<VideoEntry>>();

    // What scans keep for the next one: never held across file-system work. Two overlapping
    // scans each start from what the last finished one left (one of them from nothing).
    mutable Mutex memoryLock_;
    KnownRecords knownRecords_ ORVANE_GUARDED_BY(memoryLock_);
    // The list whose index was last written and the text written.
    std::optional<std::vector<VideoEntry>> indexedList_ ORVANE_GUARDED_BY(memoryLock_);
    std::string indexedText_ ORVANE_GUARDED_BY(memoryLock_);
    // The index file as it was when a scan last found it holding indexedText_, once it had
    // been left alone for a second (the same file is not read again).
    std::optional<RecordFile> indexedFile_ ORVANE_GUARDED_BY(memoryLock_);
    // The videos' times as the last scan found them.
    std::shared_ptr<const VideoTimes> scannedVideos_ ORVANE_GUARDED_BY(memoryLock_);
};

}  // namespace orvane::ext
