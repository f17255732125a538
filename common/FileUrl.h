#pragma once
// File URLs in their absolute text form, as the system writes them into its files:
// "file://" followed by the absolute path, percent-encoded byte by byte except for the
// characters a URL path may hold as they are.

#include <filesystem>
#include <string>

namespace orvane {

// The path is made absolute against the current folder first; a folder gets no trailing slash.
std::string fileURLString(const std::filesystem::path& path);

}  // namespace orvane
