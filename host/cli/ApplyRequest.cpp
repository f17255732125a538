/*
 * Builds a typed request through a chain of checks and returns at the first failure, so the caller
 * gets either a complete request or one error.
 */
#include "host/cli/ApplyRequest.h"

#include <nlohmann/json.hpp>

#include "common/Json.h"
#include "host/runtime/HostError.h"

namespace orvane::host {

Result<ApplyRequest> ApplyRequest::parse(std::optional<std::string_view> argument) {
    const auto invalid = [] { return HostError::failure("动态锁屏请求无效"); };
    if (!argument) return invalid();
    auto parsed = json::parse(*argument);
    if (!parsed) return parsed.error();
    const json::Json& object = *parsed;
    // Valid JSON of another shape, such as [1], stops here, before any member is looked up.
    if (!object.is_object()) return invalid();
    auto videoPath = json::stringMember(object, "videoPath");
    auto id = json::stringMember(object, "id");
    auto name = json::stringMember(object, "name");
    if (!videoPath || !id || !name) return invalid();
    auto selection = WallpaperDisplaySelection::parse(json::member(object, "displayIds"));
    if (!selection) return selection.error();
    return ApplyRequest{std::move(*videoPath), std::move(*id), std::move(*name), std::move(selection).value()};
}

}  // namespace orvane::host
