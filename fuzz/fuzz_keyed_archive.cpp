// Feeds arbitrary bytes to the host's keyed unarchiver as the extension sets it up for the
// picker model. Every input must be refused with a message or decode; a decoded model must
// cross the connection and read back as the same model, and its JSON form must not fail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/wallpaperkit/KeyedUnarchiver.h"
#include "platform/wallpaperkit/WallpaperSettingsViewModelsXPC.h"

namespace {

using namespace orvane::platform::wallpaperkit;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_keyed_archive: %s: %s\n", what, detail.c_str());
    std::abort();
}

constexpr OrvaneClassInfo kModelClass = {"WallpaperSettingsViewModelsXPC", 16, nullptr, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto unarchiver = KeyedUnarchiver::forReadingFromData(std::span(data, size));
    if (!unarchiver) {
        if (unarchiver.error().message.empty()) fail("refusal", "without a message");
        return 0;
    }
    unarchiver->setRequiresSecureCoding(false);
    unarchiver->setDecodingFailurePolicy(DecodingFailurePolicy::setErrorAndReturn);
    unarchiver->setClass(HostClass(&kModelClass), "ShimViewModelsXPC");
    const auto decoded = unarchiver->decodeObject("root");
    unarchiver->finishDecoding();
    if (!decoded) return 0;
    const auto* object = std::get_if<std::shared_ptr<DecodedHostObject>>(&*decoded);
    if (!object || !*object) return 0;
    const auto* model = dynamic_cast<const WallpaperSettingsViewModelsXPC*>(object->get());
    if (!model) fail("decoded object", "not the host's model class");
    auto received = WallpaperSettingsViewModelsXPC::fromReflected(model->reflect());
    if (!received) fail("round trip", received.error().message);
    if (!(received->viewModels() == model->viewModels())) fail("round trip", "the model changed");
    (void)settings::settingsViewModelsJson(model->viewModels()).dump();
    return 0;
}
