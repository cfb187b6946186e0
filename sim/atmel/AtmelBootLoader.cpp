/*
 * Plays the target end of a serial line whose host sends hex records. Host bytes pass the mute,
 * ignore, application and reset filters in OnHostBytes, then OnCharacter echoes them and gathers a
 * record. CompleteRecord applies queued faults, checks the checksum and lets Execute pick a
 * handler, which works on the flash and the special bytes. Replies leave through the output
 * callback, with the echo ahead of the reply. Line changes reset the chip, which drops a
 * half-received record but keeps flash, special bytes and queued faults.
 */
#include "sim/atmel/AtmelBootLoader.h"

#include <algorithm>
#include <cstdio>

namespace {

// Also the index of the first data digit.
constexpr std::size_t kHeaderLength = 9;  // ":LLAAAATT"
constexpr std::size_t kBytesPerLine = 16;
// Doubles as the tail of a read function's answer: version byte 0x25 goes out as "25." and CR LF.
const std::string kDone = ".\r\n";
const std::string kBadRecord = "X\r\n";
const std::string kRefused = "P\r\n";
const std::string kReadRefused = "L\r\n";

// The -1 for anything but a hex digit is what lets OnCharacter end a malformed record.
int HexValue(char character) {
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    return -1;
}

// Needs two hex digits at position; OnCharacter lets no other character into a record that
// completes. "1F" gives 1 * 16 + 15 = 31.
std::uint8_t ByteAt(const std::string& text, std::size_t position) {
    return static_cast<std::uint8_t>(HexValue(text[position]) * 16 + HexValue(text[position + 1]));
}

// The mask keeps the result at four digits, so it fits the buffer with its terminator.
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
    return text;
}

std::string Hex2(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

}  // namespace

AtmelBootLoader::AtmelBootLoader(Output output) : m_output(std::move(output)) {
    // Erased flash reads FF. ProgramData ANDs into these cells, so they need this start value.
    m_flash.fill(0xFF);
}

// The callback holds a reference to the wire and the destructor calls it again, so the wire must
// outlive the model.
AtmelBootLoader::AtmelBootLoader(VirtualWire& wire)
    : AtmelBootLoader(
          [&wire](const std::string& bytes, std::uint32_t delayMs) { wire.Emit(bytes, delayMs); }) {
    m_wire = &wire;
    wire.Attach(this);
}

// Detaches, or the wire would keep a pointer to a destroyed endpoint. A model built on a plain
// callback has no wire.
AtmelBootLoader::~AtmelBootLoader() {
    if (m_wire != nullptr) {
        m_wire->Attach(nullptr);
    }
}

// Picks records by the type digits at index 7 and 8. Records that a bad character cut off before
// the type are too short and are left out.
std::vector<std::string> AtmelBootLoader::RecordsOfType(int type) const {
    std::vector<std::string> result;
    for (const std::string& record : m_records) {
        if (record.size() >= kHeaderLength &&
            HexValue(record[7]) * 16 + HexValue(record[8]) == type) {
            result.push_back(record);
        }
    }
    return result;
}

// Faults are tried in the order they were queued, and the first match with uses left is taken.
void AtmelBootLoader::AnswerWith(char answer, int times, RecordMatch match) {
    m_answerFaults.push_back({std::move(match), times, answer, 0});
}

// While an entry waits in this list, OnCharacter holds back the echo of new records, whether they
// match or not.
void AtmelBootLoader::EchoOnly(std::size_t chars, int times, RecordMatch match) {
    m_echoFaults.push_back({std::move(match), times, 0, chars});
}

// The index counts from the display's start address. If it lies past the end, nothing is inverted
// but the use is still spent.
void AtmelBootLoader::CorruptReadBack(int times, std::size_t index) {
    m_corruptTimes = times;
    m_corruptIndex = index;
}

void AtmelBootLoader::RepeatDisplayLine(int times, std::size_t line) {
    m_repeatTimes = times;
    m_repeatLine = line;
}

