#include "host/store/LockScreenStoreTransaction.h"

#include <system_error>
#include <thread>

#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "common/FileUrl.h"
#include "common/XmlPlist.h"
#include "host/store/WallpaperStoreEntry.h"
#include "host/store/WallpaperStoreJournal.h"
#include "host/store/WallpaperStoreScopes.h"

namespace orvane::host::LockScreenStoreTransaction {

namespace {

Result<void> writeJournal(const plist::Array& list, const std::filesystem::path& journal) {
    return write(plist::Dictionary{{"records", list}}, journal);
}

plist::Array concatenated(const plist::Array& first, const plist::Array& second) {
    plist::Array all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

const plist::Dictionary* dictionaryAt(const plist::Dictionary& dictionary, std::string_view key) {
    const plist::Value* value = dictionary.find(key);
    return value ? value->dictionary() : nullptr;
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
// the one that edit replaced.
plist::Dictionary rolledBack(const plist::Dictionary& store, const plist::Array& previous, const plist::Array& added) {
    plist::Dictionary restored = WallpaperStoreJournal::restore(store, added);
    for (const auto& element : previous) {
        const plist::Dictionary* record = element.dictionary();
        if (!record) continue;
        auto path = WallpaperStoreJournal::recordPath(*record);
        const plist::Dictionary* after = dictionaryAt(*record, "after");
        if (!path || !after) continue;
        const plist::Dictionary* now = WallpaperStoreScopes::value(restored, *path);
        const plist::Dictionary* before = dictionaryAt(*record, "before");
        const plist::Value nowValue = now ? plist::Value(*now) : plist::Value();
        const plist::Value beforeValue = before ? plist::Value(*before) : plist::Value();
        if (WallpaperStoreEntry::equal(now ? &nowValue : nullptr, before ? &beforeValue : nullptr))
            restored = WallpaperStoreScopes::setting(std::move(restored), *path, *after);
    }
    return restored;
}

// Runs after the store file may carry the new edit: the store goes back to what it was before
// the call and the journal to the previous records. A failure on the way replaces the cause;
// the journal then still holds both record lists, which the next run undoes.
Error rollBack(Error cause, const plist::Array& previous, const plist::Array& added, const Environment& environment) {
    auto store = read(environment.store);
    if (!store) return store.error();
    if (auto written = write(rolledBack(*store, previous, added), environment.store); !written) return written.error();
    if (auto journalled = writeJournal(previous, environment.journal); !journalled) return journalled.error();
    (void)environment.reloadAgent();
    return cause;
}

// The verification loop: succeeds once the agent kept every record (the journal then holds only
// the new ones), fails after the last attempt or on the first error.
Result<void> verify(const plist::Dictionary& updated, const plist::Array& added, const Environment& environment) {
    for (int attempt = 1;; ++attempt) {
        environment.sleep(settleBeforeWrite);
        if (auto written = write(updated, environment.store); !written) return written;
        if (auto restarted = environment.restartAgentAndWait(); !restarted) return restarted;
        environment.sleep(settleAfterRestart);
        auto store = read(environment.store);
        if (!store) return store.error();
        const auto missing = WallpaperStoreJournal::missingPaths(*store, added);
        if (missing.empty()) return writeJournal(added, environment.journal);
        if (attempt == verificationAttempts) return WallpaperRuntime::failure("系统未保留动态锁屏设置：" + describe(missing));
        if (auto written = write(updated, environment.store); !written) return written;
    }
}

}  // namespace

Environment Environment::system() {
    return Environment{
        .store = WallpaperRuntime::index(),
        .journal = WallpaperRuntime::journal(),
        .documents = WallpaperRuntime::documents(),
        .restartAgentAndWait = [] { return WallpaperRuntime::restartAgentAndWait(); },
        .reloadAgent = [] { return WallpaperRuntime::reloadAgent(); },
        .sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
    };
}

Result<plist::Dictionary> read(const std::filesystem::path& file) {
    auto bytes = readFile(file);
    if (!bytes) return bytes.error();
    auto root = plist::readAny(*bytes);
    if (!root) return root.error();
    plist::Dictionary* dictionary = root->dictionary();
    if (!dictionary) return WallpaperRuntime::failure("系统壁纸配置格式不支持");
    return std::move(*dictionary);
}

Result<void> write(const plist::Dictionary& dictionary, const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return commonError("cannot create the folder " + file.parent_path().string() + ": " + error.message(),
                                  error.value());
    auto bytes = plist::writeBinary(dictionary);
    if (!bytes) return bytes.error();
    return writeFileAtomically(file, *bytes);
}

Result<plist::Array> records(const std::filesystem::path& journal) {
    // Only a journal that is plainly not there means "no records"; any other trouble with the
    // path is left to the read, which reports it.
    std::error_code error;
    if (!std::filesystem::exists(journal, error) && !error) return plist::Array{};
    auto contents = read(journal);
    if (!contents) return contents.error();
    plist::Value* list = contents->find("records");
    plist::Array* elements = list ? list->array() : nullptr;
    bool wellFormed = elements != nullptr;
    for (std::size_t i = 0; wellFormed && i < elements->size(); ++i) wellFormed = (*elements)[i].dictionary() != nullptr;
    if (!wellFormed) return WallpaperRuntime::failure("动态锁屏恢复记录损坏，已保留系统配置");
    return std::move(*elements);
}

Result<plist::Dictionary> baseline(const std::filesystem::path& store, const std::filesystem::path& journal) {
    auto current = read(store);
    if (!current) return current.error();
    auto previous = records(journal);
    if (!previous) return previous.error();
    return WallpaperStoreJournal::restore(std::move(current).value(), *previous);
}

std::filesystem::path stagedVideo(const std::filesystem::path& documents, std::string_view videoID) {
    return documents / "videos" / std::string(videoID) / "video.mp4";
}

Result<void> apply(std::string_view videoID, const std::vector<std::string>& displays, bool all,
                   const Environment& environment) {
    const auto video = stagedVideo(environment.documents, videoID);
    std::error_code missing;
    if (!std::filesystem::exists(video, missing)) return WallpaperRuntime::failure("动态锁屏视频副本不存在，请重新应用");

    auto previous = records(environment.journal);
    if (!previous) return previous.error();
    auto current = read(environment.store);
    if (!current) return current.error();
    if (!dictionaryAt(*current, "SystemDefault") || !dictionaryAt(*current, "Spaces"))
        return WallpaperRuntime::failure("当前 macOS 壁纸配置不兼容，未做修改");

    // The new records' "before" values describe the store without any edit of this system.
    plist::Dictionary base = WallpaperStoreJournal::restore(*current, *previous);
    auto edit = WallpaperStoreJournal::apply(std::move(base), videoID, fileURLString(video), displays, all);
    if (!edit) return edit.error();

    // Journal first: from here on the journal covers whatever the store file may carry.
    if (auto journalled = writeJournal(concatenated(*previous, edit->records), environment.journal); !journalled)
        return journalled;

    auto again = read(environment.store);
    if (!again || !(*again == *current)) {
        (void)writeJournal(*previous, environment.journal);
        if (!again) return again.error();
        return WallpaperRuntime::failure("系统壁纸设置正在变化，请稍后重试");
    }
    if (auto written = write(edit->store, environment.store); !written) {
        (void)writeJournal(*previous, environment.journal);
        return written;
    }

    auto verified = verify(edit->store, edit->records, environment);
    if (!verified) return rollBack(verified.error(), *previous, edit->records, environment);
    return {};
}

Result<void> restore(const Environment& environment) {
    auto list = records(environment.journal);
    if (!list) return list.error();
    if (list->empty()) return {};

    auto current = read(environment.store);
    if (!current) return current.error();
    const plist::Dictionary restored = WallpaperStoreJournal::restore(*current, *list);
    if (!(restored == *current)) {
        auto again = read(environment.store);
        if (!again) return again.error();
        if (!(*again == *current)) return WallpaperRuntime::failure("系统壁纸设置正在变化，请稍后重试");
        if (auto written = write(restored, environment.store); !written) return written;
        // The journal keeps its records until the agent has been told: a later "restore" then
        // finds the store already restored and only clears the journal.
        if (auto reloaded = environment.reloadAgent(); !reloaded) return reloaded;
    }
    return writeJournal(plist::Array{}, environment.journal);
}

}  // namespace orvane::host::LockScreenStoreTransaction
