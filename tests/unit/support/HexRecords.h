#pragma once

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

}  // namespace hexrecords
