/*
 * Builds labelled trees of reflected values for the messages to the extension, and picks single
 * values out of its replies. Each builder wraps its properties in an object of a fixed class name,
 * and those that carry a choice share choiceStructure(), so a choice has the same shape in each of
 * them. The two readers at the end check the class name first and then search the properties by
 * label. Class names and labels are the contract with the other side, so a changed spelling makes
 * a value impossible to find there.
 */
#include "platform/wallpaperkit/HostObjects.h"

namespace orvane::platform::wallpaperkit::host {

namespace {

// The id joins both names with a slash: provider "a" and identifier "b" give "a/b". The descriptor
// repeats them separately, so a reader need not split the id.
ReflectedValue choiceStructure(const ChoiceIdentity& choice) {
    return ReflectedValue::structure(
        "ChoiceID",
        {property("id", ReflectedValue::string(choice.provider + "/" + choice.identifier)),
         property("descriptor",
                  ReflectedValue::structure("ChoiceIDDescriptor",
                                            {property("provider", ReflectedValue::string(choice.provider)),
                                             property("identifier", ReflectedValue::string(choice.identifier)),
                                             property("files", ReflectedValue::urlList(choice.files)),
                                             property("configuration", ReflectedValue::data(choice.configuration))}))});
}

}  // namespace

// The configuration has one byte per byte of the identifier, with no terminator: "abc" gives three
// bytes.
ChoiceIdentity extensionChoice(const std::string& provider, const std::string& identifier, std::vector<Url> files) {
    return ChoiceIdentity{provider, identifier, std::move(files), plist::Data(identifier.begin(), identifier.end())};
}

ReflectedValue wallpaperID(const Uuid& surface) {
    return ReflectedValue::object("WallpaperIDXPC", {property("id", ReflectedValue::uuid(surface))});
}

ReflectedValue choiceID(const ChoiceIdentity& choice) {
    return ReflectedValue::object("WallpaperChoiceIDXPC", {property("choice", choiceStructure(choice))});
}

ReflectedValue creationRequest(const ChoiceIdentity& choice, const Destination& destination, bool isPreview,
                               std::optional<Url> cacheDirectory) {
    ReflectedProperties destinationProperties = {
        property("size", ReflectedValue::size(destination.size.width, destination.size.height)),
        property("scaleFactor", ReflectedValue::real(destination.scaleFactor)),
    };
    // Without a display id the property is left out altogether rather than sent as an empty value,
    // so a reader has to cope with the missing label. The cache directory below is treated the
    // same way.
    if (destination.directDisplayID)
        destinationProperties.push_back(
            property("directDisplayID", ReflectedValue::uint32(*destination.directDisplayID)));
    ReflectedProperties properties = {
        property("choice", choiceStructure(choice)),
        property("destination", ReflectedValue::structure("Destination", std::move(destinationProperties))),
        property("isPreview", ReflectedValue::boolean(isPreview)),
    };
    if (cacheDirectory) properties.push_back(property("cacheDirectory", ReflectedValue::url(*cacheDirectory)));
    return ReflectedValue::object("WallpaperCreationRequestXPC", std::move(properties));
}

// Both strings become the names of enum cases as they come; no list of known modes or states is
// consulted here.
ReflectedValue updateRequest(const std::string& presentationMode, const std::string& activityState) {
    return ReflectedValue::object(
        "WallpaperUpdateRequestXPC",
        {property("presentationMode", ReflectedValue::enumCase("PresentationMode", presentationMode)),
         property("activityState", ReflectedValue::enumCase("ActivityState", activityState))});
}

ReflectedValue choiceIDs(const std::vector<ChoiceIdentity>& choices) {
    ReflectedProperties properties;
    // Each property carries the same label, so a reader must walk them in order; a look-up by
    // label would stop at one choice. An empty vector gives an object without properties.
    for (const auto& choice : choices) properties.push_back(property("choice", choiceStructure(choice)));
    return ReflectedValue::object("WallpaperChoiceIDsXPC", std::move(properties));
}

// Differs from choiceID() only in the class name; the content is the same.
ReflectedValue choiceRequest(const ChoiceIdentity& choice) {
    return ReflectedValue::object("WallpaperExtensionChoiceRequestXPC", {property("choice", choiceStructure(choice))});
}

// Order and duplicates are kept, although the class name speaks of a set.
ReflectedValue contentTypeSet(const std::vector<std::string>& contentTypes) {
    std::vector<ReflectedValue> types;
    for (const auto& type : contentTypes) types.push_back(ReflectedValue::string(type));
    return ReflectedValue::object("WallpaperContentTypeSetXPC",
                                  {property("types", ReflectedValue::list(std::move(types)))});
}

ReflectedValue auditTokenObject(const AuditToken& token) {
    return ReflectedValue::object("AuditTokenXPC",
                                  {property("token", ReflectedValue::data(plist::Data(token.begin(), token.end())))});
}

std::optional<std::uint32_t> remoteContextId(const ReflectedValue& reply) {
    const ObjectValue* object = reply.asObject();
    if (!object || object->className != "WallpaperRemoteContextXPC") return std::nullopt;
    for (const auto& p : object->properties) {
        // A "box" that holds another type does not end the search; the loop goes on to later
        // properties. An id of 0 is returned like any other number.
        if (p.label == "box" && p.value.asUInt32()) return *p.value.asUInt32();
    }
    return std::nullopt;
}

// Works like remoteContextId(): a reply that is no object, has another class or has no descriptor
// under "surface" gives nullptr.
std::shared_ptr<const FileDescriptor> snapshotSurface(const ReflectedValue& reply) {
    const ObjectValue* object = reply.asObject();
    if (!object || object->className != "WallpaperSnapshotXPC") return nullptr;
    for (const auto& p : object->properties) {
        if (p.label == "surface" && p.value.asDescriptor()) return p.value.asDescriptor()->descriptor;
    }
    return nullptr;
}

}  // namespace orvane::platform::wallpaperkit::host
