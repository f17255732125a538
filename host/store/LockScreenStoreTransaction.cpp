#include "host/store/LockScreenStoreTransaction.h"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

#include "common/AtomicFile.h"
#include "common/FileUrl.h"
#include "common/PlistFile.h"
#include "common/PromptThread.h"
#include "host/runtime/HostError.h"
#include "host/store/StoreJournalCodec.h"
#include "host/store/WallpaperStoreJournal.h"
#include "host/store/WallpaperStoreScopes.h"

namespace orvane::host::LockScreenStoreTransaction {

namespace {

using StoreJournalCodec::Bytes;

// Each step of the edit relies on the one before it being on the disk, a power cut included: a
// store that outlived its journal could not be undone, and an empty journal would fail every
// later "status" and "restore". So the data is flushed before the rename, the folder after it.
constexpr AtomicWriteOptions kDurable{.durable = true};

Result<void> makeFolderOf(const std::filesystem::path& file) { return createFoldersDurably(file.parent_path()); }

// The store's writes inside the verification: its data reaches the disk before the rename as
// always, and the folder, which makes the rename itself survive a power cut, is flushed in the
// settle pause that follows. The journal covers the store in either state meanwhile, and both
// folder flushes are done before the journal drops the previous records.
constexpr AtomicWriteOptions kDurableFolderInPause{.durable = true, .folderFlushedByCaller = true};

// An encoded store or journal, made ready to take the file's place as `write` writes a
// dictionary.
Result<PreparedReplacement> prepareEncoded(const Result<Bytes>& bytes, const std::filesystem::path& file,
                                           AtomicWriteOptions options = kDurable) {
    if (auto made = makeFolderOf(file); !made) return made.error();
    if (!bytes) return bytes.error();
    return PreparedReplacement::prepare(file, *bytes, options);
}

Result<void> writeEncoded(const Result<Bytes>& bytes, const std::filesystem::path& file,
                          AtomicWriteOptions options = kDurable) {
    auto prepared = prepareEncoded(bytes, file, options);
    if (!prepared) return prepared.error();
    return prepared->commit();
}

// A write that follows a settle pause, made ready within the pause: nothing of it is seen until
// it is put in place after the pause. Should the making ready fail, the write is tried again in
// its place and fails there, as it would have without the pause.
class WriteAfterPause {
public:
    WriteAfterPause(const Result<Bytes>& bytes, std::filesystem::path file, AtomicWriteOptions options)
        : bytes_(bytes), file_(std::move(file)), options_(options) {}
    void prepare() { prepared_.emplace(prepareEncoded(bytes_, file_, options_)); }
    Result<void> write() {
        if (prepared_ && prepared_->ok()) return (*prepared_)->commit();
        return writeEncoded(bytes_, file_, options_);
    }

private:
    const Result<Bytes>& bytes_;
    std::filesystem::path file_;
    AtomicWriteOptions options_;
    std::optional<Result<PreparedReplacement>> prepared_;
};

// The settle pause after the store was put in place at `since`: the store's folder is flushed
// and the write that follows the pause made ready, both within the pause, which then lasts for
// what remains of `pause`.
Result<void> settle(const Environment& environment, platform::dispatch::TimePoint since,
                    platform::dispatch::Duration pause, WriteAfterPause& next) {
    if (auto flushed = flushFolder(environment.store.parent_path()); !flushed) return flushed;
    next.prepare();
    const auto spent = environment.clock->now() - since;
    if (spent < pause) environment.clock->sleepFor(pause - spent);
    return {};
}

Result<void> writeJournal(plist::Array& list, const std::filesystem::path& journal) {
    return writeEncoded(StoreJournalCodec::encodeJournal(list), journal);
}

// The journal file's bytes, or nothing when plainly there is no journal. Any other trouble
// with the path is left to the read, which reports it.
Result<std::optional<Bytes>> readJournal(const std::filesystem::path& journal) {
    std::error_code error;
    if (!std::filesystem::exists(journal, error) && !error) return std::optional<Bytes>{};
    auto bytes = readFile(journal);
    if (!bytes) return bytes.error();
    return std::optional<Bytes>(std::move(bytes).value());
}

// The store file read and decoded together with the journal's bytes (none without a journal
// file, which means no records). Each side keeps its own error, the store's read error
// included, for the caller to report in the order it needs.
struct StoreAndJournal {
    Result<Bytes> storeBytes;
    Result<plist::Dictionary> store;
    Result<plist::Array> records;
};

StoreAndJournal readStoreAndJournal(const std::filesystem::path& store, const std::optional<Bytes>& journal) {
    const auto journalBytes = journal ? std::optional<std::span<const std::uint8_t>>(*journal) : std::nullopt;
    auto storeBytes = readFile(store);
    if (storeBytes) {
        auto decoded = StoreJournalCodec::decode(*storeBytes, journalBytes);
        return {std::move(storeBytes), std::move(decoded.store), std::move(decoded.records)};
    }
    Error error = storeBytes.error();
    return {std::move(storeBytes), std::move(error),
            journalBytes ? StoreJournalCodec::decodeJournal(*journalBytes) : Result<plist::Array>(plist::Array{})};
}

bool sameEntry(const plist::Dictionary* a, const plist::Dictionary* b) { return a && b ? *a == *b : a == b; }

// Whether the store file still holds the store read from `earlier`: the same bytes, or else an
// equal property list (the agent may have written it again unchanged). The trees are rebuilt
// only in that case, so that no copy of the store is kept through the edit to compare with.
Result<bool> storeUnchanged(const std::filesystem::path& store, std::span<const std::uint8_t> earlier) {
    auto again = readFile(store);
    if (!again) return again.error();
    if (std::ranges::equal(*again, earlier)) return true;
    auto now = StoreJournalCodec::decodeStore(*again);
    if (!now) return now.error();
    auto then = StoreJournalCodec::decodeStore(earlier);
    if (!then) return then.error();
    return *now == *then;
}

std::string describe(const std::vector<WallpaperStoreScopes::Path>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size() && i < reportedMissingPaths; ++i) {
        if (i > 0) text += ", ";
        std::string joined;
        for (const auto& key : paths[i]) joined += (joined.empty() ? "" : "/") + key;
        text += joined;
    }
    return text;
}

// The store without the new edit, with the previous edit put back wherever the entry is still
// the one that edit replaced. The previous records stay as they are: the journal gets them back.
plist::Dictionary rolledBack(plist::Dictionary store, const plist::Array& previous, plist::Array&& added) {
    plist::Dictionary restored = WallpaperStoreJournal::restore(std::move(store), std::move(added));
    for (const auto& element : previous) {
        const plist::Dictionary* record = element.dictionary();
        if (!record) continue;
        auto path = WallpaperStoreJournal::recordPath(*record);
        const plist::Dictionary* after = record->childDictionary("after");
        if (!path || !after) continue;
        if (sameEntry(WallpaperStoreScopes::value(restored, *path), record->childDictionary("before")))
            WallpaperStoreScopes::replace(restored, *path, *after);
    }
    return restored;
}

// Runs after the store file may carry the new edit: the store goes back to what it was before
// the call and the journal to the previous records. A failure on the way replaces the cause;
// the journal then still holds both record lists, which the next run undoes.
Error rollBack(Error cause, plist::Array& previous, plist::Array&& added, const Environment& environment) {
    auto store = read(environment.store);
    if (!store) return store.error();
    const auto restored = rolledBack(std::move(store).value(), previous, std::move(added));
    if (auto written = write(restored, environment.store); !written) return written.error();
    if (auto journalled = writeJournal(previous, environment.journal); !journalled) return journalled.error();
    (void)environment.reloadAgent();
    return cause;
}

// The verification loop: succeeds once the agent kept every record (the journal then holds only
// the new ones), fails after the last attempt or on the first error. Every write of the store
// is of the same encoded bytes; `addedJournal` is the journal of the new records alone.
// `written` is when the store was last put in place, its folder not yet flushed.
Result<void> verify(const Result<Bytes>& updated, const plist::Array& added, const Result<Bytes>& addedJournal,
                    const Environment& environment, platform::dispatch::TimePoint written) {
    for (int attempt = 1;; ++attempt) {
        WriteAfterPause rewrite(updated, environment.store, kDurableFolderInPause);
        if (auto settled = settle(environment, written, settleBeforeWrite, rewrite); !settled) return settled;
        if (auto again = rewrite.write(); !again) return again;
        if (auto restarted = environment.restartAgentAndWait(); !restarted) return restarted;
        // The journal of the new records alone is what the edit leaves once the agent kept it.
        WriteAfterPause journal(addedJournal, environment.journal, kDurable);
        if (auto settled = settle(environment, environment.clock->now(), settleAfterRestart, journal); !settled)
            return settled;
        auto store = read(environment.store);
        if (!store) return store.error();
        const auto missing = WallpaperStoreJournal::missingPaths(*store, added);
        if (missing.empty()) return journal.write();
        if (attempt == verificationAttempts) return HostError::failure("系统未保留动态锁屏设置：" + describe(missing));
        if (auto again = writeEncoded(updated, environment.store, kDurableFolderInPause); !again) return again;
        written = environment.clock->now();
    }
}

// What an apply writes, made from the store and the journal as read: both files' bytes as they
// were, the records before and of the edit, and the encoded store and journal.
struct Edit {
    std::optional<Bytes> journalBytes;
    Bytes storeBytes;
    plist::Array previous;
    plist::Array added;
    StoreJournalCodec::Encoded encoded;
};

// Everything of apply before its first write; its failures leave both files as they are.
Result<Edit> planEdit(std::string_view videoID, const std::vector<std::string>& displays, bool all,
                      const Environment& environment) {
    const auto video = stagedVideo(environment.documents, videoID);
    std::error_code missing;
    if (!std::filesystem::exists(video, missing)) return HostError::failure("动态锁屏视频副本不存在，请重新应用");

    auto journal = readJournal(environment.journal);
    if (!journal) return journal.error();
    auto files = readStoreAndJournal(environment.store, *journal);
    if (!files.records) return files.records.error();
    if (!files.store) return files.store.error();
    plist::Array& previous = *files.records;
    plist::Dictionary& current = *files.store;
    if (!current.childDictionary("SystemDefault") || !current.childDictionary("Spaces"))
        return HostError::failure("当前 macOS 壁纸配置不兼容，未做修改");

    // The new records' "before" values describe the store without any edit of this system. The
    // store as read is not kept: its bytes tell later whether the file changed meanwhile.
    auto edit = WallpaperStoreJournal::apply(WallpaperStoreJournal::restore(std::move(current), previous), videoID,
                                             fileURLString(video), displays, all);
    if (!edit) return edit.error();
    auto encoded = StoreJournalCodec::encode(edit->store, previous, edit->records);
    return Edit{.journalBytes = std::move(journal).value(),
                .storeBytes = std::move(files.storeBytes).value(),
                .previous = std::move(previous),
                .added = std::move(edit->records),
                .encoded = std::move(encoded)};
}

// Whether an edit made earlier still stands: its staged video is there and the store and the
// journal hold the bytes it was made from. Trouble reading either says no, for the edit made
// afresh to report.
bool stillAsRead(const Edit& edit, std::string_view videoID, const Environment& environment) {
    std::error_code error;
    if (!std::filesystem::exists(stagedVideo(environment.documents, videoID), error)) return false;
    auto journal = readJournal(environment.journal);
    if (!journal || *journal != edit.journalBytes) return false;
    auto store = readFile(environment.store);
    return store && *store == edit.storeBytes;
}

// Apply from its first write on: the journal first, from then on covering whatever the store
// file may carry; the check that the store did not change meanwhile; the store; the
// verification, and the rollback should it fail.
Result<void> carryOut(Edit& edit, WriteAfterPause& journal, WriteAfterPause& store, const Environment& environment) {
    if (auto journalled = journal.write(); !journalled) return journalled;

    auto unchanged = storeUnchanged(environment.store, edit.storeBytes);
    if (!unchanged || !*unchanged) {
        (void)writeJournal(edit.previous, environment.journal);
        if (!unchanged) return unchanged.error();
        return HostError::failure("系统壁纸设置正在变化，请稍后重试");
    }
    if (auto written = store.write(); !written) {
        (void)writeJournal(edit.previous, environment.journal);
        return written;
    }
    const auto written = environment.clock->now();

    // Without previous records the journal of the new ones alone is the one just written.
    const Result<Bytes> addedJournal =
        edit.previous.empty() ? std::move(edit.encoded.journal) : StoreJournalCodec::encodeJournal(edit.added);
    auto verified = verify(edit.encoded.store, edit.added, addedJournal, environment, written);
    if (!verified) return rollBack(verified.error(), edit.previous, std::move(edit.added), environment);
    return {};
}

}  // namespace

