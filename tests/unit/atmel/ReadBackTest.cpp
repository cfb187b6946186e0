// The wire-free parts of the read-back: the reply text (echo removal, line
// splitting), the decoding of one display line, and the area the lines fill.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "atmel/ReadBack.h"
#include "support/Deliverable.h"
#include "support/FileLog.h"
#include "support/SettingsStore.h"
#include "tests/unit/atmel/AtmelTestBench.h"

namespace {

using atmeltest::CaseName;
using atmeltest::LogRecorder;

class LogBench {
  public:
    LogBench() : log("ATM", [](const std::string&) { return std::unique_ptr<SettingsStore>(); }) {
        log.SetObserver(&recorder);
    }
    ~LogBench() { log.SetObserver(nullptr); }
    LogBench(const LogBench&) = delete;
    LogBench& operator=(const LogBench&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& line : recorder.lines) {
            texts.push_back(line.text);
        }
        return texts;
    }

    LogRecorder recorder;
    CFileLog log;
};

std::string Nibble(char c) {
    char text[64];
    std::snprintf(text, sizeof text, "CDIZOvod::Ascii2Hex - Wrong Hex-Nibble %c (%02X)", c,
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    return text;
}

// --- display lines ----------------------------------------------------------

struct LineCase {
    const char* name;
    std::string text;     // held text from the line's start
    std::uint32_t first;  // first address asked for
    std::uint32_t address;
    bool inWindow;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> logged;  // Ascii2Hex lines, in order
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DisplayLineTest, DecodesAddressAndData) {
    const LineCase& c = GetParam();
    LogBench bench;
    const auto end = c.text.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    const DisplayLine line =
        ParseDisplayLine(c.text, static_cast<std::uint32_t>(end), c.first, kMarivel, bench.log);
    EXPECT_EQ(line.address, c.address);
    EXPECT_EQ(line.inWindow, c.inWindow);
    EXPECT_EQ(line.distance, c.address - c.first);
    EXPECT_EQ(std::vector<std::uint8_t>(line.bytes.begin(), line.bytes.begin() + line.count),
              c.bytes);
    EXPECT_EQ(bench.Texts(), c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DisplayLineTest,
    ::testing::Values(
        LineCase{"AddressSeparatorAndData",
                 "0080=0102A0FF\r\n",
                 0x80,
                 0x80,
                 true,
                 {0x01, 0x02, 0xA0, 0xFF},
                 {}},
        LineCase{"LowerCaseDigits", "00a0=ab\r\n", 0xA0, 0xA0, true, {0xAB}, {}},
        LineCase{"AnySeparator", "0010 7E\r\n", 0, 0x10, true, {0x7E}, {}},
        LineCase{"NoDataBytes", "0010=\r\n", 0, 0x10, true, {}, {}},
        LineCase{"AtMostSixteenBytes",
                 "0000=000102030405060708090A0B0C0D0E0F1011\r\n",
                 0,
                 0,
                 true,
                 {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                 {}},
        LineCase{"LargestDistance", "0089=55\r\n", 0, 0x89, true, {0x55}, {}},
        // Beyond the window the data are not even decoded: no log for the G.
        LineCase{"TooFarAbove", "008A=G5\r\n", 0, 0x8A, false, {}, {}},
        LineCase{"BelowTheFirstAddress", "007F=55\r\n", 0x80, 0x7F, false, {}, {}},
        // The data reach up to the line's end: the remaining lines stay held.
        LineCase{"StopsAtItsLineEnd", "0000=11\r\n0010=22\r\n", 0, 0, true, {0x11}, {}},
        LineCase{"StopsAtALoneCr", "0000=11\r22\r\n", 0, 0, true, {0x11}, {}},
        // An odd last digit pairs with the CR of the line end.
        LineCase{
            "OddDigitPairsWithTheCr", "0000=ABC\r\n", 0, 0, true, {0xAB, 0xC0}, {Nibble('\r')}},
        LineCase{"NonHexDigitsDecodeAsZero",
                 "0G00=1Z\r\n",
                 0,
                 0,
                 true,
                 {0x10},
                 {Nibble('G'), Nibble('Z')}},
        // A line shorter than its address takes the digits that follow it.
        LineCase{"ShortLineReadsOn",
                 "12\r\n0000=00\r\n",
                 0,
                 0x1200,
                 false,
                 {},
                 {Nibble('\r'), Nibble('\n')}}),
    CaseName{});

TEST(DisplayLine, DigitsPastTheHeldTextCountAsZero) {
    LogBench bench;
    const DisplayLine line = ParseDisplayLine("1\r\n", 1, 0, kMarivel, bench.log);
    EXPECT_EQ(line.address, 0x1000u);
    EXPECT_EQ(line.count, 0u);
    // The CR, the LF and the missing fourth digit are no hex digits.
    EXPECT_EQ(bench.recorder.lines.size(), 3u);
}

// --- the reply text ---------------------------------------------------------

void Append(ReadBackText& text, const std::string& bytes) {
    ASSERT_LE(bytes.size(), text.Room());
    std::memcpy(text.End(), bytes.data(), bytes.size());
    text.Appended(static_cast<std::uint32_t>(bytes.size()));
}

TEST(ReadBackText, DropsTheEchoOfTheFirstReadOnly) {
    ReadBackText text(5);
    Append(text, ":ECHO0000=11\r\n");
    EXPECT_EQ(text.Held(), "0000=11\r\n");

    ReadBackText shortEcho(20);
    Append(shortEcho, ":050000");
    EXPECT_TRUE(shortEcho.Empty());
    EXPECT_EQ(shortEcho.First(), '\0');
    Append(shortEcho, "0000=11\r\n");  // later reads keep everything
    EXPECT_EQ(shortEcho.Held(), "0000=11\r\n");
    EXPECT_EQ(shortEcho.First(), '0');
}

TEST(ReadBackText, SplitsCompleteLinesOffTheFront) {
    ReadBackText text(0);
    Append(text, "0000=11\r\n\r\n0010=2");
    ASSERT_EQ(text.NextLine(), std::optional<std::uint32_t>(7));
    text.DropLine(7);
    ASSERT_EQ(text.NextLine(), std::optional<std::uint32_t>(0));  // an empty line
    text.DropLine(0);
    EXPECT_EQ(text.Held(), "0010=2");
    EXPECT_EQ(text.NextLine(), std::nullopt);  // waits for its CR LF
    Append(text, "2\r");
    EXPECT_EQ(text.NextLine(), std::nullopt);  // a CR alone ends nothing
    Append(text, "\n");
    ASSERT_EQ(text.NextLine(), std::optional<std::uint32_t>(7));
    text.DropLine(7);
    EXPECT_TRUE(text.Empty());
}

TEST(ReadBackText, IsFullWhenTheBufferHoldsNoCompleteLine) {
    ReadBackText text(0);
    EXPECT_EQ(text.Room(), kReadBackBuffer - 1);
    const std::string lineWithoutEnd(kReadBackBuffer - 2, '0');
    Append(text, lineWithoutEnd);
    EXPECT_TRUE(text.Full());
    EXPECT_EQ(text.NextLine(), std::nullopt);
}

TEST(ReadBackText, KeepsNoMoreThanItsCapacityLessOne) {
    ReadBackText text(0);
    std::memset(text.End(), '0', text.Room());
    text.Appended(text.Room() + 10);  // a count beyond what was asked for
    EXPECT_EQ(text.Held().size(), kReadBackBuffer - 2);
}

// --- the area ---------------------------------------------------------------

DisplayLine Line(std::uint32_t distance, std::vector<std::uint8_t> bytes) {
    DisplayLine line;
    line.address = distance;
    line.distance = distance;
    line.inWindow = true;
    line.count = static_cast<std::uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), line.bytes.begin());
    return line;
}

TEST(ReadBackArea, IsCompleteWhenEveryPositionHadItsOwnLine) {
    ReadBackArea area(20);
    area.Take(Line(0, std::vector<std::uint8_t>(16, 0xAA)));
    EXPECT_FALSE(area.Complete());
    area.Take(Line(16, {1, 2, 3, 4}));
    EXPECT_TRUE(area.Complete());
    std::vector<std::uint8_t> expected(16, 0xAA);
    expected.insert(expected.end(), {1, 2, 3, 4});
    EXPECT_TRUE(area.Holds(expected.data()));
    expected[19] = 5;
    EXPECT_FALSE(area.Holds(expected.data()));
}

TEST(ReadBackArea, RepeatedLinesAndBytesBeyondTheRangeFillNothing) {
    ReadBackArea area(20);
    // Sixteen lines' worth of bytes, all for the first sixteen addresses.
    area.Take(Line(0, std::vector<std::uint8_t>(16, 0xAA)));
    area.Take(Line(0, std::vector<std::uint8_t>(16, 0xBB)));
    EXPECT_FALSE(area.Complete());
    // A line past the range's end: its bytes are dropped.
    area.Take(Line(20, {1, 2, 3, 4}));
    EXPECT_FALSE(area.Complete());
    // A line overlapping the end fills what lies inside.
    area.Take(Line(12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(area.Complete());
    std::vector<std::uint8_t> expected(12, 0xBB);
    expected.insert(expected.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(area.Holds(expected.data()));
}

TEST(ReadBackArea, AnEmptyRangeIsComplete) {
    const ReadBackArea area(0);
    EXPECT_TRUE(area.Complete());
}

}  // namespace
