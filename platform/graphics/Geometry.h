#pragma once
// Layer geometry in points (real numbers): points, sizes and rectangles. Layer coordinates have
// their origin at the bottom left with y growing upwards; the compositor turns them into pixel
// rows top first.

namespace orvane::platform::graphics {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool empty() const { return !(size.width > 0) || !(size.height > 0); }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orvane::platform::graphics