Result<plist::Dictionary> read(const std::filesystem::path& file) {
    auto bytes = readFile(file);
    if (!bytes) return bytes.error();
    return StoreJournalCodec::decodeStore(*bytes);
}

Result<void> write(const plist::Dictionary& dictionary, const std::filesystem::path& file) {
    // The folder first, durably: the common writer makes a missing one without flushing it.
    if (auto made = makeFolderOf(file); !made) return made;
    return plist::writeDictionaryFile(file, dictionary, kDurable);
}

Result<plist::Array> records(const std::filesystem::path& journal) {
    auto bytes = readJournal(journal);
    if (!bytes) return bytes.error();
    if (!*bytes) return plist::Array{};
    return StoreJournalCodec::decodeJournal(**bytes);
}

Result<plist::Dictionary> baseline(const std::filesystem::path& store, const std::filesystem::path& journal) {
    auto journalBytes = readJournal(journal);
    auto files = readStoreAndJournal(store, journalBytes ? *journalBytes : std::nullopt);
    if (!files.store) return files.store.error();
    if (!journalBytes) return journalBytes.error();
    if (!files.records) return files.records.error();
    return WallpaperStoreJournal::restore(std::move(files.store).value(), std::move(files.records).value());
}

std::filesystem::path stagedVideo(const std::filesystem::path& documents, std::string_view videoID) {
    return documents / "videos" / std::string(videoID) / "video.mp4";
}

