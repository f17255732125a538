#pragma once
// The lock-screen video as the extension finds it in its container: the host checks that the
// video plays, copies it under a slot identifier and writes its record, the library index, the
// slot file and the preferences, in the extension's own formats. The slot stays the same from
// run to run while that is safe, so repeated applies reuse one folder; it changes once the
// store references it, so a video the store points at is never overwritten.
//
// Files below the container's Documents folder:
//   videos/{slot}/video.mp4           byte copy of the source (made as .video-{uuid}.tmp)
//   videos/{slot}/metadata.json       the video's record
//   library.json                      JSON array of records
//   lockscreen-slot-id                the slot as UTF-8 text, no line end
//   aurivex-prefs.json                the preferences for lock-screen use
// {slot} is upper-case UUID text. All state is in these files.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "common/UnlinkedCopy.h"
#include "host/runtime/HostLocations.h"
#include "platform/media/MediaTime.h"

namespace orvane::host::LockScreenVideoLibrary {

inline constexpr std::string_view libraryFile = "library.json";
inline constexpr std::string_view slotFile = "lockscreen-slot-id";
inline constexpr std::string_view prefsFile = "aurivex-prefs.json";
inline constexpr std::string_view videosFolder = "videos";
inline constexpr std::string_view videoFileName = "video.mp4";
inline constexpr std::string_view recordFileName = "metadata.json";

// What the media checks learn about a playable video: its length in seconds, the first video
// track's nominal frame rate and its natural size (before any orientation transform).
struct VideoFacts {
    double duration = 0;
    double fps = 0;
    double width = 0;
    double height = 0;
};

// The media checks on their own: fails with "该视频无法由 macOS 原生播放器播放" for a file that
// does not play or has no video track, and "视频时长无效" unless the duration is a finite number
// of seconds above zero. Nothing is written.
Result<VideoFacts> inspect(const std::filesystem::path& source);

// The duration rule of `inspect`: the seconds of a numeric time above zero, else "视频时长无效"
// (zero, negative, either infinity, indefinite or invalid).
Result<double> checkedDuration(const platform::media::MediaTime& duration);

// Checks the identifier ("视频标识无效" unless it is UUID text) and the video (as `inspect`)
// before anything is written, then stages the video and returns its slot, never one of
// `protectedIDs` (upper-case texts). "library.json" that is not a JSON array of objects fails
// with "锁屏视频索引损坏，已保留现有视频" before the copy; a copy that cannot be moved into place,
// and a "videos" or "videos/{slot}" that is a symbolic link, fail with "无法保存锁屏视频副本".
Result<std::string> prepare(const std::filesystem::path& source, std::string_view id, std::string_view name,
                            const std::set<std::string>& protectedIDs,
                            const std::filesystem::path& documents = HostLocations::documents());

// The checks of `prepare` on their own, identifier first; nothing is written. They read only
// the source, so they can run beside other work before the staging.
Result<VideoFacts> check(const std::filesystem::path& source, std::string_view id);
// The identifier part of `check`: "视频标识无效" unless it is UUID text.
Result<void> checkIdentifier(std::string_view id);

// A copy of the source for the staging, made ahead of it (beside other work) in a file that has
// no name yet on the container's file system: nothing is written that anybody could see.
// It stops soon once `abandoned` is set.
Result<UnlinkedCopy> copyAhead(const std::filesystem::path& source, const std::filesystem::path& documents,
                               const std::atomic<bool>* abandoned = nullptr);

// `prepare` after `check` has passed for the same source and identifier, with what it learnt.
// With a copy made ahead, the staging links that copy under the temporary name instead of
// copying the source there; a copy that cannot be linked (another file system) is left aside
// and the source copied as ever.
Result<std::string> prepareChecked(const std::filesystem::path& source, std::string_view id, const VideoFacts& facts,
                                   UnlinkedCopy* copied, std::string_view name, const std::set<std::string>& protectedIDs,
                                   const std::filesystem::path& documents = HostLocations::documents());

// Removes every staged video folder whose UUID name is not kept, and the records of the index
// whose "id" is not kept. Items that are not folders, and names that are not UUID text, are
// left alone. UUIDs are compared without regard to case: the extension accepts folders named in
// lower case, and the store's references are upper-cased. A "videos" that is a symbolic link is
// refused, a slot that is one is left alone, and links inside a removed slot are removed as
// links, never followed.
Result<void> removeObsoleteSlots(const std::set<std::string>& keeping,
                                 const std::filesystem::path& documents = HostLocations::documents());

}  // namespace orvane::host::LockScreenVideoLibrary
