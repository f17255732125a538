/*
 * Holds a set of class names behind a shared pointer to constant data, so copying is cheap and
 * adding a name swaps in a new set.
 */
#include "platform/wallpaperkit/AllowedClasses.h"

namespace orvane::platform::wallpaperkit {

namespace {

using Names = std::set<std::string, std::less<>>;

// Allocated once and never freed, so default-constructed objects can still use it while static
// objects are being destroyed.
const std::shared_ptr<const Names>& noNames() {
    static const auto* const none = new std::shared_ptr<const Names>(std::make_shared<const Names>());
    return *none;
}

}  // namespace

AllowedClasses::AllowedClasses() : names_(noNames()) {}

AllowedClasses::AllowedClasses(std::initializer_list<std::string> names)
    : names_(std::make_shared<const Names>(names)) {}

AllowedClasses::AllowedClasses(const std::vector<std::string>& names)
    : names_(std::make_shared<const Names>(names.begin(), names.end())) {}

void AllowedClasses::add(std::string name) {
    // The list is shared with every copy: a new one takes its place.
    auto grown = std::make_shared<Names>(*names_);
    // A name already present changes nothing, as the set keeps one of each.
    grown->insert(std::move(name));
    names_ = std::move(grown);
}

std::string AllowedClasses::joined() const {
    std::string out;
    for (const auto& name : *names_) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace orvane::platform::wallpaperkit
