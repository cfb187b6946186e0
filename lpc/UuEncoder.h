#pragma once

#include <cstddef>
#include <cstdint>

// UU encoding of the ISP write command's data lines: always 45 bytes per
// line, "M" (45 + 32) first, 60 characters for the bytes, then CR LF.
inline constexpr std::size_t kUuLineBytes = 45;
inline constexpr std::size_t kUuLineChars = 63;  // without the terminator

// One 6-bit value as a line character: 0 goes out as the grave accent so
// that no line carries a blank.
constexpr char UuCharacter(std::uint8_t value) {
    const std::uint8_t six = value & 0x3F;
    return six == 0 ? '`' : static_cast<char>(six + 0x20);
}

// Encodes 45 bytes into out (room for at least 64 characters), NUL-terminated.
// Returns the characters written without the terminator (63), or 0 when
// there is not room enough.
std::size_t UuEncodeLine(const std::uint8_t (&bytes)[kUuLineBytes], char* out, std::size_t room);
