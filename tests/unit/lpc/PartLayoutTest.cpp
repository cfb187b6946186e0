// The layout a part gives erasing and programming, whether an image fits
// it, and which row a part number names; without a wire.

#include <gtest/gtest.h>

#include <cstdint>

#include "lpc/LpcPartTable.h"
#include "lpc/PartLayout.h"

namespace {

// Row 0 is the entry for an unknown part, so these indices count from 1 and move when a part is
// inserted ahead of them.
constexpr std::size_t kRowLpc2148 = 19;
constexpr std::size_t kRowLpc2104 = 2;
constexpr std::size_t kRowLpc2210 = 21;

TEST(LpcPartLayout, FromTheRowOrOneRamSector) {
    const LpcPartLayout flash = LpcLayoutFor(LpcPartTable[kRowLpc2148], false);
    // The part uses 27 sectors: 8 of 4096, 14 of 32768 and 5 of 4096 bytes. The array of sizes has
    // 28 entries, and SizeOf is bounded by the array, not by SectorCount, so index 27 still gives
    // 4096 and 28 gives 0.
    EXPECT_EQ(flash.SectorCount, 27u);
    EXPECT_EQ(flash.MaxCopySize, 4096u);
    EXPECT_EQ(flash.SectorEntries, 28u);
    EXPECT_EQ(flash.SizeOf(0), 4096u);
    EXPECT_EQ(flash.SizeOf(8), 32768u);
    EXPECT_EQ(flash.SizeOf(27), 4096u);
    EXPECT_EQ(flash.SizeOf(28), 0u);
    EXPECT_FALSE(flash.RamSector);

    const LpcPartLayout ram = LpcLayoutFor(LpcPartTable[kRowLpc2148], true);
    EXPECT_EQ(ram.SectorCount, 1u);
    // 40 KB of RAM are 40960 bytes. The lowest 512 are not available to an image, which leaves
    // 40448 as the size of the one sector and as the largest copy.
    EXPECT_EQ(ram.MaxCopySize, 40448u);
    EXPECT_EQ(ram.SectorEntries, 1u);
    EXPECT_EQ(ram.SizeOf(0), 40448u);
    EXPECT_EQ(ram.SizeOf(1), 0u);
    EXPECT_TRUE(ram.RamSector);
    EXPECT_EQ(LpcRamImageRoom(LpcPartTable[kRowLpc2148]), 40448u);

    const LpcPartLayout none = LpcLayoutFor(LpcPartTable[kRowLpc2210], false);
    EXPECT_EQ(none.SectorCount, 0u);
    EXPECT_EQ(none.MaxCopySize, 8192u);
}

// Flash is measured by the bytes its sectors cover and not by its nominal size: 15 sectors of 8192
// bytes give the LPC2104 122880, although it is listed with 128 KB.
TEST(LpcPartLayout, ImageFits) {
    struct Case {
        const char* name;
        std::size_t row;
        bool ramImage;
        std::uint32_t length;
        bool fits;
    };
    const Case cases[] = {
        {"LPC2148 flash, all 27 sectors", kRowLpc2148, false, 512000, true},
        {"LPC2148 flash, one byte more", kRowLpc2148, false, 512001, false},
        {"LPC2104 flash, 15 sectors", kRowLpc2104, false, 122880, true},
        {"LPC2104 flash, one byte more", kRowLpc2104, false, 122881, false},
        {"LPC2148 RAM above 512 bytes", kRowLpc2148, true, 40448, true},
        {"LPC2148 RAM, one byte more", kRowLpc2148, true, 40449, false},
        {"no flash, empty image", kRowLpc2210, false, 0, true},
        {"no flash, any byte", kRowLpc2210, false, 4, false},
        {"no flash, RAM image", kRowLpc2210, true, 16384 - 512, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LpcImageFits(LpcPartTable[c.row], c.ramImage, c.length), c.fits) << c.name;
    }
}

TEST(LpcPartTable, FindPartRow) {
    EXPECT_EQ(LpcFindPartRow(67305253u), 19);   // LPC2148
    EXPECT_EQ(LpcFindPartRow(4293984018u), 2);  // LPC2104, above 2^31
    EXPECT_EQ(LpcFindPartRow(12345u), 0);
    EXPECT_EQ(LpcFindPartRow(0u), 0);  // LPC2361/2362 carry 0: unknown
    for (std::size_t row = 1; row < kLpcPartRows; ++row) {
        const std::uint32_t id = LpcPartTable[row].PartId;
        if (id == 0) {
            continue;
        }
        const std::int32_t found = LpcFindPartRow(id);
        // The lower bound also guards the next line, where a negative result would become a huge
        // index.
        ASSERT_GE(found, static_cast<std::int32_t>(row)) << "row " << row;  // the last row wins
        EXPECT_EQ(LpcPartTable[static_cast<std::size_t>(found)].PartId, id) << "row " << row;
    }
}

}  // namespace
