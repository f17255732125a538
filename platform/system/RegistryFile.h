#pragma once
// A small registry kept as a binary property list under HOME and changed by several processes:
// each change reads, edits and atomically replaces the file while holding an exclusive flock on
// a lock file beside it, so two concurrent changes never lose one another.

#include <filesystem>
#include <functional>

#include "common/PlistValue.h"
#include "common/Result.h"

namespace orvane::platform::system {

class RegistryFile {
public:
    explicit RegistryFile(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }

    // The contents; an empty dictionary when the file does not exist yet.
    Result<plist::Dictionary> load() const;
    // Runs the edit on the current contents under the lock and writes the result back.
    Result<void> change(const std::function<Result<void>(plist::Dictionary&)>& edit) const;

private:
    std::filesystem::path file_;
};

}  // namespace orvane::platform::system
