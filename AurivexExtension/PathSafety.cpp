#include "AurivexExtension/PathSafety.h"

#include <optional>
#include <string>
#include <system_error>

#include "common/Uuid.h"

namespace orvane::ext::PathSafety {

namespace fs = std::filesystem;

namespace {

// Lexical normalisation first, then links resolved for the part of the path that exists;
// missing components stay as written.
std::optional<std::string> resolvedPathString(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error).lexically_normal(), error);
    if (error) return std::nullopt;
    std::string text = resolved.lexically_normal().string();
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
