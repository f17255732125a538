#pragma once
// In-process tests use the extension's shared log and paths, which hang off HOME at their
// first use: every test of this process gets the same temporary home, made before that.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/system/Paths.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::ext::testing {

inline const std::filesystem::path& inProcessHome() {
    // Removed when the test process ends; HOME is left pointing at it, since the shared
    // services keep the paths they computed at first use.
    static const test::TemporaryFolder home;
    static const bool prepared = [] {
        ::setenv("HOME", home.path().c_str(), 1);
        std::filesystem::create_directories(platform::paths::containerDocuments());
        std::ofstream(platform::paths::containerDocuments() / "VERBOSE_LOG").put('\n');
        return true;
    }();
    (void)prepared;
    return home.path();
}

// The shared log's text from `offset` on; the offset of its end when called without one.
inline std::string extensionLogText(std::size_t offset = 0) {
    std::ifstream in(platform::paths::containerDocuments() / "extension.log", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return offset < all.size() ? all.substr(offset) : std::string();
}
inline std::size_t extensionLogSize() { return extensionLogText().size(); }

}  // namespace orvane::ext::testing
