#pragma once
// The online displays, in the system's order: from the displays file named by
// $ORVANE_DISPLAYS when it is set, else one virtual 1920x1080 display numbered 1 whose
// UUID never changes.
//
// The displays file:
//   {"displays": [{"number": 1, "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230",
//                  "width": 1512, "height": 982, "scale": 2.0, "name": "Built-in Display",
//                  "desktopPicture": "/home/u/Pictures/beach.jpg"}]}
// width and height are in points; "scale" (default 1), "refreshRate" (frames per second,
// default 60), "name" (default "Display <number>")
// and "desktopPicture" (a path or a file URL) may be left out. A file that cannot be read
// or does not have this form is an error, never an empty list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Result.h"

namespace orvane::platform::system {

struct Display {
    std::uint32_t number = 0;
    std::string uuid;  // canonical upper-case text
    double width = 0;  // points
    double height = 0;
    double scale = 1;
    double refreshRate = 60;  // frames per second a host shows
    std::string name;
    std::optional<std::filesystem::path> desktopPicture;

    friend bool operator==(const Display&, const Display&) = default;
};

class Displays {
public:
    static Result<std::vector<Display>> online();
    static Result<std::vector<Display>> readFile(const std::filesystem::path& file);
    static Result<std::vector<Display>> parse(std::string_view text);
    static Display virtualDisplay();
};

}  // namespace orvane::platform::system
