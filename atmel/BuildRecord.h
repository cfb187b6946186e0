#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One command record for the Atmel boot loader, as Intel HEX text without a
// line end: ":" LL AAAA TT DD... CC, upper-case hex digits, CC the two's
// complement of the byte sum. Only the low 16 bits of the address are used.
// Returns nothing when the text cannot be built (no memory, or data missing
// for a non-zero length); the caller owns the text.
std::optional<std::string> BuildRecord(std::uint8_t type, std::uint32_t address,
                                       std::uint8_t length, const std::uint8_t* data);

// The same with address 0000 (read, write and display functions).
std::optional<std::string> BuildRecord(std::uint8_t type, std::uint8_t length,
                                       const std::uint8_t* data);
