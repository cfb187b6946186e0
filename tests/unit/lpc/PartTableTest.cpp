/*
 * Checks the part table against a second copy of its values, the five sector layouts against runs
 * of equal sizes, and the uuencoder against known lines and a separate decoder. The table rows
 * point into the layout arrays, so the sizes are checked once per layout and a row only for the
 * array it uses. Decode undoes one encoded line, which closes the round trip for the encoder. The
 * tests share no changing state.
 */
#include <gtest/gtest.h>

#include "lpc/LpcPartTable.h"
#include "lpc/UuEncoder.h"

namespace {

TEST(LpcPartTable, Rows) {
    struct Row {
        std::uint32_t partId;
        std::int32_t lpc;
        std::int32_t flash;
        std::int32_t ram;
        std::uint32_t sectors;
        std::uint32_t maxCopy;
        char layout;
        // Sum of the first SectorCount sizes of the layout. For layout D with 17 sectors that is 8
        // * 8192 + 2 * 65536 + 7 * 8192 = 253952.
        std::uint32_t covered;
    };
    const Row rows[] = {
        {327441u, 2103, 32, 8, 8, 4096, 'B', 32768},
        {4293984018u, 2104, 128, 16, 15, 8192, 'A', 122880},
        {4293984034u, 2105, 128, 32, 15, 8192, 'A', 122880},
        {4293984050u, 2106, 128, 64, 15, 8192, 'A', 122880},
        {33685249u, 2109, 64, 8, 8, 4096, 'C', 65536},
        {16908050u, 2114, 128, 16, 15, 8192, 'A', 122880},
        {33685266u, 2119, 128, 16, 15, 8192, 'A', 122880},
        {16908051u, 2124, 256, 16, 17, 8192, 'D', 253952},
        {33685267u, 2129, 256, 16, 17, 8192, 'D', 253952},
        {196353u, 2131, 32, 8, 8, 4096, 'E', 32768},
        {196369u, 2132, 64, 16, 9, 4096, 'E', 65536},
        {196370u, 2134, 128, 16, 11, 4096, 'E', 131072},
        {196387u, 2136, 256, 32, 15, 4096, 'E', 262144},
        {196389u, 2138, 512, 32, 27, 4096, 'E', 512000},
        {67305217u, 2141, 32, 8, 8, 4096, 'E', 32768},
        {67305233u, 2142, 64, 16, 9, 4096, 'E', 65536},
        {67305234u, 2144, 128, 16, 11, 4096, 'E', 131072},
        {67305251u, 2146, 256, 40, 15, 4096, 'E', 262144},
        {67305253u, 2148, 512, 40, 27, 4096, 'E', 512000},
        {50462483u, 2194, 256, 16, 17, 8192, 'D', 253952},
        {50462482u, 2210, 0, 16, 0, 8192, 'A', 0},
        {67239698u, 2212, 128, 16, 15, 8192, 'A', 122880},
        {100794131u, 2214, 256, 16, 17, 8192, 'D', 253952},
        {67239699u, 2292, 256, 16, 17, 8192, 'D', 253952},
        {84016915u, 2294, 256, 16, 17, 8192, 'D', 253952},
        {0u, 2361, 128, 34, 11, 4096, 'E', 131072},
        {0u, 2362, 128, 34, 11, 4096, 'E', 131072},
        {369162498u, 2364, 128, 34, 11, 4096, 'E', 131072},
        {369158179u, 2365, 256, 58, 15, 4096, 'E', 262144},
        {369162531u, 2366, 256, 58, 15, 4096, 'E', 262144},
        {369158181u, 2367, 512, 58, 15, 4096, 'E', 262144},
        {369162533u, 2368, 512, 58, 28, 4096, 'E', 516096},
        {385935397u, 2377, 512, 58, 28, 4096, 'E', 516096},
        {385940773u, 2378, 512, 58, 28, 4096, 'E', 516096},
        {402716981u, 2387, 512, 98, 28, 4096, 'E', 516096},
        {402718517u, 2388, 512, 98, 28, 4096, 'E', 516096},
        {352386869u, 2458, 512, 98, 28, 4096, 'E', 516096},
        {369164080u, 2460, 0, 98, 0, 4096, 'E', 0},
        {369164085u, 2468, 512, 98, 28, 4096, 'E', 516096},
        {386006832u, 2470, 0, 98, 0, 4096, 'E', 0},
        {386006837u, 2478, 512, 98, 28, 4096, 'E', 516096},
    };
    // Row 0 of the table has no counterpart in rows, hence the one extra here and the i + 1 below.
    // This has to be an assertion, because the loop would read past the end of a shorter table.
    ASSERT_EQ(std::size(rows) + 1, kLpcPartRows);
    const LpcPartInfo& none = LpcPartTable[0];
    EXPECT_EQ(none.PartId, 0u);
    EXPECT_EQ(none.LpcNumber, 0);
    EXPECT_EQ(none.SectorCount, 0u);
    EXPECT_EQ(none.SectorSizes, nullptr);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const LpcPartInfo& p = LpcPartTable[i + 1];
        SCOPED_TRACE(r.lpc);
        EXPECT_EQ(p.PartId, r.partId);
        EXPECT_EQ(p.LpcNumber, r.lpc);
        EXPECT_EQ(p.FlashKB, r.flash);
        EXPECT_EQ(p.RamKB, r.ram);
        EXPECT_EQ(p.SectorCount, r.sectors);
        EXPECT_EQ(p.MaxCopySize, r.maxCopy);
        EXPECT_EQ(LpcBytesCovered(p), r.covered);
        const LpcLayout layout = r.layout == 'A'   ? LpcLayoutA()
                                 : r.layout == 'B' ? LpcLayoutB()
                                 : r.layout == 'C' ? LpcLayoutC()
                                 : r.layout == 'D' ? LpcLayoutD()
                                                   : LpcLayoutE();
        // This compares addresses, not sizes: a row with its own copy of the same numbers would
        // fail.
        EXPECT_EQ(p.SectorSizes, layout.SectorSizes);
        EXPECT_EQ(p.SectorEntries, layout.SectorEntries);
        // A count above the number of entries would lead a walk over the sectors out of the array.
        // A part may use fewer, as the LPC2131 does with 8 of the 28 in layout E.
        EXPECT_LE(p.SectorCount, p.SectorEntries);
    }
}

