/*
 * Turns the request's JSON list into numbers that can be compared and searched, refusing the whole
 * list when one element is bad, so that no partial selection comes out.
 */
#include "host/store/WallpaperDisplaySelection.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/runtime/HostError.h"

namespace orvane::host::WallpaperDisplaySelection {

namespace {

constexpr double kLargestDisplayNumber = 4294967295.0;

std::optional<std::uint32_t> displayNumber(const json::Json& element) {
    // A boolean is not a number here, whatever a lenient reader would make of it.
    if (!element.is_number()) return std::nullopt;
    const double real = element.get<double>();
    // Negated so that NaN, which fails every comparison, is refused too; the bound also keeps the
    // cast below defined.
    if (!(real >= 1 && real <= kLargestDisplayNumber)) return std::nullopt;
    const auto number = static_cast<std::uint32_t>(real);
    // The cast drops a fraction: 2.5 becomes 2, differs and is refused, while 2.0 passes.
    if (static_cast<double>(number) != real) return std::nullopt;
    return number;
}

}  // namespace

Result<std::optional<Selection>> parse(const json::Json* value) {
    if (!value || value->is_null()) return std::optional<Selection>{};
    const auto invalid = [] { return HostError::failure("请选择有效的目标显示器"); };
    if (!value->is_array() || value->empty()) return invalid();
    Selection numbers;
    numbers.reserve(value->size());
    for (const auto& element : *value) {
        const auto number = displayNumber(element);
        if (!number) return invalid();
        numbers.push_back(*number);
    }
    // unique drops only neighbours, so sorting comes first: [3, 1, 3] gives [1, 3].
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return std::optional<Selection>{std::move(numbers)};
}

}  // namespace orvane::host::WallpaperDisplaySelection
