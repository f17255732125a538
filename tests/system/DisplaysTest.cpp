/*
 * Feeds lists of displays to the JSON parser and checks the decoded fields or the refusal, then
 * repeats the trip from a file that ORVANE_DISPLAYS names. The parse tests need nothing but
 * strings. The online tests set the variable before they call Displays::online(), and with the
 * variable unset they expect one built-in display. The environment belongs to the whole process,
 * so each change to it is held by a scoped object.
 */
#include "platform/system/Displays.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/AtomicFile.h"
#include "common/FileUrl.h"
#include "tests/fixtures/ScopedEnvironment.h"
#include "tests/fixtures/TemporaryFolder.h"

namespace orvane::platform::system {
namespace {

using orvane::test::ScopedEnvironment;
using orvane::test::TemporaryFolder;

// The first entry sets each field, the second leaves out the optional ones, and the last two try
// file URLs. The numbers run 2, 1, 3, 4, so a parser that sorted by number would fail here.
TEST(Displays, ReadsEveryFieldInTheFilesOrder) {
    auto displays = Displays::parse(R"({"displays": [
        {"number": 2, "uuid": "37d8832a-2d66-02ca-b9f7-8f30a301b230", "width": 1512, "height": 982,
         "scale": 2.0, "refreshRate": 120, "name": "Built-in Display", "desktopPicture": "/home/u/Pictures/beach.jpg"},
        {"number": 1, "uuid": "0B8C6E0A-5E0D-4F7E-8E5B-2B4B2C2D9A11", "width": 2560.5, "height": 1440},
        {"number": 3, "uuid": "1C8C6E0A-5E0D-4F7E-8E5B-2B4B2C2D9A11", "width": 800, "height": 600,
         "desktopPicture": "file:///home/u/My%20Pictures/sea.png", "extra": true},
        {"number": 4, "uuid": "2C8C6E0A-5E0D-4F7E-8E5B-2B4B2C2D9A11", "width": 800, "height": 600,
         "desktopPicture": "file://localhost/srv/a.jpg"}]})");
    ASSERT_TRUE(displays.ok()) << displays.error().message;
    ASSERT_EQ(displays->size(), 4u);
    const auto& first = (*displays)[0];
    // The input spells this uuid in lower case and the result is upper case, so parsing brings
    // uuids to one spelling and they can be compared as plain strings.
    EXPECT_EQ(first, (Display{.number = 2,
                              .uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230",
                              .width = 1512,
                              .height = 982,
                              .scale = 2.0,
                              .refreshRate = 120,
                              .name = "Built-in Display",
                              .desktopPicture = std::filesystem::path("/home/u/Pictures/beach.jpg")}));
    const auto& second = (*displays)[1];
    EXPECT_EQ(second.number, 1u);
    EXPECT_EQ(second.width, 2560.5);
    // Left out of the input, so this and the next three checks pin the defaults: scale 1, refresh
    // rate 60, a name built from the display's number, and no picture.
    EXPECT_EQ(second.scale, 1.0);
    EXPECT_EQ(second.refreshRate, 60.0);
    EXPECT_EQ(second.name, "Display 1");
    EXPECT_EQ(second.desktopPicture, std::nullopt);
    // The %20 comes back as a space, and the unknown member "extra" in the same entry does no
    // harm.
    EXPECT_EQ((*displays)[2].desktopPicture, std::filesystem::path("/home/u/My Pictures/sea.png"));
    EXPECT_EQ((*displays)[3].desktopPicture, std::filesystem::path("/srv/a.jpg"));
}

// The demo and the host tool write the picture as a file URL; whatever that URL escapes comes back as it was.
TEST(Displays, ReadsTheDesktopPictureURLAsTheSystemWritesIt) {
    // The first two URLs are made by fileURLString, so they test a round trip: an unescaped # or ?
    // would end the path early. The third shows that the scheme is matched without regard to case.
    const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
        {orvane::fileURLString("/home/u/Pictures/a b#1?.jpg"), "/home/u/Pictures/a b#1?.jpg"},
        {orvane::fileURLString("/home/u/Bilder/Strand \u00e4.png"), "/home/u/Bilder/Strand \u00e4.png"},
        {"FILE:///srv/upper.jpg", "/srv/upper.jpg"},
    };
    for (const auto& [url, path] : cases) {
        auto displays = Displays::parse(R"({"displays": [{"number": 1, "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230",
            "width": 10, "height": 10, "desktopPicture": ")" + url + R"("}]})");
        ASSERT_TRUE(displays.ok()) << url << ": " << displays.error().message;
        EXPECT_EQ(displays->front().desktopPicture, path) << url;
    }
}

