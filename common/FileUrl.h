#pragma once
// File URLs in their absolute text form, as the system writes them into its files:
// "file://" followed by the absolute path, percent-encoded byte by byte except for the
// characters a URL path may hold as they are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The path is made absolute against the current folder first; a folder gets no trailing slash.
std::string fileURLString(const std::filesystem::path& path);
// The same for the text of a path, which is taken apart into a path only when it is not
// absolute and plain already (a picker model holds thousands of such URLs).
std::string fileURLStringOfText(std::string_view path);

// The path that a URL text names when it is a file URL ("file:///p", "file://localhost/p",
// "file:/p"; scheme of any case), percent-decoded, without query or fragment; nothing for any
// other URL, a remote host, a bad escape or an escaped NUL.
std::optional<std::filesystem::path> filePathFromURL(std::string_view text);

// Whether the text has the file scheme ("file:", any case), whether or not it names a local path.
bool hasFileScheme(std::string_view text);

}  // namespace orvane
