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

bool UuDecodeLine(std::string_view line, std::vector<std::uint8_t>& out, std::uint64_t& sum) {
    const auto valid = [](char c) { return c >= 0x20 && c <= 0x60; };
    if (line.empty() || !valid(line[0])) {
        return false;
    }
    const std::size_t count = static_cast<std::size_t>((line[0] - 0x20) & 0x3F);
    const std::size_t characters = (count + 2) / 3 * 4;
    if (count == 0 || count > kUuLineBytes || line.size() < 1 + characters) {
        return false;
    }
    for (std::size_t i = 1; i <= characters; ++i) {
        if (!valid(line[i])) {
            return false;
        }
    }
    for (std::size_t i = 0, pos = 1; i < count; i += 3, pos += 4) {
        std::uint32_t triple = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            triple = (triple << 6) | (static_cast<std::uint32_t>(line[pos + k] - 0x20) & 0x3F);
        }
        for (std::size_t k = 0; k < 3 && i + k < count; ++k) {
            const auto byte = static_cast<std::uint8_t>(triple >> (16 - 8 * k));
            out.push_back(byte);
            sum += byte;
        }
    }
    return true;
}
