/*
 * Produces the list of displays either from a JSON file or as a single built-in one. Text goes
 * through parse, which hands each list element to parseDisplay and then checks that numbers and
 * UUIDs are unique across the list. The first problem ends the parse with an error, so callers get
 * a complete list or none.
 */
#include "platform/system/Displays.h"

#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "common/AtomicFile.h"
#include "common/FileUrl.h"
#include "common/Json.h"
#include "common/Uuid.h"
#include "platform/system/Settings.h"

namespace orvane::platform::system {
namespace {

// Already in upper case because virtualDisplay uses it as it stands, without the normalising that
// parseDisplay does.
constexpr const char* kVirtualDisplayUuid = "6F1D2C4A-8B3E-4E5F-9A07-2C51D8E4B913";

Error malformed(const std::string& what) { return commonError("malformed displays file: " + what); }

// A path, or a file URL naming one, read as the system reads the file URLs it writes.
Result<std::filesystem::path> picturePath(std::string_view text, const std::string& where) {
    if (auto path = filePathFromURL(text)) return *path;
    if (hasFileScheme(text)) {
        return malformed(where + " \"desktopPicture\" is not a local file URL or has a bad escape");
    }
    if (text.find("://") != std::string_view::npos) return malformed(where + " \"desktopPicture\" is not a file URL");
    if (text.empty()) return malformed(where + " \"desktopPicture\" is empty");
    return std::filesystem::path(text);
}

std::optional<double> positiveNumber(const json::Json& object, std::string_view key) {
    auto value = json::numberMember(object, key);
    // The finite test is needed because NaN compares false with <= 0 and would pass as positive.
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

Result<Display> parseDisplay(const json::Json& object, std::size_t index) {
    const std::string where = "display " + std::to_string(index + 1);
    if (!object.is_object()) return malformed(where + " is not an object");
    Display display;
    auto number = json::integerMember(object, "number");
    // The bounds make the cast below lossless: 4294967295 is accepted, 4294967296 and 0 are
    // refused.
    if (!number || *number < 1 || *number > std::numeric_limits<std::uint32_t>::max()) {
        return malformed(where + " has no valid \"number\"");
    }
    display.number = static_cast<std::uint32_t>(*number);
    auto uuidText = json::stringMember(object, "uuid");
    auto uuid = uuidText ? Uuid::parse(*uuidText) : std::nullopt;
    if (!uuid) return malformed(where + " has no valid \"uuid\"");
    // Storing one canonical spelling lets parse find two UUIDs that differ only in letter case.
    display.uuid = uuid->upperText();
    auto width = positiveNumber(object, "width");
    auto height = positiveNumber(object, "height");
    if (!width || !height) return malformed(where + " has no valid \"width\" and \"height\"");
    display.width = *width;
    display.height = *height;
    // Presence is tested apart from validity, so a scale that is left out keeps the default of 1
    // while a present but unusable one is an error.
    if (json::member(object, "scale") != nullptr) {
        auto scale = positiveNumber(object, "scale");
        if (!scale) return malformed(where + " has an invalid \"scale\"");
        display.scale = *scale;
    }
    if (json::member(object, "refreshRate") != nullptr) {
        auto rate = positiveNumber(object, "refreshRate");
        if (!rate) return malformed(where + " has an invalid \"refreshRate\"");
        display.refreshRate = *rate;
    }
    if (json::member(object, "name") != nullptr) {
        auto name = json::stringMember(object, "name");
        if (!name) return malformed(where + " has an invalid \"name\"");
        display.name = *name;
    } else {
        display.name = "Display " + std::to_string(display.number);
    }
    // An explicit null counts as left out here, leaving the picture unset.
    if (const auto* picture = json::member(object, "desktopPicture"); picture != nullptr && !picture->is_null()) {
        auto text = json::stringMember(object, "desktopPicture");
        if (!text) return malformed(where + " has an invalid \"desktopPicture\"");
        auto path = picturePath(*text, where);
        if (!path) return path.error();
        display.desktopPicture = std::move(path.value());
    }
    return display;
}

}  // namespace

Result<std::vector<Display>> Displays::parse(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return malformed(document.error().message);
    // A root that is not an object, such as a bare array, ends in the same error as a missing
    // list.
    const auto* list = document.value().is_object() ? json::member(document.value(), "displays") : nullptr;
    if (list == nullptr || !list->is_array()) return malformed("no \"displays\" list");
    std::vector<Display> displays;
    std::set<std::uint32_t> numbers;
    std::set<std::string> uuids;
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto display = parseDisplay((*list)[i], i);
        if (!display) return display.error();
        if (!numbers.insert(display->number).second) {
            return malformed("display number " + std::to_string(display->number) + " appears twice");
        }
        if (!uuids.insert(display->uuid).second) return malformed("display UUID " + display->uuid + " appears twice");
        displays.push_back(std::move(display.value()));
    }
    return displays;
}

Result<std::vector<Display>> Displays::readFile(const std::filesystem::path& file) {
    auto text = readTextFile(file);
    if (!text) return text.error();
    auto displays = parse(text.value());
    if (!displays) return commonError(file.string() + ": " + displays.error().message);
    return displays;
}

// refreshRate is not named here, so it keeps the 60 from Display's own initializer.
Display Displays::virtualDisplay() {
    return Display{.number = 1,
                   .uuid = kVirtualDisplayUuid,
                   .width = 1920,
                   .height = 1080,
                   .scale = 1,
                   .name = "Virtual Display",
                   .desktopPicture = std::nullopt};
}

Result<std::vector<Display>> Displays::online() {
    // A configured file that fails to load returns its error; there is no falling back to the
    // virtual display.
    if (auto file = settings::displaysFile()) return readFile(*file);
    return std::vector<Display>{virtualDisplay()};
}

}  // namespace orvane::platform::system
