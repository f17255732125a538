/*
 * Keeps a property list of application bundles, matched by their resolved path. registerURL
 * validates the folder first and then rewrites the list inside a RegistryFile change;
 * registrations reads the same list back, tolerating entries of unexpected shape.
 */
#include "platform/system/LaunchServices.h"

#include "common/ReferenceTime.h"
#include "platform/system/BundleInfo.h"
#include "platform/system/Paths.h"
#include "platform/system/RegistryFile.h"

namespace orvane::platform::system {
namespace {

constexpr std::string_view kApplications = "Applications";

}  // namespace

std::filesystem::path LaunchServices::defaultFile() {
    return paths::home() / "Library" / "Application Support" / "LaunchServices" / "Registrations.plist";
}

int LaunchServices::registerURL(const std::filesystem::path& bundle, bool update) const {
    std::error_code error;
    // Resolving links and dots gives a bundle one spelling, which matters because records are
    // matched by path text. A path whose tail is missing still resolves, hence the separate
    // existence test.
    const auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(bundle, error), error);
    if (error || !std::filesystem::exists(absolute, error)) return kFileNotFound;
    if (absolute.extension() != ".app" || !std::filesystem::is_directory(absolute / "Contents", error))
        return kNotAnApplication;
    // An unreadable Info.plist does not stop the registration; the record then goes without an
    // Identifier.
    auto info = BundleInfo::read(absolute);
    const std::string identifier = info ? info->identifier : std::string();

    auto changed = RegistryFile(file_).change([&](plist::Dictionary& contents) -> Result<void> {
        plist::Array kept;
        bool known = false;
        if (const plist::Value* list = contents.find(kApplications); list && list->array()) {
            for (const auto& element : *list->array()) {
                const plist::Dictionary* record = element.dictionary();
                const plist::Value* path = record ? record->find("Path") : nullptr;
                const bool same = path && path->string() && *path->string() == absolute.string();
                known = known || same;
                // With update, matching records are dropped here and one fresh record is appended
                // below, so records A, B become B, A after A is updated. Elements that do not
                // match, even ones that are not dictionaries, are kept in either case.
                if (!same || !update) kept.push_back(element);
            }
        }
        if (!known || update) {
            plist::Dictionary record{{"Path", absolute.string()}, {"Registered", plist::Date{reftime::nowSinceReferenceDate()}}};
            if (!identifier.empty()) record.set("Identifier", identifier);
            kept.emplace_back(std::move(record));
        }
        contents.set(std::string(kApplications), std::move(kept));
        return {};
    });
    return changed ? 0 : kRegistryUnwritable;
}

Result<std::vector<ApplicationRegistration>> LaunchServices::registrations() const {
    auto contents = RegistryFile(file_).load();
    if (!contents) return contents.error();
    std::vector<ApplicationRegistration> result;
    const plist::Value* list = contents->find(kApplications);
    if (!list || !list->array()) return result;
    for (const auto& element : *list->array()) {
        const plist::Dictionary* record = element.dictionary();
        if (!record) continue;
        ApplicationRegistration registration;
        // A field that is missing or of another type leaves its default, and the record is still
        // listed.
        if (const plist::Value* path = record->find("Path"); path && path->string()) registration.path = *path->string();
        if (const plist::Value* id = record->find("Identifier"); id && id->string()) registration.identifier = *id->string();
        if (const plist::Value* date = record->find("Registered"); date && date->date())
            registration.registered = date->date()->secondsSinceReferenceDate;
        result.push_back(std::move(registration));
    }
    return result;
}

}  // namespace orvane::platform::system