// The filters run per byte, because a record within this same write can start the application and
// the bytes after it must then be dropped.
void AtmelBootLoader::OnHostBytes(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // Tested first, so muted bytes do not use up the ignore count.
        if (m_silent) {
            continue;
        }
        if (m_ignoreBytes > 0) {
            --m_ignoreBytes;
            continue;
        }
        // The application runs now, or the chip is held in reset: the boot
        // loader does not listen.
        if (m_applicationStarted || m_heldInReset) {
            continue;
        }
        OnCharacter(static_cast<char>(data[i]));
    }
}

void AtmelBootLoader::WireBoard(const ControlWiring& wiring) {
    m_pins = TargetPins::At89(wiring);
    // The wire reports changes alone, so the present levels have to be fetched here.
    if (m_wire != nullptr) {
        m_pins->SetLine(ControlLine::Dtr, m_wire->Dtr());
        m_pins->SetLine(ControlLine::Rts, m_wire->Rts());
    }
    m_heldInReset = m_pins->ResetPinHigh();
}

void AtmelBootLoader::StartInApplication() {
    // Setting bit 6 as well makes a later pin reset return to the application, unless the boot pin
    // is low: 0xBF becomes 0xFF.
    m_jumpBitByte |= 0x40;
    m_applicationStarted = true;
}

void AtmelBootLoader::OnControlLine(ControlLine line, bool on) {
    if (!m_pins) {
        return;
    }
    const bool wasHigh = m_pins->ResetPinHigh();
    m_pins->SetLine(line, on);
    // A change that leaves the reset pin where it was, such as one of the boot pin, just updates
    // the pins.
    if (wasHigh == m_pins->ResetPinHigh()) {
        return;
    }
    OnPurge();  // a record in progress is lost with the reset
    m_heldInReset = !wasHigh;
    // The level did change, so "was high" means the reset has just ended. The boot pin and the
    // jump bit are sampled at this moment.
    if (wasHigh) {
        ++m_pinResets;
        const bool bootLoader = !m_pins->BootPinHigh() || (m_jumpBitByte & 0x40) == 0;
        m_applicationStarted = !bootLoader;
    }
}

void AtmelBootLoader::OnPurge() {
    m_inRecord = false;
    m_record.clear();
    m_echoed = 0;
}

void AtmelBootLoader::OnCharacter(char character) {
    // A colon starts afresh even inside a record, so a host can recover after a broken one.
    if (character == ':') {
        if (m_inRecord && m_echoed < m_record.size()) {
            // An unfinished record is dropped, its echo still goes out.
            m_output(m_record.substr(m_echoed), 0);
        }
        m_inRecord = true;
        m_record.assign(1, ':');
        // The chip echoes every character as it arrives. Only a pending
        // partial-echo fault, which needs the whole record to match, holds
        // the echo back until the record is complete.
        m_echoed = 0;
        if (m_echoFaults.empty()) {
            m_output(m_record, 0);
            m_echoed = m_record.size();
        }
        return;
    }
    if (!m_inRecord) {
        // Outside a record every character only comes back (so "U" answers the autobaud).
        m_output(std::string(1, character), 0);
        return;
    }
    // Compared before the push: a held-back echo stays at 0 while the record already has its
    // colon, so the choice made at the colon lasts for the whole record.
    const bool echoing = m_echoed == m_record.size();
    m_record.push_back(character);
    if (echoing) {
        m_output(std::string(1, character), 0);
        m_echoed = m_record.size();
    }
    // Any non-hex character, CR and LF included, ends the record at once. It is kept in the record
    // list, and an echo still held back goes out before the "X".
    if (HexValue(character) < 0) {
        m_records.push_back(m_record);
        m_inRecord = false;
        Answer(m_record.substr(m_echoed), kBadRecord);
        return;
    }
    if (m_record.size() >= kHeaderLength) {
        // 11 is the colon, eight header digits and two checksum digits; each data byte adds two.
        // Length 0x10 gives 11 + 32 = 43 characters.
        const std::size_t total = 11 + 2 * static_cast<std::size_t>(ByteAt(m_record, 1));
        if (m_record.size() == total) {
            CompleteRecord();
        }
    }
}

