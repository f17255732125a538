#pragma once
// The request of "apply": one JSON object passed as the command's second argument.
//   {"videoPath": string, "id": string, "name": string, "displayIds": null | [number]}
// Other keys are ignored.

#include <optional>
#include <string>
#include <string_view>

#include "common/Result.h"
#include "host/store/WallpaperDisplaySelection.h"

namespace orvane::host {

struct ApplyRequest {
    std::string videoPath;
    std::string id;
    std::string name;
    // Nothing means every display and every scope of the store.
    std::optional<WallpaperDisplaySelection::Selection> selection;

    // `argument` is nothing when the command line has no request. A text that is not JSON
    // fails with the parser's description; a missing request, anything but an object, or a
    // missing or mistyped "videoPath", "id" or "name" fails with "动态锁屏请求无效"; the
    // display list fails as WallpaperDisplaySelection::parse does.
    static Result<ApplyRequest> parse(std::optional<std::string_view> argument);
};

}  // namespace orvane::host
