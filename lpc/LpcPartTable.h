#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One LPC2xxx part: what "J" answers, what the device text shows, and the
// flash layout that erasing and programming use.
struct LpcPartInfo {
    std::uint32_t PartId;
    std::int32_t LpcNumber;
    std::int32_t FlashKB;
    std::int32_t RamKB;
    std::uint32_t SectorCount;
    std::uint32_t MaxCopySize;
    const std::uint32_t* SectorSizes;  // sector 0 first; null for row 0
    std::uint32_t SectorEntries;       // entries behind SectorSizes
};

// Longest sector list of any row (layout E).
inline constexpr std::size_t kLpcMaxSectors = 28;

// Row 0 is "no part" and is never matched; rows 1 to 41 are the parts.
inline constexpr std::size_t kLpcPartRows = 42;
extern const std::array<LpcPartInfo, kLpcPartRows> LpcPartTable;

// The row of the part that answers partId to "J", searched from the last row
// down; 0 when none matches. The number 0 always gives 0: rows 26 and 27
// (LPC2361/2362) carry it, but so does every answer without digits, which
// must not pass as a part.
std::int32_t LpcFindPartRow(std::uint32_t partId);

// The flash bytes the first SectorCount sectors of a row cover.
std::uint32_t LpcBytesCovered(const LpcPartInfo& part);

// Sector sizes of the five layouts, for the tests and the target model.
struct LpcLayout {
    const std::uint32_t* SectorSizes;
    std::uint32_t SectorEntries;
};
LpcLayout LpcLayoutA();
LpcLayout LpcLayoutB();
LpcLayout LpcLayoutC();
LpcLayout LpcLayoutD();
LpcLayout LpcLayoutE();