void AtmelBootLoader::Answer(const std::string& echo, const std::string& reply) {
    if (!echo.empty()) {
        m_output(echo, 0);
    }
    if (!reply.empty()) {
        m_output(reply, m_answerDelayMs);
    }
}

// A text, when given, decides alone and the type is ignored.
bool AtmelBootLoader::Matches(const RecordMatch& match, int type, const std::string& text) {
    if (!match.text.empty()) {
        return match.text == text;
    }
    return match.type < 0 || match.type == type;
}

bool AtmelBootLoader::TakeFault(std::vector<RecordFault>& faults, int type, const std::string& text,
                                RecordFault& taken) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->times > 0 && Matches(it->match, type, text)) {
            // Copied before the count drops, because the last use erases the entry. The loop must
            // end there, as the iterator is no longer valid.
            taken = *it;
            if (--it->times == 0) {
                faults.erase(it);
            }
            return true;
        }
    }
    return false;
}

void AtmelBootLoader::CompleteRecord() {
    const std::string text = m_record;
    m_inRecord = false;
    m_record.clear();
    m_records.push_back(text);

    const std::size_t length = ByteAt(text, 1);
    const int type = ByteAt(text, 7);
    unsigned sum = 0;
    // The sum takes in the checksum byte, so a good record ends in 00: ":00000001FF" adds up to
    // 0x100.
    for (std::size_t position = 1; position + 1 < text.size(); position += 2) {
        sum += ByteAt(text, position);
    }

    // What was echoed while the record came in is out already.
    const std::size_t echoed = std::min(m_echoed, text.size());
    std::string echo = text.substr(echoed);
    RecordFault fault;
    // Applies if nothing was echoed yet; a fault queued in mid-record waits for a later one. With
    // three characters, ":00000001FF" echoes as ":00".
    if (echoed == 0 && TakeFault(m_echoFaults, type, text, fault)) {
        echo = text.substr(0, std::min(fault.echo, text.size()));
    }
    // Comes before the checksum test, so a forced answer also replaces the "X" of a bad record.
    // The record is not carried out.
    if (TakeFault(m_answerFaults, type, text, fault)) {
        Answer(echo, std::string(1, fault.answer) + "\r\n");
        return;
    }
    if ((sum & 0xFF) != 0) {
        Answer(echo, kBadRecord);
        return;
    }

    std::vector<std::uint8_t> data;
    data.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        data.push_back(ByteAt(text, kHeaderLength + 2 * i));
    }
    const auto address = static_cast<std::uint16_t>(ByteAt(text, 3) << 8 | ByteAt(text, 5));
    // The echo must leave before Execute, since Display sends its lines itself and they would
    // otherwise overtake it.
    if (!echo.empty()) {
        m_output(echo, 0);
    }
    const std::string reply = Execute(type, address, data);
    if (!reply.empty()) {
        m_output(reply, m_answerDelayMs);
    }
}

std::string AtmelBootLoader::Execute(int type, std::uint16_t address,
                                     const std::vector<std::uint8_t>& data) {
    switch (type) {
        case 0x00:
            return ProgramData(address, data);
        case 0x03:
            return WriteFunction(data);
        case 0x04:
            return DisplayFunction(data);
        case 0x05:
            return ReadFunction(data);
        // Unlisted types end here, so the end-of-file record, type 01, is answered "X".
        default:
            return kBadRecord;
    }
}

std::string AtmelBootLoader::ProgramData(std::uint16_t address,
                                         const std::vector<std::uint8_t>& data) {
    if (WriteProtected()) {
        return kRefused;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Programming only clears bits; an erase sets them again.
        m_flash[(address + i) & 0xFFFF] &= data[i];
    }
    return kDone;
}

