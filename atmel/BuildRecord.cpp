/*
 * Turns a type, an address and data bytes into one hex text record, writing digits through
 * AppendByte while a running sum collects what the closing checksum needs; the shorter BuildRecord
 * forwards with address 0.
 */
#include "atmel/BuildRecord.h"

#include <new>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& text, std::uint8_t value) {
    text.push_back(kHexDigits[value >> 4]);
    text.push_back(kHexDigits[value & 0x0F]);
}

}  // namespace

std::optional<std::string> BuildRecord(std::uint8_t type, std::uint32_t address,
                                       std::uint8_t length, const std::uint8_t* data) {
    if (length != 0 && data == nullptr) {
        return std::nullopt;
    }
    // The record is the only thing built on the heap here; running out of
    // memory is reported as "no record", never thrown at the caller.
    try {
        std::string text;
        // Colon, eight header digits and two checksum digits make 11; two data bytes bring it to
        // 15 characters.
        text.reserve(11 + 2 * static_cast<std::size_t>(length));
        const auto addressHigh = static_cast<std::uint8_t>((address >> 8) & 0xFF);
        const auto addressLow = static_cast<std::uint8_t>(address & 0xFF);
        std::uint8_t sum = static_cast<std::uint8_t>(length + addressHigh + addressLow + type);
        text.push_back(':');
        AppendByte(text, length);
        AppendByte(text, addressHigh);
        AppendByte(text, addressLow);
        AppendByte(text, type);
        for (std::size_t i = 0; i < length; ++i) {
            AppendByte(text, data[i]);
            sum = static_cast<std::uint8_t>(sum + data[i]);
        }
        // A sum of 0 gives 0x100, which the cast cuts to 00. For type 03 with data 07 the sum is
        // 01 + 03 + 07 = 0B, so F5 closes the record.
        AppendByte(text, static_cast<std::uint8_t>(0x100 - sum));
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::string> BuildRecord(std::uint8_t type, std::uint8_t length,
                                       const std::uint8_t* data) {
    return BuildRecord(type, 0, length, data);
}
