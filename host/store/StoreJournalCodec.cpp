#include "host/store/StoreJournalCodec.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "common/BinaryPlist.h"
#include "common/PlistFile.h"
#include "common/PromptThread.h"
#include "host/runtime/HostError.h"
#include "host/store/WallpaperStoreScopes.h"

namespace orvane::host::StoreJournalCodec {

namespace {

// Below this size on either side a thread costs about what it saves.
constexpr std::size_t worthAThread = 64 * 1024;

// Runs `beside` on a thread of its own while `here` runs on this one, and returns both results
// (beside's first). When no thread can be had, both run here in turn. An exception of either
// comes out here once both are done.
template <typename BesideStep, typename Here>
auto together(BesideStep&& beside, Here&& here) {
    using BesideResult = std::invoke_result_t<BesideStep&>;
    using HereResult = std::invoke_result_t<Here&>;
    Beside<BesideResult> theirs([&] { return beside(); });
    HereResult mine = here();
    return std::pair<BesideResult, HereResult>(theirs.get(), std::move(mine));
}

// The journal's dictionary made of two lists that the caller keeps: their records are moved in
// for as long as this lives and moved back, in place, when it goes.
class LentJournal {
public:
    LentJournal(plist::Array& first, plist::Array& second) : first_(first), second_(second) {
        // Everything that may fail to allocate comes before the first record moves.
        journal_.reserve(1);
        plist::Array records;
        records.reserve(first.size() + second.size());
        for (auto& record : first) records.push_back(std::move(record));
        for (auto& record : second) records.push_back(std::move(record));
        journal_.append("records", std::move(records));
    }
    ~LentJournal() {
        plist::Array& records = *journal_.find("records")->array();
        std::size_t i = 0;
        for (auto& record : first_) record = std::move(records[i++]);
        for (auto& record : second_) record = std::move(records[i++]);
    }
    LentJournal(const LentJournal&) = delete;
    LentJournal& operator=(const LentJournal&) = delete;

    const plist::Dictionary& dictionary() const { return journal_; }

private:
    plist::Array& first_;
    plist::Array& second_;
    plist::Dictionary journal_;
};

}  // namespace

Result<plist::Dictionary> decodeStore(std::span<const std::uint8_t> bytes) {
    auto dictionary = plist::decodeDictionary(bytes);
    if (!dictionary && dictionary.error().code == plist::kRootNotADictionary)
        return HostError::failure("系统壁纸配置格式不支持");
    return dictionary;
}

Result<plist::Array> decodeJournal(std::span<const std::uint8_t> bytes) {
    auto contents = decodeStore(bytes);
    if (!contents) return contents.error();
    plist::Value* list = contents->find("records");
    plist::Array* elements = list ? list->array() : nullptr;
    bool wellFormed = elements != nullptr;
    for (std::size_t i = 0; wellFormed && i < elements->size(); ++i) wellFormed = (*elements)[i].dictionary() != nullptr;
    if (!wellFormed) return HostError::failure("动态锁屏恢复记录损坏，已保留系统配置");
    return std::move(*elements);
}

Result<Bytes> encodeStore(const plist::Dictionary& store) { return plist::writeBinary(store); }

Result<Bytes> encodeJournal(plist::Array& first, plist::Array& second) {
    const LentJournal journal(first, second);
    return plist::writeBinary(journal.dictionary());
}

Result<Bytes> encodeJournal(plist::Array& records) {
    plist::Array none;
    return encodeJournal(records, none);
}

Decoded decode(std::span<const std::uint8_t> store, std::optional<std::span<const std::uint8_t>> journal) {
    if (!journal) return Decoded{decodeStore(store), plist::Array{}};
    // Besides its decoding, the store decoded on the other thread costs its release later by this
    // one, which works on the trees afterwards: that pays only for a journal as large as half the
    // store, whose decoding is then what runs beside.
    if (store.size() < worthAThread || journal->size() < std::max(worthAThread, store.size() / 2))
        return Decoded{decodeStore(store), decodeJournal(*journal)};
    auto [tree, records] = together([&] { return decodeStore(store); }, [&] { return decodeJournal(*journal); });
    return Decoded{std::move(tree), std::move(records)};
}

Encoded encode(const plist::Dictionary& store, plist::Array& first, plist::Array& second) {
    const LentJournal journal(first, second);
    const auto encodeStoreThere = [&] { return encodeStore(store); };
    const auto encodeJournalHere = [&] { return plist::writeBinary(journal.dictionary()); };
    // A record holds two entries, what the edit wrote and what it replaced; a journal smaller
    // than half the store encodes in less time than the other thread costs.
    if (4 * (first.size() + second.size()) < WallpaperStoreScopes::entryCount(store))
        return Encoded{encodeStoreThere(), encodeJournalHere()};
    auto [storeBytes, journalBytes] = together(encodeStoreThere, encodeJournalHere);
    return Encoded{std::move(storeBytes), std::move(journalBytes)};
}

}  // namespace orvane::host::StoreJournalCodec