TEST(LpcPartTable, Layouts) {
    struct Run {
        std::uint32_t count;
        std::uint32_t size;
    };
    struct Case {
        LpcLayout layout;
        std::vector<Run> runs;
    };
    const Case cases[] = {
        {LpcLayoutA(), {{15, 8192}}},
        {LpcLayoutB(), {{8, 4096}}},
        {LpcLayoutC(), {{8, 8192}}},
        {LpcLayoutD(), {{8, 8192}, {2, 65536}, {7, 8192}}},
        {LpcLayoutE(), {{8, 4096}, {14, 32768}, {6, 4096}}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint32_t> expected;
        for (const auto& run : c.runs) {
            // Spreads a run into single sizes, so {8, 4096} adds eight entries of 4096, and the
            // comparison below covers order and length too.
            expected.insert(expected.end(), run.count, run.size);
        }
        EXPECT_EQ(std::vector<std::uint32_t>(c.layout.SectorSizes,
                                             c.layout.SectorSizes + c.layout.SectorEntries),
                  expected);
    }
}

// Independent decoding of a line, as the boot loader does it.
std::vector<std::uint8_t> Decode(const std::string& line) {
    std::vector<std::uint8_t> bytes;
    // Index 0 holds the length character and is skipped. The loop ends after 45 bytes, which are
    // 15 groups of four characters, or when fewer than four are left.
    for (std::size_t i = 1; i + 3 < line.size() && bytes.size() < 45; i += 4) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            // Taking off 0x20 and keeping six bits turns both a space and 0x60 into 0. The
            // characters 0V%T give 16, 54, 5 and 52, which join to 0x436174, the bytes of Cat.
            v = (v << 6) | ((static_cast<std::uint8_t>(line[i + k]) - 0x20) & 0x3F);
        }
        bytes.push_back(static_cast<std::uint8_t>(v >> 16));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return bytes;
}

TEST(UuEncoder, Lines) {
    struct Case {
        std::uint8_t fill;
        std::string expected;
    };
    const Case cases[] = {
        {0x00, "M" + std::string(60, '`') + "\r\n"},
        {0xFF, "M" + std::string(60, '_') + "\r\n"},
    };
    for (const auto& c : cases) {
        std::uint8_t bytes[kUuLineBytes];
        std::fill(std::begin(bytes), std::end(bytes), c.fill);
        char out[128];
        EXPECT_EQ(UuEncodeLine(bytes, out, sizeof out), kUuLineChars);
        // The string is built up to the terminator, so a missing one or stray characters would
        // show here.
        EXPECT_EQ(std::string(out), c.expected);
    }
    std::uint8_t bytes[kUuLineBytes];
    for (std::size_t i = 0; i < kUuLineBytes; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
    }
    bytes[0] = 'C';
    bytes[1] = 'a';
    bytes[2] = 't';
    char out[128];
    ASSERT_EQ(UuEncodeLine(bytes, out, sizeof out), kUuLineChars);
    const std::string line(out);
    EXPECT_EQ(line.substr(0, 5), "M0V%T");
    EXPECT_EQ(line.find(' '), std::string::npos);
    // Leaves out the CR LF at the end. Six zero bits must come out as 0x60 and not as a space,
    // which gives the range 0x21 to 0x60.
    for (std::size_t i = 0; i + 2 < line.size(); ++i) {
        EXPECT_GE(line[i], 0x21);
        EXPECT_LE(line[i], 0x60);
    }
    EXPECT_EQ(Decode(line), std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
    EXPECT_EQ(UuEncodeLine(bytes, out, 63), 0u);  // no room for the terminator
}

}  // namespace
