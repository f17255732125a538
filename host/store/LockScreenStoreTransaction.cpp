#include "host/store/LockScreenStoreTransaction.h"

#include <system_error>

#include "common/AtomicFile.h"
#include "common/XmlPlist.h"
#include "host/store/WallpaperStoreJournal.h"

namespace orvane::host::LockScreenStoreTransaction {

Result<plist::Dictionary> read(const std::filesystem::path& file) {
    auto bytes = readFile(file);
    if (!bytes) return bytes.error();
    auto root = plist::readAny(*bytes);
    if (!root) return root.error();
    plist::Dictionary* dictionary = root->dictionary();
    if (!dictionary) return WallpaperRuntime::failure("系统壁纸配置格式不支持");
    return std::move(*dictionary);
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

}  // namespace orvane::host::LockScreenStoreTransaction
