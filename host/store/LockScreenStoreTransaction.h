#pragma once
// The files of the lock-screen store edit, the system wallpaper store and the journal, and the
// order in which they are written. At every moment the journal on disk holds records for every
// edit that the store file may carry, so a run killed at any point leaves a state that the next
// "restore" or "apply" undoes. The agent owns the store and is bound by no lock of ours, so the
// edit is checked against a store that changed under it and against a restarted agent that may
// drop it, a bounded number of times, before everything is rolled back.
//
// "status" and the apply checks use read, records and baseline without the store lock; apply
// and restore run under it (withStoreLock).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/PlistValue.h"
#include "common/Result.h"
#include "platform/dispatch/Clock.h"

namespace orvane::host::LockScreenStoreTransaction {

// Attempts of the edit against a restarted agent, and the pauses around each restart: the
// store is written again after the first, and read back after the second.
inline constexpr int verificationAttempts = 3;
inline constexpr std::chrono::milliseconds settleBeforeWrite{250};
inline constexpr std::chrono::milliseconds settleAfterRestart{500};
// How many missing paths the failure of the last attempt names.
inline constexpr std::size_t reportedMissingPaths = 3;

// Where the transaction works and how it meets the agent: the host tool gives the system's,
// tests their own files and a scripted agent.
struct Environment {
    std::filesystem::path store;
    std::filesystem::path journal;
    std::filesystem::path documents;
    std::function<Result<void>()> restartAgentAndWait;
    std::function<Result<void>()> reloadAgent;
    // The clock of the settle pauses.
    std::shared_ptr<platform::dispatch::Clock> clock;
};

// A property list in either format whose root must be a dictionary; read and parse errors
// are passed on, another root fails with "系统壁纸配置格式不支持".
Result<plist::Dictionary> read(const std::filesystem::path& file);

// Binary, version 1.0, replacing the file atomically and durably (data flushed before the rename,
// the folder after it); the folder is created when missing.
Result<void> write(const plist::Dictionary& dictionary, const std::filesystem::path& file);

// The journal's records; none when there is no journal file. A "records" value that is not
// a list of dictionaries fails with "动态锁屏恢复记录损坏，已保留系统配置".
Result<plist::Array> records(const std::filesystem::path& journal);

// The store as it would be without this system's edit in force.
Result<plist::Dictionary> baseline(const std::filesystem::path& store, const std::filesystem::path& journal);

// The staged video of a slot: documents + "videos/{slot}/video.mp4".
std::filesystem::path stagedVideo(const std::filesystem::path& documents, std::string_view videoID);

// Points the displays' entries (every entry with `all`) at the staged video of the slot, under
// the journal, and verifies the edit against a restarted agent; on failure the store is left
// as it was before the call, an earlier edit in force included.
Result<void> apply(std::string_view videoID, const std::vector<std::string>& displays, bool all,
                   const Environment& environment);

// An apply made ready while other work still runs: the edit computed from the store and the
// journal as they were then, and the new contents of both files written and flushed beside
// them under hidden names. Nothing of it is seen before it is applied; one dropped unapplied
// removes its files (a run killed meanwhile leaves hidden temporary files, nothing else).
class PreparedApply {
public:
    struct State;
    explicit PreparedApply(std::unique_ptr<State> state);
    PreparedApply(PreparedApply&&) noexcept;
    PreparedApply& operator=(PreparedApply&&) noexcept;
    ~PreparedApply();

    bool isFor(std::string_view videoID, const std::vector<std::string>& displays, bool all) const;

private:
    friend Result<void> apply(PreparedApply prepared, const Environment& environment);
    std::unique_ptr<State> state_;
};

// The reading and computing of apply, and its writes made ready; fails where apply would fail
// before it writes anything.
Result<PreparedApply> prepareApply(std::string_view videoID, const std::vector<std::string>& displays, bool all,
                                   const Environment& environment);

// apply, with what was prepared: while the staged video is there and the store and the journal
// hold what they held when it was prepared, the prepared files are put in place, in apply's
// order and with its checks; otherwise the edit is made afresh from the files as they are now.
Result<void> apply(PreparedApply prepared, const Environment& environment);

// Undoes the edit in force, keeping every change made since by anybody else.
Result<void> restore(const Environment& environment);

}  // namespace orvane::host::LockScreenStoreTransaction
