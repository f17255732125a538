/*
 * Turns paths into percent-encoded file URLs and such URLs back into paths. Writing makes a path
 * absolute, normalises it only when a scan of its text finds a need, then encodes it byte by byte
 * through a table built at compile time. Reading checks the scheme, cuts off query and fragment,
 * checks the host and decodes last, so an escaped '?', '#' or '/' never acts as a delimiter.
 */
#include "common/FileUrl.h"

#include <array>
#include <string_view>

namespace orvane {
namespace {

// Unreserved characters, the sub-delimiters, ':' and '@' (a URL path's characters) and the
// separator '/'.
constexpr bool keptAsIs(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // '%' is not in the list, so a literal one becomes "%25" and reads back as itself; '?' and '#'
    // are left out because filePathFromURL cuts the text there.
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr auto kKeptAsIs = [] {
    std::array<bool, 256> kept{};
    for (unsigned c = 0; c < 256; ++c) kept[c] = keptAsIs(static_cast<unsigned char>(c));
    return kept;
}();

// Only a path with "." or ".." components or doubled separators needs normalising.
bool isNormal(std::string_view text) {
    // The searches need a slash after the dots, so a final "/a/.." is caught only by the ends_with
    // tests; a name such as "/a/..b" counts as normal.
    return text.find("//") == std::string_view::npos && text.find("/./") == std::string_view::npos &&
           text.find("/../") == std::string_view::npos && !text.ends_with("/.") && !text.ends_with("/..");
}

// The URL of an absolute, normal path.
std::string encoded(std::string_view absolute) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kPrefix = "file://";
    std::string url;
    // An escape adds two characters, so this room suffices while at most one byte in eight is
    // escaped; beyond that the string grows.
    url.reserve(kPrefix.size() + absolute.size() + absolute.size() / 4);
    url += kPrefix;
    for (const char c : absolute) {
        // Where char is signed, a byte from 0x80 up would be a negative index; as unsigned, 0xC3
        // gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (kKeptAsIs[byte]) {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

}  // namespace

std::string fileURLString(const std::filesystem::path& path) {
    std::error_code ignored;
    // Only a relative path needs the current folder (a system call).
    const std::filesystem::path whole = path.is_absolute() ? path : std::filesystem::absolute(path, ignored);
    const std::string& text = whole.native();
    if (isNormal(text)) return encoded(text);
    return encoded(whole.lexically_normal().native());
}

std::string fileURLStringOfText(std::string_view path) {
    if (path.starts_with('/') && isNormal(path)) return encoded(path);
    return fileURLString(std::filesystem::path(path));
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr std::string_view kFileScheme = "file:";

}  // namespace

bool hasFileScheme(std::string_view text) {
    return text.size() >= kFileScheme.size() && equalsIgnoringCase(text.substr(0, kFileScheme.size()), kFileScheme);
}

std::optional<std::filesystem::path> filePathFromURL(std::string_view text) {
    if (!hasFileScheme(text)) return std::nullopt;
    std::string_view rest = text.substr(kFileScheme.size());
    if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        // Without a slash the whole rest is the host.
        const std::string_view host = rest.substr(0, slash);
        // A file on another machine is not a file here.
        if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return std::nullopt;
        if (slash == std::string_view::npos) return std::nullopt;
        rest = rest.substr(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded += rest[i];
            continue;
        }
        // Both digits must be present: "/a%4" has i = 2 and size 4, so it is refused, while
        // "/a%41" passes.
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hexValue(rest[i + 1]);
        const int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char byte = static_cast<char>(high * 16 + low);
        // System calls would take the path as ending at a NUL.
        if (byte == '\0') return std::nullopt;
        decoded += byte;
        i += 2;
    }
    return std::filesystem::path(decoded);
}

}  // namespace orvane
