#include "platform/graphics/PixelSize.h"

#include <gtest/gtest.h>

namespace orvane::platform::graphics {
namespace {

TEST(PixelSize, FitsWithinABoundKeepingAspectAndNeverEnlarging) {
    struct Case {
        PixelSize source, bound, expected;
    };
    const Case cases[] = {
        {{200, 100}, {50, 50}, {50, 25}},
        {{100, 200}, {50, 50}, {25, 50}},
        {{200, 100}, {1000, 1000}, {200, 100}},  // never enlarged
        {{200, 100}, {200, 100}, {200, 100}},
        {{1920, 1080}, {1280, 0}, {1280, 720}},   // a zero side is free
        {{1920, 1080}, {0, 540}, {960, 540}},
        {{1920, 1080}, {}, {1920, 1080}},         // no bound: full size
        {{3000, 2}, {100, 100}, {100, 1}},        // rounding never reaches zero
        {{1001, 1000}, {500, 500}, {500, 500}},   // rounding never breaks the bound
        {{0, 100}, {50, 50}, {0, 0}},
    };
    for (const auto& c : cases) {
        const PixelSize fitted = c.source.fittedWithin(c.bound);
        EXPECT_EQ(fitted, c.expected) << c.source.width << "x" << c.source.height << " in " << c.bound.width << "x"
                                      << c.bound.height << " gave " << fitted.width << "x" << fitted.height;
    }
}

}  // namespace
}  // namespace orvane::platform::graphics
