#pragma once
// Atomic file replacement: the complete contents go to a temporary file in the same folder,
// which is flushed and then renamed over the destination, so readers see the old file or
// the new one and never a part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace orvane {

struct AtomicWriteOptions {
    // Mode of the new file; the temporary file is created with it.
    unsigned mode = 0644;
    // fsync the file and its folder, for files whose loss after a power cut matters.
    bool durable = false;
    // With `durable`: the data is flushed before the rename as ever, but the folder is left for
    // the caller to flush with flushFolder, for a writer that has a pause to do it in.
    bool folderFlushedByCaller = false;
};

Result<void> writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                 AtomicWriteOptions options = {});

// `writeFileAtomically` in two steps, for a writer that has a pause to spend: `prepare` writes
// (and, when durable, flushes) the temporary file beside the destination, `commit` renames it
// over the destination (and flushes the folder unless the caller does). Readers see nothing of
// it before the commit; one dropped without a commit is removed.
class PreparedReplacement {
public:
    static Result<PreparedReplacement> prepare(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                               AtomicWriteOptions options = {});
    Result<void> commit();

    PreparedReplacement(PreparedReplacement&& other) noexcept;
    PreparedReplacement& operator=(PreparedReplacement&& other) noexcept;
    PreparedReplacement(const PreparedReplacement&) = delete;
    PreparedReplacement& operator=(const PreparedReplacement&) = delete;
    ~PreparedReplacement();

private:
    PreparedReplacement(std::filesystem::path path, std::filesystem::path temporary, AtomicWriteOptions options)
        : path_(std::move(path)), temporary_(std::move(temporary)), options_(options) {}
    void discard() noexcept;

    std::filesystem::path path_;
    // Empty once committed or moved from.
    std::filesystem::path temporary_;
    AtomicWriteOptions options_;
};
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                 AtomicWriteOptions options = {});

// Flushes the folder's entries (a rename into it, say) to the disk.
Result<void> flushFolder(const std::filesystem::path& folder);

// Creates the folder and its missing parents, flushing the folder above each one it creates, so
// that a durable file written inside is not lost with a folder that never reached the disk.
Result<void> createFoldersDurably(const std::filesystem::path& folder);

// Reads a whole file; the error says which file and why.
Result<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path);
Result<std::string> readTextFile(const std::filesystem::path& path);

}  // namespace orvane
