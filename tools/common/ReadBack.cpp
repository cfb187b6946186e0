#include "tools/common/ReadBack.h"

#include "tools/common/InputFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace {

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// One record: ":" LL AAAA TT DD... CC and CR LF.
void AppendRecord(std::string& text, std::uint8_t type, std::uint16_t address,
                  const std::uint8_t* data, std::size_t count) {
    char digits[4];
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(count));
    text += ':';
    text += digits;
    char field[8];
    std::snprintf(field, sizeof field, "%04X%02X", static_cast<unsigned>(address),
                  static_cast<unsigned>(type));
    text += field;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(data[i]));
        text += digits;
        sum += data[i];
    }
    std::snprintf(digits, sizeof digits, "%02X", (0x100u - (sum & 0xFF)) & 0xFF);
    text += digits;
    text += "\r\n";
}

}  // namespace

bool ParseNumber(const std::string& text, std::uint32_t& value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    if (first == last || !std::isxdigit(static_cast<unsigned char>(*first))) {
        return false;
    }
    const auto [ptr, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    return ec == std::errc() && ptr == last;
}

void AddReadOptions(CLI::App& command, ReadRequest& request) {
    const CLI::Validator number(
        [](std::string& text) {
            std::uint32_t value = 0;
            return ParseNumber(text, value)
                       ? std::string()
                       : "'" + text + "' is no number (decimal, or hexadecimal with 0x)";
        },
        "NUMBER");
    command.add_option("--start", request.start, "first address (default: the flash start)")
        ->check(number)
        ->type_name("A");
    command
        .add_option("--length", request.length, "bytes to read (default: to the end of the flash)")
        ->check(number)
        ->type_name("N");
    command.add_option("-o,--output", request.output, "the file to write (.bin or .hex)")
        ->required()
        ->type_name("OUT");
}

bool ResolveRange(const ReadRequest& request, std::uint32_t flashSize, const std::string& what,
                  std::uint32_t& start, std::uint32_t& length, std::string& error) {
    start = 0;
    if (!request.start.empty() && !ParseNumber(request.start, start)) {
        error = "--start '" + request.start + "' is no number";
        return false;
    }
    if (flashSize == 0) {
        error = what + " has no flash to read";
        return false;
    }
    if (start >= flashSize) {
        error = "--start " + Hex(start, 8) + " lies beyond the flash of " + what + " (" +
                std::to_string(flashSize) + " bytes, up to " + Hex(flashSize - 1, 8) + ")";
        return false;
    }
    length = flashSize - start;
    if (!request.length.empty() && !ParseNumber(request.length, length)) {
        error = "--length '" + request.length + "' is no number";
        return false;
    }
    if (length == 0) {
        error = "--length 0 reads nothing";
        return false;
    }
    if (std::uint64_t{start} + length > flashSize) {
        error = "--start " + Hex(start, 8) + " --length " + std::to_string(length) +
                " goes beyond the flash of " + what + " (" + std::to_string(flashSize) +
                " bytes, up to " + Hex(flashSize - 1, 8) + ")";
        return false;
    }
    return true;
}

std::vector<std::uint8_t> MemoryFileBytes(const std::string& path, std::uint32_t start,
                                          const std::vector<std::uint8_t>& bytes) {
    if (!HasExtension(path, ".hex") && !HasExtension(path, ".ihx")) {
        return bytes;
    }
    std::string text;
    std::uint32_t upper = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::uint64_t address = std::uint64_t{start} + at;
        // A record never crosses a 64 KiB boundary.
        const std::size_t room = static_cast<std::size_t>(0x10000 - (address & 0xFFFF));
        const std::size_t count = std::min({std::size_t{16}, bytes.size() - at, room});
        const auto high = static_cast<std::uint32_t>(address >> 16);
        if (high != upper) {
            const std::uint8_t data[2] = {static_cast<std::uint8_t>(high >> 8),
                                          static_cast<std::uint8_t>(high)};
            AppendRecord(text, 0x04, 0, data, 2);
            upper = high;
        }
        AppendRecord(text, 0x00, static_cast<std::uint16_t>(address & 0xFFFF), bytes.data() + at,
                     count);
        at += count;
    }
    AppendRecord(text, 0x01, 0, nullptr, 0);
    return {text.begin(), text.end()};
}

std::string MismatchText(std::uint32_t address, std::uint8_t target, std::uint8_t image) {
    return "differs at " + Hex(address, 8) + ": target " + Hex(target, 2) + ", image " +
           Hex(image, 2);
}
