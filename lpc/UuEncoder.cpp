#include "lpc/UuEncoder.h"

std::size_t UuEncodeLine(const std::uint8_t (&bytes)[kUuLineBytes], char* out, std::size_t room) {
    if (out == nullptr || room < kUuLineChars + 1) {
        return 0;
    }
    std::size_t pos = 0;
    out[pos++] = static_cast<char>(kUuLineBytes + 0x20);
    for (std::size_t i = 0; i < kUuLineBytes; i += 3) {
        const std::uint32_t triple = (static_cast<std::uint32_t>(bytes[i]) << 16) |
                                     (static_cast<std::uint32_t>(bytes[i + 1]) << 8) |
                                     static_cast<std::uint32_t>(bytes[i + 2]);
        out[pos++] = UuCharacter(static_cast<std::uint8_t>(triple >> 18));
        out[pos++] = UuCharacter(static_cast<std::uint8_t>(triple >> 12));
        out[pos++] = UuCharacter(static_cast<std::uint8_t>(triple >> 6));
        out[pos++] = UuCharacter(static_cast<std::uint8_t>(triple));
    }
    out[pos++] = '\r';
    out[pos++] = '\n';
    out[pos] = '\0';
    return pos;
}
