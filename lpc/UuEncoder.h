#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

// Decodes one data line of a read-memory answer (without its CR LF): the
// length character (1 to 45 bytes), then four characters for every three
// bytes; blank and grave accent both stand for 0. Appends the bytes to out
// and adds them to sum. False, with nothing appended, for a line whose
// length character is out of range, which is too short for the bytes it
// announces, or which holds a character outside the UU set.
bool UuDecodeLine(std::string_view line, std::vector<std::uint8_t>& out, std::uint64_t& sum);
