/*
 * Looks up a protocol's methods by selector and reads or replaces the classes allowed at one
 * argument position of a request or its reply. Lookups return pointers into the object's own list,
 * so they hold only while the object lives and is not assigned to.
 */
#include "platform/wallpaperkit/ProtocolInterface.h"

namespace orvane::platform::wallpaperkit {

ProtocolInterface::ProtocolInterface(std::string name, std::vector<MethodDescription> methods)
    : name_(std::move(name)), methods_(std::move(methods)) {}

const MethodDescription* ProtocolInterface::method(std::string_view selector) const {
    for (const auto& m : methods_) {
        if (m.selector == selector) return &m;
    }
    return nullptr;
}

MethodDescription* ProtocolInterface::findMethod(std::string_view selector) {
    for (auto& m : methods_) {
        if (m.selector == selector) return &m;
    }
    return nullptr;
}

// The new set replaces the old one entirely. With two arguments, indexes 0 and 1 are accepted and
// 2 answers false, leaving everything unchanged.
bool ProtocolInterface::setClasses(std::string_view selector, std::size_t argumentIndex, bool ofReply,
                                   AllowedClasses classes) {
    MethodDescription* m = findMethod(selector);
    if (!m) return false;
    // A one-way method has no reply list, so asking for a reply position ends in the null case
    // below.
    std::vector<AllowedClasses>* positions =
        ofReply ? (m->replyArguments ? &*m->replyArguments : nullptr) : &m->arguments;
    if (!positions || argumentIndex >= positions->size()) return false;
    (*positions)[argumentIndex] = std::move(classes);
    return true;
}

const AllowedClasses* ProtocolInterface::classes(std::string_view selector, std::size_t argumentIndex,
                                                 bool ofReply) const {
    const MethodDescription* m = method(selector);
    if (!m) return nullptr;
    const std::vector<AllowedClasses>* positions =
        ofReply ? (m->replyArguments ? &*m->replyArguments : nullptr) : &m->arguments;
    if (!positions || argumentIndex >= positions->size()) return nullptr;
    return &(*positions)[argumentIndex];
}

}  // namespace orvane::platform::wallpaperkit
