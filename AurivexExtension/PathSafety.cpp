#include "AurivexExtension/PathSafety.h"

#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "common/Uuid.h"

namespace orvane::ext::PathSafety {

namespace fs = std::filesystem;

namespace {

// The kernel's own resolution of an existing path: open it without access rights and read
// back the path of the descriptor. A few system calls instead of a readlink and a stat per
// component, which is what makes a scan of a large library cheap.
std::optional<std::string> kernelResolvedPath(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string resolved(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), resolved.data(), resolved.size());
    ::close(fd);
    if (length <= 0 || static_cast<std::size_t>(length) >= resolved.size() || resolved[0] != '/') return std::nullopt;
    resolved.resize(static_cast<std::size_t>(length));
    return resolved;
}

// Lexical normalisation first, then links resolved for the part of the path that exists;
// missing components stay as written.
std::optional<std::string> resolvedPathString(const fs::path& path) {
    std::error_code error;
    const fs::path lexical = fs::absolute(path, error).lexically_normal();
    if (error) return std::nullopt;
    std::string text;
    if (auto resolved = kernelResolvedPath(lexical)) {
        text = std::move(*resolved);
    } else {
        text = fs::weakly_canonical(lexical, error).lexically_normal().string();
        if (error) return std::nullopt;
    }
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

bool isValidEntryID(std::string_view id) { return Uuid::isValidText(id); }

bool isSafeComponent(std::string_view name) {
    if (name.empty()) return false;
    if (name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so testing bytes tests
    // the scalars.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return fs::path(name).filename().native() == name;
}

bool contained(const fs::path& path, const fs::path& dir) {
    const auto dirText = resolvedPathString(dir);
    const auto pathText = resolvedPathString(path);
    if (!dirText || !pathText) return false;
    if (*pathText == *dirText) return true;
    if (*dirText == "/") return pathText->front() == '/';
    return pathText->size() > dirText->size() && pathText->compare(0, dirText->size(), *dirText) == 0 &&
           (*pathText)[dirText->size()] == '/';
}

}  // namespace orvane::ext::PathSafety
