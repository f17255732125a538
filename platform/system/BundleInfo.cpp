/*
 * Reads a bundle's property list into a small struct, taking text values only where they are
 * strings. The identifier is required and its absence is an error, while a missing version stays
 * empty and a missing extension point stays unset.
 */
#include "platform/system/BundleInfo.h"

#include "common/PlistFile.h"

namespace orvane::platform::system {
namespace {

const std::string* stringAt(const plist::Dictionary& dictionary, std::string_view key) {
    const plist::Value* value = dictionary.find(key);
    return value ? value->string() : nullptr;
}

}  // namespace

std::filesystem::path BundleInfo::infoFile(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "Info.plist";
}

Result<BundleInfo> BundleInfo::read(const std::filesystem::path& bundle) {
    const auto file = infoFile(bundle);
    auto root = plist::readDictionaryFile(file);
    if (!root) return root.error();
    const plist::Dictionary* info = &*root;
    const std::string* identifier = stringAt(*info, "CFBundleIdentifier");
    if (!identifier || identifier->empty()) return commonError(file.string() + " names no CFBundleIdentifier");

    BundleInfo result;
    result.identifier = *identifier;
    // An empty CFBundleShortVersionString still wins: CFBundleVersion is consulted only when the
    // first key is absent or not a string.
    if (const std::string* version = stringAt(*info, "CFBundleShortVersionString")) {
        result.version = *version;
    } else if (const std::string* build = stringAt(*info, "CFBundleVersion")) {
        result.version = *build;
    }
    // NSExtension has to be a dictionary; otherwise the bundle is read as one without an extension
    // point, not refused.
    if (const plist::Value* extension = info->find("NSExtension"); extension && extension->dictionary()) {
        if (const std::string* point = stringAt(*extension->dictionary(), "NSExtensionPointIdentifier"))
            result.extensionPoint = *point;
    }
    return result;
}

}  // namespace orvane::platform::system