std::string AtmelBootLoader::WriteFunction(const std::vector<std::uint8_t>& data) {
    if (data.size() == 1 && data[0] == 0x07) {
        m_flash.fill(0xFF);
        m_securityByte = 0xFF;  // a full erase also lifts the protection
        return kDone;
    }
    if (data.size() == 2 && data[0] == 0x05 && data[1] <= 0x01) {
        // The AND can raise the level but not lower it: FC stays FC when level 1 is asked for. A
        // full erase sets it back.
        m_securityByte &= data[1] == 0x00 ? 0xFE : 0xFC;
        return kDone;
    }
    if (data.size() == 3 && data[0] == 0x0A && data[1] == 0x04 && data[2] == 0x01) {
        if (WriteProtected()) {
            return kRefused;
        }
        m_jumpBitByte |= 0x40;
        return kDone;
    }
    // The first byte alone decides, whatever follows it. From here OnHostBytes drops input until a
    // pin reset or ReturnToBootLoader.
    if (!data.empty() && data[0] == 0x03) {
        m_applicationStarted = true;  // the chip leaves the boot loader without a word
        return {};
    }
    return kBadRecord;
}

std::string AtmelBootLoader::DisplayFunction(const std::vector<std::uint8_t>& data) {
    if (data.size() != 5) {
        return kBadRecord;
    }
    const unsigned start = data[0] << 8 | data[1];
    const unsigned end = data[2] << 8 | data[3];
    // Both ends are inclusive, so equal addresses mean one byte.
    if (end < start) {
        return kBadRecord;
    }
    if (data[4] == 0x01) {
        return BlankCheck(start, end);
    }
    if (data[4] != 0x00) {
        return kBadRecord;
    }
    return Display(start, end);
}

// Runs under read protection too. A first programmed byte at 0x0123 answers "0123" and CR LF.
std::string AtmelBootLoader::BlankCheck(unsigned start, unsigned end) const {
    for (unsigned address = start; address <= end; ++address) {
        if (m_flash[address] != 0xFF) {
            return Hex4(address) + "\r\n";
        }
    }
    return kDone;
}

std::string AtmelBootLoader::Display(unsigned start, unsigned end) {
    if (ReadProtected()) {
        return kReadRefused;
    }

    const bool corrupt = m_corruptTimes > 0;
    if (corrupt) {
        --m_corruptTimes;
    }
    std::vector<std::string> lines;
    // Lines count from start and are not aligned: 0x0005 to 0x0018 gives "0005=" with 16 bytes and
    // "0015=" with 4.
    for (unsigned lineStart = start; lineStart <= end; lineStart += kBytesPerLine) {
        std::string line = Hex4(lineStart) + "=";
        const unsigned lineEnd = std::min<unsigned>(end, lineStart + kBytesPerLine - 1);
        for (unsigned address = lineStart; address <= lineEnd; ++address) {
            std::uint8_t value = m_flash[address];
            if (corrupt && address == start + m_corruptIndex) {
                value = static_cast<std::uint8_t>(~value);
            }
            line += Hex2(value);
        }
        lines.push_back(line + "\r\n");
    }
    if (m_repeatTimes > 0) {
        --m_repeatTimes;
        // Taken as a copy, because the fill overwrites the line it came from. There is at least
        // one line, as end is not below start.
        const std::string repeated = lines[std::min(m_repeatLine, lines.size() - 1)];
        std::fill(lines.begin(), lines.end(), repeated);
    }
    std::uint32_t delay = m_answerDelayMs;
    for (const std::string& line : lines) {
        // Delays add up: an answer delay of 10 and a line delay of 5 make the lines due at 15, 20
        // and 25 ms.
        delay += m_lineDelayMs;
        m_output(line, delay);
    }
    return {};
}

std::string AtmelBootLoader::ReadFunction(const std::vector<std::uint8_t>& data) {
    if (data.size() != 2) {
        return kBadRecord;
    }
    std::uint8_t value = 0;
    if (data[0] == 0x0F && data[1] == 0x00) {
        value = m_versionByte;
    } else if (data[0] == 0x07 && data[1] == 0x00) {
        value = m_securityByte;
    } else if (data[0] == 0x0B && data[1] == 0x00) {
        value = m_jumpBitByte;
    } else {
        return kBadRecord;
    }
    // The special bytes can be read at any security level.
    return Hex2(value) + kDone;
}
