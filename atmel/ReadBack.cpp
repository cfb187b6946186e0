/*
 * Turns the text of a display reply into bytes that can be compared with an image. Reads append at
 * the end of ReadBackText; each line that NextLine finds at the front goes through
 * ParseDisplayLine into ReadBackArea::Take, and DropLine then moves the rest forward. A line has
 * to be parsed before it is dropped, because parsing reads the held text in place.
 */
#include "atmel/ReadBack.h"

#include <algorithm>
#include <cstring>

#include "support/HexImage.h"

std::uint8_t DecodeHexPair(char high, char low, const Deliverable& deliverable, CFileLog& log) {
    // High digit first, so that a log of two bad digits names them in order.
    const std::uint8_t highValue = Ascii2Hex(high, deliverable, log);
    const std::uint8_t lowValue = Ascii2Hex(low, deliverable, log);
    return static_cast<std::uint8_t>((highValue << 4) | lowValue);
}

// --- ReadBackText -----------------------------------------------------------

void ReadBackText::Appended(std::uint32_t received) {
    // Caps the held text at 382 characters, which is where Full() turns true, so a larger count
    // cannot push End() past the array.
    m_held += std::min(received, kCapacity - 1 - m_held);
    if (!m_echoRemoved) {
        const std::uint32_t drop = std::min(m_echoLength, m_held);
        std::memmove(m_text.data(), m_text.data() + drop, m_held - drop);
        m_held -= drop;
        m_echoRemoved = true;
    }
}

std::optional<std::uint32_t> ReadBackText::NextLine() const {
    std::uint32_t lineEnd = 0;
    // Written as lineEnd + 1 < m_held because m_held - 1 would wrap when nothing is held. A blank
    // line returns 0, which differs from no line.
    while (lineEnd + 1 < m_held && !(m_text[lineEnd] == '\r' && m_text[lineEnd + 1] == '\n')) {
        ++lineEnd;
    }
    if (lineEnd + 1 >= m_held) {
        return std::nullopt;
    }
    return lineEnd;
}

void ReadBackText::DropLine(std::uint32_t length) {
    const std::uint32_t consumed = std::min(length + 2, m_held);
    std::memmove(m_text.data(), m_text.data() + consumed, m_held - consumed);
    m_held -= consumed;
    m_text[m_held] = '\0';
}

// --- display lines ----------------------------------------------------------

DisplayLine ParseDisplayLine(std::string_view text, std::uint32_t length, std::uint32_t first,
                             const Deliverable& deliverable, CFileLog& log) {
    // A digit beyond the held text counts as the zero of a cleared buffer.
    auto charAt = [&](std::uint32_t i) { return i < text.size() ? text[i] : '\0'; };
    DisplayLine line;
    for (std::uint32_t i = 0; i < 4; ++i) {
        line.address = (line.address << 4) | Ascii2Hex(charAt(i), deliverable, log);
    }
    line.distance = line.address - first;
    // The subtraction is unsigned, so one comparison rejects both sides: with first 0x0100,
    // address 0x0189 gives 137 and passes, while 0x00F0 wraps to 0xFFFFFFF0 and fails.
    line.inWindow = line.distance <= kDisplayMaxDistance;
    if (!line.inWindow) {
        return line;
    }
    // The fifth character separates the address from the data.
    for (std::uint32_t i = 5; i < length && charAt(i) != '\r' && line.count < kDisplayLineBytes;
         i += 2) {
        line.bytes[line.count++] = DecodeHexPair(charAt(i), charAt(i + 1), deliverable, log);
    }
    return line;
}

// --- ReadBackArea -----------------------------------------------------------

void ReadBackArea::Take(const DisplayLine& line) {
    for (std::uint32_t index = 0; index < line.count; ++index) {
        const std::uint32_t position = line.distance + index;
        // Also the bounds check of the array: a line at distance 137 with 16 bytes would reach
        // position 152.
        if (position >= m_count) {
            continue;  // beyond the range: not compared, dropped
        }
        m_area[position] = line.bytes[index];
        // A repeated line overwrites its bytes but is not counted again, so Complete() cannot turn
        // true early.
        if (!m_filled[position]) {
            m_filled[position] = true;
            ++m_filledCount;
        }
    }
}

// Positions no line has filled compare as 0, so the answer describes the chip only once Complete()
// is true.
bool ReadBackArea::Holds(const std::uint8_t* expected) const {
    return std::equal(m_area.begin(), m_area.begin() + m_count, expected);
}