TEST(Displays, AnEmptyListIsNoDisplays) {
    auto displays = Displays::parse(R"({"displays": []})");
    ASSERT_TRUE(displays.ok());
    EXPECT_TRUE(displays->empty());
}

TEST(Displays, RefusesMalformedFiles) {
    // The valid remainder of an entry, without a number. A case built on it fails because of the
    // member put in front of it, or, when nothing is put there, because the number is missing.
    const char* ok = R"("uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "width": 10, "height": 10)";
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        R"({"screens": []})",
        R"({"displays": {}})",
        R"({"displays": [1]})",
        std::string(R"({"displays": [{)") + ok + "}]}",
        std::string(R"({"displays": [{"number": 0, )") + ok + "}]}",
        std::string(R"({"displays": [{"number": -1, )") + ok + "}]}",
        std::string(R"({"displays": [{"number": 1.5, )") + ok + "}]}",
        std::string(R"({"displays": [{"number": "1", )") + ok + "}]}",
        std::string(R"({"displays": [{"number": 4294967296, )") + ok + "}]}",
        R"({"displays": [{"number": 1, "uuid": "nope", "width": 10, "height": 10}]})",
        R"({"displays": [{"number": 1, "width": 10, "height": 10}]})",
        R"({"displays": [{"number": 1, "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "height": 10}]})",
        R"({"displays": [{"number": 1, "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "width": 0, "height": 10}]})",
        std::string(R"({"displays": [{"number": 1, "scale": 0, )") + ok + "}]}",
        std::string(R"({"displays": [{"number": 1, "name": 5, )") + ok + "}]}",
        std::string(R"({"displays": [{"number": 1, "desktopPicture": 5, )") + ok + "}]}",
        std::string(R"({"displays": [{"number": 1, "desktopPicture": "https://x/y.jpg", )") + ok + "}]}",
        std::string(R"({"displays": [{"number": 1, "desktopPicture": "file://host/y.jpg", )") + ok + "}]}",
        std::string(R"({"displays": [{"number": 1, "desktopPicture": "file:///a%2", )") + ok + "}]}",
        std::string(R"({"displays": [{"number": 1, )") + ok + R"(}, {"number": 1, "uuid": "0B8C6E0A-5E0D-4F7E-8E5B-2B4B2C2D9A11", "width": 1, "height": 1}]})",
        std::string(R"({"displays": [{"number": 1, )") + ok + R"(}, {"number": 2, )" + ok + "}]}",
    };
    for (const auto& text : cases) {
        auto displays = Displays::parse(text);
        EXPECT_FALSE(displays.ok()) << text;
    }
}

TEST(Displays, OnlineDisplaysComeFromTheFileNamedByTheEnvironment) {
    TemporaryFolder folder;
    const auto file = folder.path() / "displays.json";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view(R"({"displays": [{"number": 7, "uuid":
        "37D8832A-2D66-02CA-B9F7-8F30A301B230", "width": 100, "height": 50}]})")).ok());
    ScopedEnvironment setting("ORVANE_DISPLAYS", file.c_str());
    auto displays = Displays::online();
    ASSERT_TRUE(displays.ok()) << displays.error().message;
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ((*displays)[0].number, 7u);
}

TEST(Displays, AMissingOrMalformedFileIsAnErrorNamingIt) {
    TemporaryFolder folder;
    const auto missing = folder.path() / "missing.json";
    const auto broken = folder.path() / "broken.json";
    // The text stops after the opening bracket, so this file can be read but not parsed, while the
    // other cannot be read at all.
    ASSERT_TRUE(writeFileAtomically(broken, std::string_view(R"({"displays": [)")).ok());
    for (const auto& file : {missing, broken}) {
        ScopedEnvironment setting("ORVANE_DISPLAYS", file.c_str());
        auto displays = Displays::online();
        ASSERT_FALSE(displays.ok()) << file;
        // Looks for the file's name alone, which leaves the rest of the message's wording free.
        EXPECT_NE(displays.error().message.find(file.filename().string()), std::string::npos)
            << displays.error().message;
    }
}

TEST(Displays, WithoutAFileThereIsOneStableVirtualDisplay) {
    ScopedEnvironment setting("ORVANE_DISPLAYS", nullptr);
    auto first = Displays::online();
    auto second = Displays::online();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(first->size(), 1u);
    // The comparison includes the uuid, so an identifier made up afresh at each call would fail
    // here.
    EXPECT_EQ(*first, *second);
    const auto& display = (*first)[0];
    EXPECT_EQ(display.number, 1u);
    EXPECT_EQ(display.width, 1920);
    EXPECT_EQ(display.height, 1080);
    // The usual text form of a uuid: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(display.uuid.size(), 36u);
}

}  // namespace
}  // namespace orvane::platform::system
