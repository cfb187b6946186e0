#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

class CFileLog;
struct Deliverable;

// The pieces of reading flash back through a display record, none of which
// touches the wire: the reply text as it arrives (echo removal, line
// splitting), the decoding of one display line, and the area the lines fill
// and that is compared with the image.
//
// A display reply is the echo of the record, then lines "AAAA" separator
// "DDDD..." CR LF: the address of the line's first byte, one separator
// character, up to 16 data bytes as hex pairs.

// Most data bytes taken from one display line.
constexpr std::uint32_t kDisplayLineBytes = 16;
// Largest accepted distance of a line's address above the first address asked for.
constexpr std::uint32_t kDisplayMaxDistance = 137;
// Bytes of the area the lines are stored into.
constexpr std::uint32_t kReadBackArea = 138;
// Characters of the reply text, its terminating zero included.
constexpr std::uint32_t kReadBackBuffer = 384;

// The text of one display reply, collected over several reads. The first
// read's leading characters are the echo of the record and are dropped;
// complete lines are then taken off the front one by one.
class ReadBackText {
  public:
    explicit ReadBackText(std::uint32_t echoLength) : m_echoLength(echoLength) {}

    // No room for another read: the text fills the buffer without a complete line.
    bool Full() const { return m_held + 1 >= kCapacity; }
    // Where the next read appends, and how much it may append.
    char* End() { return m_text.data() + m_held; }
    std::uint32_t Room() const { return kCapacity - m_held; }
    // Counts the characters a read appended at End(); after the first read
    // drops the echo (all of it, or whatever part of it arrived).
    void Appended(std::uint32_t received);

    // The first character held, or 0 when nothing is held.
    char First() const { return m_held > 0 ? m_text[0] : '\0'; }
    bool Empty() const { return m_held == 0; }
    // Everything held, from the front.
    std::string_view Held() const { return {m_text.data(), m_held}; }
    // The length of the line at the front, without its CR LF; nothing while
    // no CR LF has arrived.
    std::optional<std::uint32_t> NextLine() const;
    // Removes the front line of that length and its CR LF.
    void DropLine(std::uint32_t length);

  private:
    static constexpr std::uint32_t kCapacity = kReadBackBuffer - 1;

    std::array<char, kReadBackBuffer> m_text{};
    std::uint32_t m_held = 0;
    std::uint32_t m_echoLength;
    bool m_echoRemoved = false;
};

// Two hex digits, high first, into one byte (Ascii2Hex: a character that is
// no hex digit decodes as 0 and is logged).
std::uint8_t DecodeHexPair(char high, char low, const Deliverable& deliverable, CFileLog& log);

// One decoded display line.
struct DisplayLine {
    std::uint32_t address = 0;  // its first four characters as hex digits
    // The address lies within kDisplayMaxDistance above the first address
    // asked for; the data are decoded only then.
    bool inWindow = false;
    std::uint32_t distance = 0;  // address - first address asked for (unsigned)
    std::uint32_t count = 0;     // data bytes decoded
    std::array<std::uint8_t, kDisplayLineBytes> bytes{};
};

// Decodes the line at the front of text, length characters before its CR LF
// (text goes on with the CR LF and whatever was held after it). The address
// is the first four characters of text, even when the line is shorter (the
// digits past the held text count as 0). Data pairs start at the sixth
// character and end at the line end, a CR or the 16th byte; an odd last
// digit pairs with the CR that ends the line. Characters that are no hex
// digits decode as 0 and are logged by Ascii2Hex, address first.
DisplayLine ParseDisplayLine(std::string_view text, std::uint32_t length, std::uint32_t first,
                             const Deliverable& deliverable, CFileLog& log);

// The bytes read back for count addresses from a first one. A position
// counts as read only once a line for its own address has filled it: bytes
// that land elsewhere (a repeated line, lines beyond the range) never stand
// in for it.
class ReadBackArea {
  public:
    // count: at most kReadBackArea.
    explicit ReadBackArea(std::uint32_t count)
        : m_count(count < kReadBackArea ? count : kReadBackArea) {}

    // Stores a line's bytes at their positions; bytes beyond count are dropped.
    void Take(const DisplayLine& line);
    bool Complete() const { return m_filledCount == m_count; }
    // The first count bytes equal expected (count bytes).
    bool Holds(const std::uint8_t* expected) const;
    const std::uint8_t* Bytes() const { return m_area.data(); }

  private:
    std::uint32_t m_count;
    std::array<std::uint8_t, kReadBackArea> m_area{};
    std::array<bool, kReadBackArea> m_filled{};
    std::uint32_t m_filledCount = 0;
};
