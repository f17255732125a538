#pragma once
// The objects of a binary property list read where they lie: the trailer checked once, then
// any object looked up by its reference, as a value tree (a whole list, or any part of it)
// or piece by piece (a container's members, a UID, a key) without building the rest. The
// list reader builds its tree through it; a reader of a format laid out in a property list (a
// keyed archive) reads the objects straight into what it decodes, with the same checks and
// the same budget.
//
// Every read checks what it reads: references and offsets inside the tables, lengths inside
// the data, containers that contain themselves, depth, and the budget that bounds what
// shared objects can expand to. A failed read answers false (or nothing), and error() says
// why; the first failure is kept.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/PlistValue.h"

namespace orvane::plist::binary {

// The reader's working memory (a mark per object, the decoded keys), which can outlive one
// reader so that reading a large list again reuses it instead of faulting fresh pages in.
struct ReaderScratch {
    std::vector<std::uint32_t> marks;
    std::vector<std::string> keys;
    std::vector<std::pair<std::size_t, std::size_t>> keyHashes;

    // After a read of something huge the memory goes back rather than stay.
    static constexpr std::size_t kKeptBytes = 64u << 20;
    void trim();
};

class ObjectReader {
public:
    // The bytes and the scratch must outlive the reader.
    ObjectReader(std::span<const std::uint8_t> bytes, ReaderScratch& scratch);
    ~ObjectReader() { scratch_.trim(); }
    ObjectReader(const ObjectReader&) = delete;
    ObjectReader& operator=(const ObjectReader&) = delete;

    // Checks the header and the trailer; nothing else can be read after it fails.
    bool open();

    std::uint64_t top() const { return top_; }
    std::uint64_t objectCount() const { return objectCount_; }

    // The object at `ref` and everything below it, as a tree.
    bool readValue(std::uint64_t ref, unsigned depth, Value& out);

    // The marker byte of the object at `ref`.
    bool marker(std::uint64_t ref, std::uint8_t& out);

    // An array, set or dictionary, its members read one at a time.
    struct Container {
        std::uint8_t marker = 0;
        std::uint64_t count = 0;  // a dictionary's pairs
        std::uint64_t refs = 0;   // where its references start
    };
    // Fails when the object at `ref` is no container.
    bool container(std::uint64_t ref, Container& out);
    // The i-th member of an array or set, the i-th key or value of a dictionary; i < count.
    std::uint64_t memberAt(const Container& c, std::uint64_t i) const { return refAt(c.refs + i * refSize_); }
    std::uint64_t keyAt(const Container& c, std::uint64_t i) const { return refAt(c.refs + i * refSize_); }
    std::uint64_t valueAt(const Container& c, std::uint64_t i) const {
        return refAt(c.refs + (c.count + i) * refSize_);
    }
    // The value under `key` of a dictionary, none when it has no such key; false after a failure.
    bool find(const Container& dictionary, std::string_view key, std::optional<std::uint64_t>& valueRef);

    // The value of a UID object; fails for any other object.
    bool uid(std::uint64_t ref, std::uint64_t& out);
    // A string object's text, decoded once per object and copied from then on: keys are shared
    // objects that thousands of dictionaries reference. Valid until the next key is read;
    // nullptr after a failure (also for an object that is no string).
    const std::string* key(std::uint64_t ref);

    // Marks a container as being read, refusing one that is already (it contains itself)
    // and depths beyond kMaxDepth; leave() when done with it.
    bool enter(std::uint64_t ref, unsigned depth);
    void leave(std::uint64_t ref) { marks_[ref] &= ~kInProgress; }

    // Takes `amount` of the budget; fails when it is spent.
    bool charge(std::uint64_t amount) {
        if (amount > budget_) [[unlikely]]
            return fail("shared objects expand beyond the size limit");
        budget_ -= amount;
        return true;
    }

    // Records a failure found by the caller; always false.
    [[gnu::cold, gnu::noinline]] bool fail(std::string message);
    const std::string& error() const { return error_; }

private:
    [[gnu::cold, gnu::noinline]] bool fail(const char* message) { return fail(std::string(message)); }
    [[gnu::cold, gnu::noinline]] bool failPastEnd(const char* what);

    bool readTrailer();
    bool readLength(std::uint64_t& pos, std::uint8_t nibble, std::uint64_t& length);
    bool need(std::uint64_t pos, std::uint64_t count, std::uint64_t unit, const char* what);
    bool locate(std::uint64_t ref, std::uint64_t& pos);
    bool readInteger(std::uint64_t pos, std::uint8_t nibble, Value& out);
    bool readString(std::uint64_t pos, std::uint8_t marker, std::string& text);
    bool readArray(std::uint64_t ref, std::uint64_t pos, std::uint8_t nibble, unsigned depth, Value& out);
    bool readDictionary(std::uint64_t ref, std::uint64_t pos, std::uint8_t nibble, unsigned depth, Value& out);
    const std::string* duplicateKey(const Dictionary& dictionary);

    std::uint64_t refAt(std::uint64_t pos) const { return readWidth(data_ + pos, refSize_); }
    // Offsets and references of any width with one load: whatever they are read from lies
    // before the 32-byte trailer, so eight bytes can always be read.
    static std::uint64_t readWidth(const std::uint8_t* p, unsigned width);

    const std::uint8_t* data_;
    std::size_t size_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t objectsEnd_ = 0;
    std::uint64_t budget_ = 0;
    // Per object: whether it is a container being read (a reference back to it is a cycle),
    // and one plus the index of its decoded text in keys_ once it was read as a key.
    static constexpr std::uint32_t kInProgress = 0x80000000u;
    static constexpr std::uint32_t kKeyIndex = 0x7FFFFFFFu;
    ReaderScratch& scratch_;
    std::vector<std::uint32_t>& marks_;
    std::vector<std::string>& keys_;
    std::string uncachedKey_;
    std::vector<std::pair<std::size_t, std::size_t>>& keyHashes_;
    std::string error_;
};

}  // namespace orvane::plist::binary
