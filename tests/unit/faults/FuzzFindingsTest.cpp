// What the fuzz targets found, kept as regression tests.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "FaultCampaign.h"
#include "atmel/CDIZOvod.h"
#include "sim/atmel/AtmelBootLoader.h"

namespace {

// The 200-byte image of the Atmel fuzz target, programmed, then read back
// with a count above the 138 bytes VerifyBlock compares in. The display
// lines the model sends are all in range, so the comparison loop runs up to
// count: under ASan a stack-buffer-overflow reading the comparison area at
// index 138 (fuzz input 8b 00 00 00 2d: set-up 0x2d, VerifyBlock(0, 139)).
// A count beyond the area must stay within it: refused with 538.
TEST(AtmelFuzzFindings, VerifyBlockBeyondTheCompareAreaStaysInItsBounds) {
    VirtualClock clock;
    VirtualWire wire(clock);
    CFileLog log("ATM", faults::NoSettings());
    AtmelBootLoader model(wire);
    CDIZOvod dizovod(log, wire, clock);

    std::string text;
    char field[32];
    for (std::size_t at = 0; at < 200; at += 16) {
        const std::size_t n = std::min<std::size_t>(16, 200 - at);
        unsigned sum = static_cast<unsigned>(n + (at & 0xFF));
        std::snprintf(field, sizeof field, ":%02X%04X00", static_cast<unsigned>(n),
                      static_cast<unsigned>(at));
        text += field;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned byte = static_cast<unsigned>((at + i) * 7 + 3) & 0x7F;
            std::snprintf(field, sizeof field, "%02X", byte);
            text += field;
            sum += byte;
        }
        std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += field;
    }
    text += ":00000001FF\r\n";
    const std::string file =
        ::testing::TempDir() + "atmel_finding_" + std::to_string(::getpid()) + ".hex";
    std::ofstream(file, std::ios::binary) << text;

    std::int32_t res = -1;
    OutText placement;
    dizovod.ispInit(&res);
    dizovod.ispParseHexFile(file, &placement, &res);
    std::remove(file.c_str());
    ASSERT_EQ(res, 0);
    dizovod.ispOpenPort("COM1", 115200, &res);
    ASSERT_EQ(res, 0);
    ASSERT_EQ(dizovod.ProgramDevice(), 0);

    EXPECT_EQ(dizovod.VerifyBlock(0, 139), MarivelCode(Result::VerifyFailed));
}

}  // namespace
