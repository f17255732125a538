#pragma once
// UUIDs: canonical 8-4-4-4-12 text, upper-case output, random ones from the system's CSPRNG.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts hexadecimal digits of either case in groups 8-4-4-4-12 separated by hyphens.
    static std::optional<Uuid> parse(std::string_view text);
    static bool isValidText(std::string_view text) { return parse(text).has_value(); }
    // A version-4 random UUID from getrandom(2).
    static Uuid random();

    const Bytes& bytes() const { return bytes_; }
    std::string upperText() const;
    std::string lowerText() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace orvane
