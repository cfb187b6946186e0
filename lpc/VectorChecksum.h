#pragma once

// The checksum word of the ARM exception vectors, which the boot loader
// looks at to decide whether valid user code is present, and the image
// bytes as programming sends them.

#include <cstdint>

#include "support/HexImage.h"

// Image offset of the checksum word (the sixth of the eight vectors).
inline constexpr std::uint32_t kVectorChecksumAt = 0x14;

// Image byte index as programming sends it: the loaded bytes below Length,
// and the vector checksum word wherever the buffer holds it (an image
// shorter than the vector table still carries the patched word to the
// target); everything else, and anything beyond the buffer, is erased
// flash (0xFF).
std::uint8_t LpcProgrammedByte(const FlashImage& image, std::uint64_t index);

// The word that makes the eight little-endian vector words sum to 0
// modulo 2^32 (the two's complement of the sum of the other seven).
std::uint32_t LpcVectorChecksum(const FlashImage& image);

// Stores LpcVectorChecksum little-endian at kVectorChecksumAt wherever the
// buffer has room (also beyond Length) and returns it. Patching again
// stores the same word.
std::uint32_t LpcPatchVectorChecksum(FlashImage& image);
