#pragma once

// What a programming run writes where: the sectors in their order (sector 0
// last, so that a failed run leaves the old vectors in place), each cut into
// chunks of at most MaxCopySize bytes, and for each chunk the write length,
// the copy size and the compared range. Arithmetic only: the engine sends
// the commands, this says with which numbers.

#include <cstdint>
#include <optional>

#include "lpc/PartLayout.h"
#include "support/HexImage.h"

// Bytes per group of four UU lines: the unit of writes and progress.
inline constexpr std::uint32_t kLpcGroupBytes = 180;

// One sector of the run.
struct PlannedSector {
    std::uint32_t Sector = 0;
    std::uint32_t Offset = 0;  // image offset of its first byte
    std::uint32_t Length = 0;  // its bytes of the image (cut where the image ends)
};

// The compare command's numbers: address, address, count.
struct PlannedCompare {
    std::uint32_t Flash = 0;
    std::uint32_t Ram = 0;
    std::int64_t Count = 0;
};

// One chunk of a sector.
struct PlannedChunk {
    std::uint32_t Offset = 0;       // image offset (the flash address of a flash image)
    std::uint32_t Length = 0;       // at most MaxCopySize, within its sector
    std::uint32_t WriteLength = 0;  // Length rounded up to whole groups: what "W" announces
    std::uint32_t Source = 0;       // image offset its bytes are taken from
    std::uint32_t CopySize = 0;     // what "C" copies from RAM to Offset
    PlannedCompare Compare;         // what "M" compares after the copy
};

class SectorPlan {
  public:
    // A RAM image (ramImage) is staged in RAM only; its byte at image offset
    // 512 + k lands at kLpcRamStagingAddress + k.
    SectorPlan(const LpcPartLayout& layout, std::uint32_t imageLength, bool ramImage);

    // Nothing but "W" and its data: no prepare, erase, copy or compare.
    bool RamOnly() const { return m_ramImage; }
    // Sector 1 when the image goes past sector 0, otherwise sector 0.
    PlannedSector First() const;
    // The sector after this one (up to the last, then sector 0), or none
    // once sector 0 is done.
    std::optional<PlannedSector> Next(const PlannedSector& sector) const;
    // False for a sector the layout does not have: the image needs more
    // sectors than the part offers.
    bool InLayout(const PlannedSector& sector) const {
        return sector.Sector < m_layout.SectorCount;
    }
    // The chunk that starts chunkOffset bytes into the sector.
    PlannedChunk ChunkAt(const PlannedSector& sector, std::uint32_t chunkOffset) const;

  private:
    PlannedSector At(std::uint32_t sector, std::uint32_t offset) const;

    LpcPartLayout m_layout;
    std::uint32_t m_imageLength;
    bool m_ramImage;
};

// The image offset of the first byte in [offset, offset + length) that is
// not 0xFF as programming sends it; none for a blank chunk, which is skipped.
std::optional<std::uint32_t> LpcFirstDataByte(const FlashImage& image, std::uint32_t offset,
                                              std::uint32_t length);
