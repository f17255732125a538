/*
 * Reads and writes property-list files with a dictionary at the root. A read goes from the
 * optional existence check through the raw bytes to decodeDictionary, and the policy decides at
 * two separate points whether a failure becomes an empty dictionary. A write creates the folder,
 * encodes the whole dictionary in memory and only then replaces the file.
 */
#include "common/PlistFile.h"

#include <system_error>

#include "common/BinaryPlist.h"
#include "common/XmlPlist.h"

namespace orvane::plist {

Result<Dictionary> decodeDictionary(std::span<const std::uint8_t> bytes) {
    auto root = readAny(bytes);
    if (!root) return root.error();
    Dictionary* dictionary = root->dictionary();
    if (!dictionary) return commonError("the property list's root is not a dictionary", kRootNotADictionary);
    // Moved out of the local tree, which spares a deep copy.
    return std::move(*dictionary);
}

Result<Dictionary> readDictionaryFile(const std::filesystem::path& file, DictionaryFilePolicy policy) {
    if (policy.missing == DictionaryFilePolicy::Missing::readsAsEmpty) {
        std::error_code error;
        const bool exists = std::filesystem::exists(file, error);
        // Not being able to tell whether the file exists is an error, not a missing file.
        if (error) return commonError("cannot read " + file.string() + ": " + error.message());
        if (!exists) return Dictionary{};
    }
    auto bytes = readFile(file);
    // The damaged policy does not cover read errors; it applies only once the bytes are in memory.
    if (!bytes) return bytes.error();
    auto dictionary = decodeDictionary(*bytes);
    if (dictionary) return dictionary;
    if (policy.damaged == DictionaryFilePolicy::Damaged::readsAsEmpty) return Dictionary{};
    // Domain and code are kept, so kRootNotADictionary can still be recognised.
    return Error{dictionary.error().domain, dictionary.error().code, file.string() + ": " + dictionary.error().message};
}

Result<void> writeDictionaryFile(const std::filesystem::path& file, const Dictionary& dictionary,
                                 AtomicWriteOptions options) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return commonError("cannot create the folder " + file.parent_path().string() + ": " + error.message(),
                                  error.value());
    auto bytes = writeBinary(dictionary);
    // A failed encoding returns before the existing file is touched.
    if (!bytes) return bytes.error();
    return writeFileAtomically(file, *bytes, options);
}

}  // namespace orvane::plist
