// The bar display's layout: every line fits the terminal, long port names
// are cut to their tail, and a terminal too narrow for a bar gets none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/ProgressDisplay.h"

namespace {

// With 65536 bytes in total and 2 seconds gone, 50 percent means 32 KiB done at 16 KiB/s, so the
// other 32 KiB need 2 more seconds, as the width cases expect.
BarRow Running(const std::string& port, long percent) {
    BarRow row;
    row.label = port;
    row.percent = percent;
    row.totalBytes = 65536;
    row.seconds = 2.0;
    return row;
}

// 62 characters long, so it cannot fit whole at widths 30, 40 and 60.
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9012345-if00-port0";

TEST(ProgressLayout, EveryLineFitsTheWidth) {
    const std::vector<BarRow> rows = {Running("/dev/ttyUSB0", 40), Running(kById, 75)};
    for (const int width : {30, 40, 60, 80, 132, 300}) {
        const std::vector<std::string> lines = LayOutBars(rows, width);
        ASSERT_EQ(lines.size(), rows.size()) << width;
        for (const std::string& line : lines) {
            // Strictly less than the width: the last column stays free, as text that fills it can
            // make a terminal wrap.
            EXPECT_LT(line.size(), static_cast<std::size_t>(width)) << width << ": " << line;
            EXPECT_NE(line.find("%"), std::string::npos) << width << ": " << line;
            EXPECT_NE(line.find("[#"), std::string::npos) << width << ": " << line;
        }
        // The bars start in one column, whatever the names.
        EXPECT_EQ(lines[0].find('['), lines[1].find('[')) << width;
    }
}

TEST(ProgressLayout, FieldsGoFromTheLeastUsefulAsTheTerminalNarrows) {
    const std::vector<BarRow> rows = {Running("/dev/ttyUSB0", 50)};
    struct Case {
        int width;
        std::vector<std::string> has;
        std::vector<std::string> hasNot;
    };
    // Narrowing drops the rate first, then the ETA, then the byte counts; the percentage is still
    // there at 30 columns.
    const std::vector<Case> cases = {
        {100, {"ttyUSB0 [", " 50% ", "32.0 KiB/64.0 KiB", "16.0 KiB/s", "ETA 00:02"}, {"/dev/"}},
        {56, {" 50% ", "32.0 KiB/64.0 KiB", "ETA 00:02"}, {"KiB/s"}},
        {50, {" 50% ", "32.0 KiB/64.0 KiB"}, {"KiB/s", "ETA"}},
        {30, {" 50%"}, {"ETA", "KiB"}},
    };
    for (const Case& test : cases) {
        const std::vector<std::string> lines = LayOutBars(rows, test.width);
        ASSERT_EQ(lines.size(), 1u) << test.width;
        for (const std::string& part : test.has) {
            EXPECT_NE(lines[0].find(part), std::string::npos) << test.width << ": " << lines[0];
        }
        for (const std::string& part : test.hasNot) {
            EXPECT_EQ(lines[0].find(part), std::string::npos) << test.width << ": " << lines[0];
        }
    }
}

TEST(ProgressLayout, TooNarrowForABarGivesNoLines) {
    EXPECT_TRUE(LayOutBars({Running("/dev/ttyUSB0", 10)}, 12).empty());
    EXPECT_TRUE(LayOutBars({Running("/dev/ttyUSB0", 10)}, 0).empty());
}

TEST(ProgressLayout, FinishedRowsAreCutToTheWidth) {
    BarRow done = Running(kById, 100);
    done.finished = "done, 65536 bytes in 12.3 s";
    // The finish text is 27 characters. With a space before it, a line of at most 39 leaves 11 for
    // the port name, so the name has to lose its front.
    const std::vector<std::string> lines = LayOutBars({done, Running("/dev/ttyUSB1", 5)}, 40);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LT(lines[0].size(), 40u) << lines[0];
    // With position 0, rfind can match only at the start, so this asks whether the line begins
    // with the dots.
    EXPECT_EQ(lines[0].rfind("...", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("port0 done, "), std::string::npos) << lines[0];
}

TEST(ProgressLayout, ShortPortNames) {
    EXPECT_EQ(ShortPortName("/dev/ttyUSB0", 20), "ttyUSB0");
    EXPECT_EQ(ShortPortName("ttyS1", 20), "ttyS1");
    // The dots count towards the limit: 3 of them and the last 13 characters make 16.
    EXPECT_EQ(ShortPortName(kById, 16), "...45-if00-port0");
    EXPECT_EQ(ShortPortName(kById, 16).size(), 16u);
    // A path outside /dev keeps its folder when it fits, here 12 characters against a limit of 20.
    EXPECT_EQ(ShortPortName("/tmp/ttyATM0", 20), "/tmp/ttyATM0");
}

}  // namespace
