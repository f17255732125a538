#include "platform/graphics/Image.h"
#include "platform/graphics/PixelMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace orvane::platform::graphics {
namespace {

// A tag no other picture of the program holds, written at the start of the pixels and 4 MB on.
struct Mark {
    static constexpr std::size_t kFar = 4'000'000;
    std::uint64_t value;
    void write(Image& image) const {
        std::memcpy(image.pixels(), &value, sizeof value);
        std::memcpy(image.pixels() + kFar, &value, sizeof value);
    }
    bool on(const Image& image) const {
        std::uint64_t first = 0, far = 0;
        std::memcpy(&first, image.pixels(), sizeof first);
        std::memcpy(&far, image.pixels() + kFar, sizeof far);
        return first == value && far == value;
    }
};

std::vector<Mark> freshMarks(std::size_t count) {
    std::mt19937_64 random(std::random_device{}());
    std::vector<Mark> marks;
    for (std::size_t i = 0; i < count; ++i) marks.push_back({random() | 1});
    return marks;
}

// A picture of the given size that carries the mark, made and given back at once.
void giveBackMarked(const Mark& mark, PixelSize size) {
    Image picture = Image::uninitialized(size);
    mark.write(picture);
}

TEST(PixelMemory, ALargePictureGivenBackLendsItsPagesToTheNextOfItsLength) {
    const auto marks = freshMarks(1);
    giveBackMarked(marks[0], {1920, 1080});
    // 1920 x 1088 rounds to the same run of whole 2 MiB pages as 1920 x 1080.
    const Image second = Image::uninitialized({1920, 1088});
    EXPECT_TRUE(marks[0].on(second)) << "the run given back was not lent out again";
}

TEST(PixelMemory, ZeroedPagesAreNeverAKeptRun) {
    const auto marks = freshMarks(1);
    giveBackMarked(marks[0], {1920, 1080});
    const std::size_t bytes = std::size_t{1920} * 1080 * 4;
    auto* zeroed = static_cast<std::uint8_t*>(PixelMemory::mapLargeZeroed(bytes));
    ASSERT_NE(zeroed, nullptr);
    std::uint64_t head = 1, far = 1;
    std::memcpy(&head, zeroed, sizeof head);
    std::memcpy(&far, zeroed + Mark::kFar, sizeof far);
    EXPECT_EQ(head, 0u);
    EXPECT_EQ(far, 0u);
    PixelMemory::unmapLarge(zeroed, bytes);
}

TEST(PixelMemory, AFewRunsAreKeptAndTheOldestGoFirst) {
    const PixelSize size{2000, 1000};  // 8 MB, 4 runs of it within the bound
    const auto marks = freshMarks(5);
    std::vector<Image> pictures;
    for (const Mark& mark : marks) {
        pictures.push_back(Image::uninitialized(size));
        mark.write(pictures.back());
    }
    for (Image& picture : pictures) picture = Image();  // given back in order: marks[0] first
    std::vector<Image> again;
    for (std::size_t i = 0; i < marks.size(); ++i) again.push_back(Image::uninitialized(size));
    std::size_t kept = 0;
    for (const Image& picture : again) {
        EXPECT_FALSE(marks[0].on(picture)) << "the oldest run was kept beyond the bound";
        for (const Mark& mark : marks) kept += mark.on(picture) ? 1 : 0;
    }
    EXPECT_EQ(kept, 4u);
}

TEST(PixelMemory, ARunBeyondTheBoundGoesBackToTheSystem) {
    const auto marks = freshMarks(1);
    const PixelSize size{4096, 4096};  // 64 MiB
    giveBackMarked(marks[0], size);
    const Image second = Image::uninitialized(size);
    EXPECT_FALSE(marks[0].on(second));
}

}  // namespace
}  // namespace orvane::platform::graphics
