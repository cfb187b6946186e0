#include "lpc/PartLayout.h"

#include <algorithm>

std::uint32_t LpcRamImageRoom(const LpcPartInfo& part) {
    return static_cast<std::uint32_t>(part.RamKB) * 1024u - (kLpcRamStagingAddress - kLpcRamBase);
}

LpcPartLayout LpcLayoutFor(const LpcPartInfo& part, bool ramImage) {
    LpcPartLayout layout;
    if (ramImage) {
        const std::uint32_t ramBytes = LpcRamImageRoom(part);
        layout.SectorCount = 1;
        layout.MaxCopySize = ramBytes;
        layout.SectorSizes[0] = ramBytes;
        layout.SectorEntries = 1;
        layout.RamSector = true;
        return layout;
    }
    layout.SectorCount = part.SectorCount;
    layout.MaxCopySize = part.MaxCopySize;
    layout.SectorEntries =
        std::min<std::uint32_t>(part.SectorEntries, static_cast<std::uint32_t>(kLpcMaxSectors));
    for (std::uint32_t k = 0; k < layout.SectorEntries; ++k) {
        layout.SectorSizes[k] = part.SectorSizes[k];
    }
    return layout;
}

bool LpcImageFits(const LpcPartInfo& part, bool ramImage, std::uint32_t length) {
    const std::uint64_t room = ramImage ? static_cast<std::uint64_t>(part.RamKB) * 1024u -
                                              (kLpcRamStagingAddress - kLpcRamBase)
                                        : LpcBytesCovered(part);
    return length <= room;
}
