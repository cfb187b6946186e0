#pragma once

// The flash layout that erasing and programming work with, taken from a
// part's row of the table, and whether an image fits the part.

#include <array>
#include <cstdint>

#include "lpc/LpcPartTable.h"

// Target RAM: images at or above kLpcRamBase are RAM images; every write is
// staged at kLpcRamStagingAddress (the boot loader keeps the 512 bytes below).
inline constexpr std::uint32_t kLpcRamBase = 0x40000000;

// While the boot loader runs, the boot block maps its own exception vectors
// over the first 64 bytes of flash: the read (R) and compare (M) commands
// see those, not what was programmed there.
inline constexpr std::uint32_t kLpcBootVectorBytes = 64;
inline constexpr std::uint32_t kLpcRamStagingAddress = 0x40000200;

// The flash layout that erasing and programming use: the identified part's
// row, or one RAM sector when the part was identified with a RAM image.
struct LpcPartLayout {
    std::uint32_t SectorCount = 0;
    std::uint32_t MaxCopySize = 0;
    std::array<std::uint32_t, kLpcMaxSectors> SectorSizes{};
    std::uint32_t SectorEntries = 0;  // valid entries of SectorSizes
    bool RamSector = false;           // the one RAM sector of a RAM image

    // Bounded: 0 for an entry the layout does not have.
    std::uint32_t SizeOf(std::uint32_t sector) const {
        return sector < SectorEntries ? SectorSizes[sector] : 0;
    }
};

// The RAM a RAM image may fill: all of it above the staging address.
std::uint32_t LpcRamImageRoom(const LpcPartInfo& part);

// The layout of a part for a flash image (its row), or for a RAM image (one
// sector of LpcRamImageRoom bytes, which is also the largest copy).
LpcPartLayout LpcLayoutFor(const LpcPartInfo& part, bool ramImage);

// Whether an image of length bytes fits the part: into the flash its sectors
// cover, or for a RAM image into LpcRamImageRoom.
bool LpcImageFits(const LpcPartInfo& part, bool ramImage, std::uint32_t length);
