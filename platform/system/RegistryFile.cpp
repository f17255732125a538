#include "platform/system/RegistryFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/AtomicFile.h"
#include "common/BinaryPlist.h"
#include "common/XmlPlist.h"

namespace orvane::platform::system {

Result<plist::Dictionary> RegistryFile::load() const {
    std::error_code error;
    if (!std::filesystem::exists(file_, error) && !error) return plist::Dictionary{};
    auto bytes = readFile(file_);
    if (!bytes) return bytes.error();
    auto root = plist::readAny(*bytes);
    if (!root) return commonError(file_.string() + ": " + root.error().message);
    if (!root->dictionary()) return commonError(file_.string() + " does not hold a dictionary");
    return std::move(*root->dictionary());
}

Result<void> RegistryFile::change(const std::function<Result<void>(plist::Dictionary&)>& edit) const {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return commonError("cannot create " + file_.parent_path().string() + ": " + error.message());
    const auto lockPath = file_.parent_path() / (file_.filename().string() + ".lock");
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return commonError("cannot open " + lockPath.string() + ": " + std::strerror(errno));
    while (::flock(lock, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int failure = errno;
        ::close(lock);
        return commonError("cannot lock " + lockPath.string() + ": " + std::strerror(failure));
    }
    Result<void> outcome = [&]() -> Result<void> {
        auto contents = load();
        if (!contents) return contents.error();
        if (auto edited = edit(*contents); !edited) return edited;
        auto bytes = plist::writeBinary(plist::Value(std::move(contents).value()));
        if (!bytes) return bytes.error();
        return writeFileAtomically(file_, *bytes, {.mode = 0600});
    }();
    ::close(lock);
    return outcome;
}

}  // namespace orvane::platform::system
