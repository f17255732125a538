// Parses arbitrary bytes; whatever parses must write and parse back to an equal value, with
// and without escaped slashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/Json.h"

namespace {

// With escaping, every "/" is the escape "\/"; without, none is.
bool slashesFollow(const std::string& text, bool escapeSlash) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && escapeSlash) return false;
        if (text[i] == '\\' && ++i < text.size() && text[i] == '/' && !escapeSlash) return false;
    }
    return true;
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_json: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = orvane::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok()) {
        if (parsed.error().message.empty()) fail("parse error without a message", "");
        return 0;
    }
    for (bool escapeSlash : {false, true}) {
        auto written = orvane::json::write(*parsed, {.escapeSlash = escapeSlash});
        // The parser refuses numbers beyond a double and checks UTF-8, so nothing it
        // accepts may be refused here.
        if (!written.ok()) fail("write refused a parsed value", written.error().message);
        if (!slashesFollow(*written, escapeSlash)) fail("slashes do not follow the option", *written);
        auto reparsed = orvane::json::parse(*written);
        if (!reparsed.ok()) fail("cannot read back", reparsed.error().message + " in " + *written);
        if (*reparsed != *parsed) fail("read back a different value", *written);
    }
    return 0;
}
