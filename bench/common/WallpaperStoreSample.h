#pragma once
// A realistic wallpaper store for benchmarks: the shared and default entries, one entry per
// display, and per space a default entry and one entry per display, each with desktop and
// idle surfaces that hold a choice (provider, configuration data, file URL), encoded option
// values and the last-set and last-use dates. The default shape (8 displays, 200 spaces)
// gives a binary list of about 2.5 MB and 50,000 objects, the size of a store that has been
// in use for years on a desk with many screens.

#include <cstdint>
#include <vector>

#include "common/PlistValue.h"

namespace orvane::bench {

struct WallpaperStoreShape {
    int displays = 8;
    int spaces = 200;
    std::uint32_t seed = 1;
};

plist::Value makeWallpaperStore(const WallpaperStoreShape& shape = {});

// The store written with our binary writer.
std::vector<std::uint8_t> makeWallpaperStoreBytes(const WallpaperStoreShape& shape = {});

}  // namespace orvane::bench
