#pragma once
// Property-list files whose root is a dictionary (a store, a bundle's Info.plist, a registry,
// user defaults): one reader with an explicit policy for a file that is missing or damaged,
// and one writer (binary, replacing the file atomically, its folder made when missing).

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/AtomicFile.h"
#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::plist {

// The error code of a property list that parses but whose root is not a dictionary, so that a
// caller can tell it from a parse error and word it for its users.
inline constexpr int kRootNotADictionary = 2;

// What a read makes of a file that is not there, and of one that is damaged (does not parse as
// a property list of either format, or its root is not a dictionary).
struct DictionaryFilePolicy {
    enum class Missing { fails, readsAsEmpty };
    enum class Damaged { fails, readsAsEmpty };
    Missing missing = Missing::fails;
    Damaged damaged = Damaged::fails;
};

// The dictionary at the root of a property list in either format; a root of another type fails
// with kRootNotADictionary.
Result<Dictionary> decodeDictionary(std::span<const std::uint8_t> bytes);

// Errors that are not covered by the policy are passed on; those of a damaged file name the file.
Result<Dictionary> readDictionaryFile(const std::filesystem::path& file, DictionaryFilePolicy policy = {});

Result<void> writeDictionaryFile(const std::filesystem::path& file, const Dictionary& dictionary,
                                 AtomicWriteOptions options = {});

}  // namespace orvane::plist
