#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Intel HEX records for the loader's tests.
namespace hexrecords {

inline std::string HexByte(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// One record with a correct checksum, without line end.
inline std::string Record(unsigned type, unsigned address, const std::vector<std::uint8_t>& bytes) {
    std::vector<unsigned> all = {static_cast<unsigned>(bytes.size()), (address >> 8) & 0xFFu,
                                 address & 0xFFu, type};
    all.insert(all.end(), bytes.begin(), bytes.end());
    unsigned sum = 0;
    std::string text = ":";
    for (const unsigned value : all) {
        text += HexByte(value);
        sum += value;
    }
    return text + HexByte(0x100u - (sum & 0xFFu));
}

// The Intel HEX text of an image placed at address: records of 16 bytes,
// each followed by lineEnd, then the end record. With linear, a type 04
// record comes before the first record of every 64 KiB segment.
inline std::string ImageText(const std::vector<std::uint8_t>& bytes, std::uint32_t address = 0,
                             const std::string& lineEnd = "\r\n", bool linear = false) {
    std::string text;
    std::uint32_t upper = 0xFFFFFFFFu;
    for (std::size_t pos = 0; pos < bytes.size(); pos += 16) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(pos);
        if (linear && at >> 16 != upper) {
            upper = at >> 16;
            text +=
                Record(0x04, 0,
                       {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}) +
                lineEnd;
        }
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
        const std::size_t count = std::min<std::size_t>(16, bytes.size() - pos);
        text +=
            Record(0x00, at & 0xFFFFu,
                   std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(count))) +
            lineEnd;
    }
    return text + ":00000001FF" + lineEnd;
}

}  // namespace hexrecords
