/*
 * Checks the extension's log on real files in a temporary folder: the format of a line, rotation
 * at a size limit, fallback when the log's path is unusable, the verbose switch and concurrent
 * writers. Tests write through ExtensionLog and then read the files back, either raw or with the
 * timestamps stripped. To reach the rotation limit without writing a mebibyte of messages, several
 * of them pad the live file directly between two writes.
 */
#include "AurivexExtension/Logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/extension_library/LogMessages.h"
#include "tests/fixtures/TemporaryFolder.h"
#include "tests/fixtures/TextFiles.h"

namespace orvane::ext {
namespace {

namespace fs = std::filesystem;
using test::readLines;
using test::readText;
using test::TemporaryFolder;
using test::writeText;

// Matches a prefix such as "[2024-01-02T03:04:05.678Z] ", with milliseconds and a closing Z. The
// single space at the end belongs to the prefix, so further spaces belong to the message.
const std::regex kTimestampPrefix(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] )");

// Grows the file to exactly `size` bytes behind the log's back.
void padTo(const fs::path& file, std::uintmax_t size) {
    const auto current = fs::file_size(file);
    // Guards the unsigned subtraction below: with a file already larger than size, it would wrap
    // to a huge length. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_LE(current, size);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << std::string(size - current, 'x');
    // Closing flushes the buffered bytes; before that, file_size could report too little.
    out.close();
    ASSERT_EQ(fs::file_size(file), size);
}

TEST(ExtensionLog, FirstLineCreatesTheFolderAndHoldsExactlyTheMessage) {
    struct Case {
        std::string message;
    };
    const Case cases[] = {
        {"[VideoLibrary] Scanned: 3 video(s)"},
        {""},
        {"  [Renderer] #2 Deep-paused \xE2\x80\x94 freed asset readers"},
        {"first\nsecond"},  // the log does not look inside messages
    };
    for (const auto& c : cases) {
        TemporaryFolder home;
        const fs::path documents = home.path() / "Data" / "Documents";
        ExtensionLog log(documents);
        // Checked before the first write: constructing the log is enough to create both missing
        // folder levels.
        EXPECT_TRUE(fs::is_directory(documents));
        log.write(c.message);

        // Kept in a named string because the match results hold iterators into it.
        // match_continuous then ties the match to the first character, so nothing may precede the
        // timestamp.
        const std::string text = readText(documents / "extension.log");
        std::smatch prefix;
        ASSERT_TRUE(std::regex_search(text, prefix, kTimestampPrefix, std::regex_constants::match_continuous))
            << text;
        // Comparing the whole remainder shows that exactly one newline is added and that
        // "first\nsecond" gets one timestamp, not one per line.
        EXPECT_EQ(text.substr(prefix.length()), c.message + "\n");
    }
}

TEST(ExtensionLog, RotatesOnlyFromExactlyOneMebibyte) {
    struct Case {
        std::uintmax_t sizeBeforeLine;
        bool rotated;
    };
    // The size is compared before the new line is added. One byte below the limit the line still
    // goes into the old file, which then grows past the limit; at the limit or above, the file is
    // rotated first.
    const Case cases[] = {
        {ExtensionLog::kRotationSize - 1, false},
        {ExtensionLog::kRotationSize, true},
        {ExtensionLog::kRotationSize + 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeBeforeLine);
        TemporaryFolder home;
        ExtensionLog log(home.path());
        log.write("opens the handle");
        padTo(log.logURL(), c.sizeBeforeLine);
        log.write("next");

        if (c.rotated) {
            EXPECT_EQ(fs::file_size(log.rotatedURL(1)), c.sizeBeforeLine);
            ASSERT_EQ(testing::logMessages(log.logURL()), std::vector<std::string>{"next"});
        } else {
            EXPECT_FALSE(fs::exists(log.rotatedURL(1)));
            const auto lines = readLines(log.logURL());
            EXPECT_GT(fs::file_size(log.logURL()), ExtensionLog::kRotationSize);
            // The padding has no newline, so the new entry continues the line of x characters;
            // hence only its ending is compared.
            EXPECT_TRUE(lines.back().ends_with("] next"));
        }
    }
}

TEST(ExtensionLog, RotationShiftsGenerationsAndClearsLeftovers) {
    TemporaryFolder home;
    ExtensionLog log(home.path());
    EXPECT_EQ(log.rotatedURL(2), home.path() / "extension.2.log");
    writeText(log.rotatedURL(1), "generation one\n");
    writeText(log.rotatedURL(2), "generation two\n");
    // Numbers beyond the two generations kept: a rotation removes 3 to 5, while 6 lies outside the
    // range it clears and stays.
    for (int n : {3, 4, 5, 6}) writeText(log.rotatedURL(n), "old\n");

    log.write("live");
    padTo(log.logURL(), ExtensionLog::kRotationSize);
    // Taken before the rotation because the text holds a timestamp and could not be rebuilt for
    // comparison.
    const std::string liveBefore = readText(log.logURL());
    // Triggers the shift: generation one replaces generation two, the live file becomes generation
    // one, and this message starts a new live file.
    log.write("after rotation");
    // Shows that the log goes on in the new file; a handle kept from before the rename would add
    // this line to generation one.
    log.write("still the fresh handle");

    EXPECT_EQ(readText(log.rotatedURL(2)), "generation one\n");
    EXPECT_EQ(readText(log.rotatedURL(1)), liveBefore);
    EXPECT_EQ(testing::logMessages(log.logURL()),
              (std::vector<std::string>{"after rotation", "still the fresh handle"}));
    for (int n : {3, 4, 5}) EXPECT_FALSE(fs::exists(log.rotatedURL(n))) << n;
    EXPECT_TRUE(fs::exists(log.rotatedURL(6)));
}

TEST(ExtensionLog, UnopenableLogFallsBackToReplacingTheFile) {
    TemporaryFolder home;
    ExtensionLog log(home.path());
    // A dangling link into a missing folder: the log cannot be opened or created through it,
    // but the atomic replacement puts a plain file in its place.
    fs::create_symlink(home.path() / "missing" / "target.log", log.logURL());
    log.write("only line");
    EXPECT_FALSE(fs::is_symlink(log.logURL()));
    EXPECT_EQ(testing::logMessages(log.logURL()), std::vector<std::string>{"only line"});
}

TEST(ExtensionLog, ALinkAtTheLogsPlaceIsReplacedNotWrittenThrough) {
    TemporaryFolder home;
    ExtensionLog log(home.path());
    writeText(home.path() / "elsewhere.txt", "keep me");
    // Unlike a dangling link, this one leads to a file that exists and could be opened, so
    // appending through it would succeed and alter elsewhere.txt.
    fs::create_symlink(home.path() / "elsewhere.txt", log.logURL());
    log.write("first line");
    // Goes into the plain file that replaced the link, which must be appended to and not replaced
    // again, or the first line would be lost.
    log.write("second line");
    EXPECT_EQ(test::readText(home.path() / "elsewhere.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(log.logURL()));
    EXPECT_EQ(testing::logMessages(log.logURL()), (std::vector<std::string>{"first line", "second line"}));
}

TEST(ExtensionLog, NoFolderAtAllIsSwallowed) {
    TemporaryFolder home;
    writeText(home.path() / "file", "not a folder");
    // The parent is a regular file, so the folder cannot be created. Neither the constructor nor a
    // write may throw because of it.
    ExtensionLog log(home.path() / "file" / "Documents");
    log.write("goes nowhere");
    log.write("nor does this");
    EXPECT_FALSE(fs::exists(log.logURL()));
}

TEST(ExtensionLog, VerboseSwitchIsReadOnceAndGuardsBuildingTheMessage) {
    struct Case {
        bool markerAtFirstUse;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.markerAtFirstUse);
        TemporaryFolder home;
        const fs::path marker = home.path() / "VERBOSE_LOG";
        if (c.markerAtFirstUse) writeText(marker, "");
        ExtensionLog log(home.path());

        int built = 0;
        const auto build = [&] {
            ++built;
            return std::string("[Test] verbose");
        };
        // The flip comes after both construction and this first call, so the test holds whichever
        // of them reads the marker.
        log.writeVerbose(build);
        // Flipping the marker has no effect on this process.
        if (c.markerAtFirstUse) {
            fs::remove(marker);
        } else {
            writeText(marker, "");
        }
        log.writeVerbose(build);

        EXPECT_EQ(log.verboseEnabled(), c.markerAtFirstUse);
        // With the switch off the callback is never called, so a costly message costs nothing;
        // with it on, each of the two calls builds one.
        EXPECT_EQ(built, c.markerAtFirstUse ? 2 : 0);
        const std::vector<std::string> expected =
            c.markerAtFirstUse ? std::vector<std::string>{"[Test] verbose", "[Test] verbose"}
                               : std::vector<std::string>{};
        EXPECT_EQ(testing::logMessages(log.logURL()), expected);
        // The setting is remembered per log object: a new one looks at the flipped marker and gets
        // the opposite answer.
        EXPECT_EQ(ExtensionLog(home.path()).verboseEnabled(), !c.markerAtFirstUse);
    }
}

TEST(ExtensionLog, ConcurrentWritersProduceWholeLinesAcrossARotation) {
    TemporaryFolder home;
    ExtensionLog log(home.path());
    constexpr int kThreads = 16;
    constexpr int kLinesPerThread = 400;
    // 16 x 400 = 6400 lines of at most 214 bytes give less than 1.4 million bytes: above the limit
    // of 1,048,576 and well below twice that. Changing the counts or the padding can change the
    // number of rotations expected below.
    const std::string padding(160, '.');  // ~200-byte lines: about 1.3 MiB in all, one rotation

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                log.write("[Test] thread=" + std::to_string(t) + " line=" + std::to_string(i) + " " + padding);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // A second generation would mean that the file was rotated twice, for instance by two threads
    // that both saw it full.
    EXPECT_FALSE(fs::exists(log.rotatedURL(2)));
    ASSERT_GE(fs::file_size(log.rotatedURL(1)), ExtensionLog::kRotationSize);
    // Has to match an entire line, so text from two writers mixed together, or a line cut short,
    // fails.
    const std::regex wholeLine(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] \[Test\] thread=(\d+) line=(\d+) \.{160})");
    std::set<std::pair<int, int>> seen;
    for (const fs::path& file : {log.rotatedURL(1), log.logURL()}) {
        const std::string text = readText(file);
        ASSERT_EQ(text.back(), '\n');
        for (const std::string& line : readLines(file)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, wholeLine)) << line;
            // emplace reports false for a pair already seen, which catches a line written twice;
            // the final count of 6400 then shows that none was lost between the two files.
            EXPECT_TRUE(seen.emplace(std::stoi(match[1]), std::stoi(match[2])).second) << line;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
}

}  // namespace
}  // namespace orvane::ext
