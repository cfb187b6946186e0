#include "lpc/SectorPlan.h"

#include <algorithm>

#include "lpc/VectorChecksum.h"

namespace {

// Left out of every comparison: the boot block's vectors hide them.
constexpr std::uint32_t kUncomparedBytes = kLpcBootVectorBytes;

}  // namespace

SectorPlan::SectorPlan(const LpcPartLayout& layout, std::uint32_t imageLength, bool ramImage)
    : m_layout(layout), m_imageLength(imageLength), m_ramImage(ramImage) {}

PlannedSector SectorPlan::At(std::uint32_t sector, std::uint32_t offset) const {
    return {sector, offset,
            std::min<std::uint32_t>(m_layout.SizeOf(sector), m_imageLength - offset)};
}

PlannedSector SectorPlan::First() const {
    return m_layout.SizeOf(0) < m_imageLength ? At(1, m_layout.SizeOf(0)) : At(0, 0);
}

std::optional<PlannedSector> SectorPlan::Next(const PlannedSector& sector) const {
    if (sector.Sector == 0) {
        return std::nullopt;
    }
    if (sector.Offset + sector.Length < m_imageLength) {
        return At(sector.Sector + 1, sector.Offset + m_layout.SizeOf(sector.Sector));
    }
    return At(0, 0);
}

PlannedChunk SectorPlan::ChunkAt(const PlannedSector& sector, std::uint32_t chunkOffset) const {
    PlannedChunk chunk;
    chunk.Offset = sector.Offset + chunkOffset;
    chunk.Length = std::min<std::uint32_t>(sector.Length - chunkOffset, m_layout.MaxCopySize);
    chunk.WriteLength = (chunk.Length + kLpcGroupBytes - 1) / kLpcGroupBytes * kLpcGroupBytes;
    chunk.Source = m_ramImage ? chunk.Offset + (kLpcRamStagingAddress - kLpcRamBase) : chunk.Offset;

    // The copy sizes the boot loader accepts; the first test looks at the
    // write, the others at the sector.
    std::uint32_t copySize = 8192;
    if (chunk.WriteLength < 512) {
        copySize = 512;
    } else if (sector.Length < 1024) {
        copySize = 1024;
    } else if (sector.Length < 4096) {
        copySize = 4096;
    }
    chunk.CopySize = std::min(copySize, m_layout.MaxCopySize);

    if (chunk.Offset >= kUncomparedBytes) {
        chunk.Compare = {chunk.Offset, kLpcRamStagingAddress, chunk.CopySize};
    } else {
        chunk.Compare = {kUncomparedBytes, kLpcRamStagingAddress + kUncomparedBytes - chunk.Offset,
                         static_cast<std::int64_t>(chunk.CopySize + chunk.Offset) -
                             static_cast<std::int64_t>(kUncomparedBytes)};
    }
    return chunk;
}

std::optional<std::uint32_t> LpcFirstDataByte(const FlashImage& image, std::uint32_t offset,
                                              std::uint32_t length) {
    for (std::uint32_t at = offset; at < offset + length; ++at) {
        if (LpcProgrammedByte(image, at) != 0xFF) {
            return at;
        }
    }
    return std::nullopt;
}
