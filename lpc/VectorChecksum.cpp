#include "lpc/VectorChecksum.h"

std::uint8_t LpcProgrammedByte(const FlashImage& image, std::uint64_t index) {
    if (index >= image.Data.size()) {
        return 0xFF;
    }
    const bool checksumWord = index >= kVectorChecksumAt && index < kVectorChecksumAt + 4;
    return index < image.Length || checksumWord ? image.Data[static_cast<std::size_t>(index)]
                                                : 0xFF;
}

std::uint32_t LpcVectorChecksum(const FlashImage& image) {
    std::uint32_t sum = 0;
    for (std::uint32_t word = 0; word < 8; ++word) {
        const std::uint32_t at = word * 4;
        if (at == kVectorChecksumAt) {
            continue;
        }
        sum += static_cast<std::uint32_t>(LpcProgrammedByte(image, at)) |
               (static_cast<std::uint32_t>(LpcProgrammedByte(image, at + 1)) << 8) |
               (static_cast<std::uint32_t>(LpcProgrammedByte(image, at + 2)) << 16) |
               (static_cast<std::uint32_t>(LpcProgrammedByte(image, at + 3)) << 24);
    }
    return 0u - sum;
}

std::uint32_t LpcPatchVectorChecksum(FlashImage& image) {
    const std::uint32_t checksum = LpcVectorChecksum(image);
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t at = kVectorChecksumAt + k;
        if (at < image.Data.size()) {
            image.Data[at] = static_cast<std::uint8_t>(checksum >> (8 * k));
        }
    }
    return checksum;
}