Result<void> apply(std::string_view videoID, const std::vector<std::string>& displays, bool all,
                   const Environment& environment) {
    auto edit = planEdit(videoID, displays, all, environment);
    if (!edit) return edit.error();
    WriteAfterPause journal(edit->encoded.journal, environment.journal, kDurable);
    WriteAfterPause store(edit->encoded.store, environment.store, kDurableFolderInPause);
    return carryOut(*edit, journal, store, environment);
}

struct PreparedApply::State {
    State(Edit made, std::string_view slot, std::vector<std::string> targets, bool everyEntry,
          const Environment& environment)
        : edit(std::move(made)),
          videoID(slot),
          displays(std::move(targets)),
          all(everyEntry),
          journal(edit.encoded.journal, environment.journal, kDurable),
          store(edit.encoded.store, environment.store, kDurableFolderInPause) {}
    Edit edit;
    std::string videoID;
    std::vector<std::string> displays;
    bool all;
    WriteAfterPause journal;
    WriteAfterPause store;
};

PreparedApply::PreparedApply(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedApply::PreparedApply(PreparedApply&&) noexcept = default;
PreparedApply& PreparedApply::operator=(PreparedApply&&) noexcept = default;
PreparedApply::~PreparedApply() = default;

bool PreparedApply::isFor(std::string_view videoID, const std::vector<std::string>& displays, bool all) const {
    return state_ && state_->videoID == videoID && state_->displays == displays && state_->all == all;
}

Result<PreparedApply> prepareApply(std::string_view videoID, const std::vector<std::string>& displays, bool all,
                                   const Environment& environment) {
    auto edit = planEdit(videoID, displays, all, environment);
    if (!edit) return edit.error();
    auto state = std::make_unique<PreparedApply::State>(std::move(edit).value(), videoID, displays, all, environment);
    // Two files in folders of their own, each written and flushed: side by side, the two
    // flushes overlap.
    (void)sideBySide(2, [&state](int file) -> Result<void> {
        (file == 0 ? state->journal : state->store).prepare();
        return {};
    });
    return PreparedApply(std::move(state));
}

Result<void> apply(PreparedApply prepared, const Environment& environment) {
    if (!prepared.state_) return commonError("no prepared store edit");
    PreparedApply::State& state = *prepared.state_;
    if (!stillAsRead(state.edit, state.videoID, environment)) {
        // Made afresh from the files as they are now; the prepared files go first.
        const std::string videoID = std::move(state.videoID);
        const std::vector<std::string> displays = std::move(state.displays);
        const bool all = state.all;
        prepared.state_.reset();
        return apply(videoID, displays, all, environment);
    }
    return carryOut(state.edit, state.journal, state.store, environment);
}

Result<void> restore(const Environment& environment) {
    auto journal = readJournal(environment.journal);
    if (!journal) return journal.error();
    if (!*journal) return {};
    // The store is read with the journal so that both are decoded at once; its errors count only
    // once the journal has records to undo.
    auto files = readStoreAndJournal(environment.store, *journal);
    if (!files.records) return files.records.error();
    if (files.records->empty()) return {};
    if (!files.store) return files.store.error();

    plist::Dictionary& store = *files.store;
    if (WallpaperStoreJournal::restoreInPlace(store, std::move(files.records).value())) {
        auto unchanged = storeUnchanged(environment.store, *files.storeBytes);
        if (!unchanged) return unchanged.error();
        if (!*unchanged) return HostError::failure("系统壁纸设置正在变化，请稍后重试");
        if (auto written = write(store, environment.store); !written) return written;
        // The journal keeps its records until the agent has been told: a later "restore" then
        // finds the store already restored and only clears the journal.
        if (auto reloaded = environment.reloadAgent(); !reloaded) return reloaded;
    }
    plist::Array none;
    return writeJournal(none, environment.journal);
}

}  // namespace orvane::host::LockScreenStoreTransaction
