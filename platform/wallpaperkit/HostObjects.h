#pragma once
// The wallpaper host's objects as it sends them, and the reading of the objects it gets back.
// The shapes are the host's: the extension reads them only by reflection, by label, and
// from their text descriptions, so these builders are what the stand-in agent sends and
// what tests drive the extension with.
//
// - WallpaperIDXPC(id: <surface UUID>)
// - WallpaperCreationRequestXPC(choice: ChoiceID(...), destination: Destination(size:,
//   scaleFactor:, directDisplayID:), isPreview:, cacheDirectory:): the choice comes first,
//   its `descriptor` holds `configuration` (the choice's bytes) and `files`
// - WallpaperUpdateRequestXPC(presentationMode: .<mode>, activityState: .<activity>)
// - WallpaperChoiceIDXPC(choice: ChoiceID(id:, descriptor: ChoiceIDDescriptor(provider:,
//   identifier: "<id>", files:, configuration:))), whose description names the identifier
// - WallpaperChoiceIDsXPC with one `choice` property per choice
// - WallpaperExtensionChoiceRequestXPC(choice: ChoiceID(...))

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/PlistValue.h"
#include "common/Uuid.h"
#include "platform/wallpaperkit/PeerIdentity.h"
#include "platform/wallpaperkit/ReflectedValue.h"

namespace orvane::platform::wallpaperkit::host {

struct ChoiceIdentity {
    std::string provider;
    std::string identifier;
    std::vector<Url> files;
    plist::Data configuration;
};

// A choice of the extension as the host stores it: the identifier, and its UTF-8 bytes as
// the configuration.
ChoiceIdentity extensionChoice(const std::string& provider, const std::string& identifier, std::vector<Url> files = {});

struct Destination {
    Size size{2560, 1440};
    double scaleFactor = 2.0;
    std::optional<std::uint32_t> directDisplayID;
};

ReflectedValue wallpaperID(const Uuid& surface);
ReflectedValue choiceID(const ChoiceIdentity& choice);
ReflectedValue creationRequest(const ChoiceIdentity& choice, const Destination& destination, bool isPreview,
                               std::optional<Url> cacheDirectory);
ReflectedValue updateRequest(const std::string& presentationMode, const std::string& activityState);
ReflectedValue choiceIDs(const std::vector<ChoiceIdentity>& choices);
ReflectedValue choiceRequest(const ChoiceIdentity& choice);
ReflectedValue contentTypeSet(const std::vector<std::string>& contentTypes);
ReflectedValue auditTokenObject(const AuditToken& token);

// The context id of a WallpaperRemoteContextXPC reply; nothing for anything else.
std::optional<std::uint32_t> remoteContextId(const ReflectedValue& reply);

// The surface descriptor a WallpaperSnapshotXPC reply carries (map it with
// RemoteSurface::adopt); nothing for anything else or a snapshot without a surface.
std::shared_ptr<const FileDescriptor> snapshotSurface(const ReflectedValue& reply);

}  // namespace orvane::platform::wallpaperkit::host
