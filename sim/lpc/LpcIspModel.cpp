/*
 * Models a chip's serial in-system programming dialogue in memory, with fault hooks for the host's
 * error paths. OnByte echoes input and gathers lines, and OnLine hands each to the step that
 * m_state names: synchronising, crystal, command, data, checksum or read acknowledgement.
 * ExecuteCommand parses a command and calls its handler, which checks its parameters before it
 * changes memory. Data reaches flash in two steps: W fills RAM through UU-coded lines, then C
 * copies RAM to flash. C and E need an unlock by U and sectors prepared by P, and they use that
 * preparation up.
 */
#include "sim/lpc/LpcIspModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Memory takes addresses from here up as RAM and lower ones as flash.
constexpr std::uint32_t kRamBase = 0x40000000;
// The boot block's exception vectors, mapped over the start of flash.
constexpr std::uint64_t kBootVectorBytes = 64;
constexpr std::uint32_t kUnlockCode = 23130;

// ISP status codes.
enum : int {
    // The host receives these as decimal text, so the values are part of the protocol and must not
    // be renumbered.
    kCmdSuccess = 0,
    kInvalidCommand = 1,
    kSrcAddrError = 2,
    kDstAddrError = 3,
    kSrcAddrNotMapped = 4,
    kDstAddrNotMapped = 5,
    kCountError = 6,
    kInvalidSector = 7,
    kSectorNotPrepared = 9,
    kCompareError = 10,
    kParamError = 12,
    kAddrError = 13,
    kAddrNotMapped = 14,
    kCmdLocked = 15,
    kInvalidCode = 16,
    kCodeReadProtection = 19,
};

// Expands runs into one entry per sector, lowest address first: {8, 4096} becomes eight entries of
// 4096.
std::vector<std::uint32_t> Repeat(std::initializer_list<std::pair<int, std::uint32_t>> runs) {
    std::vector<std::uint32_t> sizes;
    for (const auto& [count, size] : runs) {
        sizes.insert(sizes.end(), static_cast<std::size_t>(count), size);
    }
    return sizes;
}

// Decimal parameters of a command; false when one is not a number.
bool ParseNumbers(const std::string& text, std::vector<long long>& numbers) {
    // Appends to numbers, so callers pass an empty vector. Empty text succeeds with no numbers,
    // which is how a bare command letter gets through.
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        char* end = nullptr;
        const long long value = std::strtoll(token.c_str(), &end, 10);
        // The whole token has to be consumed: "12a" stops at the "a" and is refused.
        if (end == token.c_str() || *end != '\0') {
            return false;
        }
        numbers.push_back(value);
    }
    return true;
}

// One UU character to its 6-bit value (the grave accent stands for 0).
std::uint8_t UuValue(char c) {
    // "M" is 0x4D and gives 0x2D, or 45. The mask turns the grave accent, 0x60, into 0, and a
    // space gives 0 too.
    return static_cast<std::uint8_t>((c - 0x20) & 0x3F);
}

// A 6-bit value as the boot loader sends it: 0 as the grave accent.
char UuChar(std::uint32_t value) {
    // The mask lets callers pass a shifted group with higher bits still set. 45 becomes "M".
    const auto six = static_cast<char>(value & 0x3F);
    return six == 0 ? '`' : static_cast<char>(six + 0x20);
}

// Lines of a read answer carry 45 bytes (the last one fewer); a checksum
// follows every 20 lines and the last line.
constexpr std::uint32_t kReadLineBytes = 45;
// A full block therefore carries 45 * 20 = 900 bytes.
constexpr std::uint32_t kReadBlockLines = 20;

}  // namespace

std::uint32_t LpcModelPart::FlashBytes() const {
    std::uint32_t total = 0;
    for (const std::uint32_t size : sectorSizes) {
        total += size;
    }
    return total;
}

LpcModelPart LpcModelPart::Lpc2148() {
    // 8 * 4 kB + 14 * 32 kB + 5 * 4 kB make 500 kB of flash.
    return {"LPC2148", 0x0402FF25u, 40u * 1024u, Repeat({{8, 4096}, {14, 32768}, {5, 4096}})};
}

LpcModelPart LpcModelPart::Lpc2104() {
    return {"LPC2104", 0xFFF0FF12u, 16u * 1024u, Repeat({{15, 8192}})};
}

LpcModelPart LpcModelPart::Lpc2210() {
    // Without sectors the flash is empty: sector numbers are all invalid, and a reset ends in the
    // boot loader for lack of user code.
    return {"LPC2210", 0x0301FF12u, 16u * 1024u, {}};
}

// The callback keeps a reference to the wire, and the destructor uses it again, so the wire must
// outlive the model.
LpcIspModel::LpcIspModel(VirtualWire& wire, LpcModelPart part)
    : m_output([&wire](const std::string& bytes) { wire.Emit(bytes); }),
      m_wire(&wire),
      m_part(std::move(part)) {
    wire.Attach(this);
    Reset();
}

LpcIspModel::LpcIspModel(Output output, LpcModelPart part)
    : m_output(std::move(output)), m_part(std::move(part)) {
    Reset();
}

LpcIspModel::~LpcIspModel() {
    // Without this the wire would go on calling a destroyed endpoint.
    if (m_wire != nullptr) {
        m_wire->Attach(nullptr);
    }
}

// Brings back a blank chip: flash, RAM, preparation and erase counts start over. StartAfterReset,
// in contrast, keeps flash and erase counts. Queued faults stay in both cases.
void LpcIspModel::Reset() {
    m_flash.assign(m_part.FlashBytes(), 0xFF);
    m_ram.assign(m_part.ramBytes, 0x00);
    m_prepared.assign(m_part.sectorSizes.size(), false);
    m_eraseCounts.assign(m_part.sectorSizes.size(), 0);
    m_state = m_applicationMode ? State::Application : State::Autobaud;
    // A reset pin held low by the board wins over either start state.
    if (m_pins && !m_pins->ResetPinHigh()) {
        m_state = State::HeldInReset;
    }
    m_line.clear();
    m_unlocked = false;
    m_crystalKHz = 0;
}

void LpcIspModel::WireBoard(const ControlWiring& wiring) {
    m_pins = TargetPins::Lpc(wiring);
    if (m_wire != nullptr) {
        // Changes alone are reported later, so the levels of the moment are read from the wire.
        m_pins->SetLine(ControlLine::Dtr, m_wire->Dtr());
        m_pins->SetLine(ControlLine::Rts, m_wire->Rts());
    }
    if (!m_pins->ResetPinHigh()) {
        m_state = State::HeldInReset;
    }
}

void LpcIspModel::OnControlLine(ControlLine line, bool on) {
    if (!m_pins) {
        return;
    }
    const bool wasHigh = m_pins->ResetPinHigh();
    m_pins->SetLine(line, on);
    // Going low stops the chip and drops a half-received line. Going high starts it, and the boot
    // pin is sampled at that moment alone: low asks for the boot loader.
    if (wasHigh && !m_pins->ResetPinHigh()) {
        m_state = State::HeldInReset;
        m_line.clear();
    } else if (!wasHigh && m_pins->ResetPinHigh()) {
        StartAfterReset(!m_pins->BootPinHigh());
    }
}

void LpcIspModel::StartAfterReset(bool ispRequested) {
    ++m_pinResets;
    // A pin reset loses RAM, preparation and unlock, so the host has to go through the whole
    // dialogue again.
    std::fill(m_ram.begin(), m_ram.end(), std::uint8_t{0});
    std::fill(m_prepared.begin(), m_prepared.end(), false);
    m_line.clear();
    m_unlocked = false;
    m_crystalKHz = 0;
    // Without valid user code the boot loader runs even if the boot pin did not ask for it.
    if (ispRequested || !HasValidUserCode()) {
        m_state = State::Autobaud;
    } else {
        m_state = m_applicationMode ? State::Application : State::Running;
    }
}

// The first eight little-endian words must add up to 0 modulo 2^32. Blank flash gives 8 *
// 0xFFFFFFFF = 0xFFFFFFF8, so an erased chip has no valid code. The sum reads m_flash directly,
// because VisibleByte would show the boot block's vectors instead.
bool LpcIspModel::HasValidUserCode() const {
    constexpr std::size_t kVectorBytes = 32;
    if (m_flash.size() < kVectorBytes) {
        return false;
    }
    std::uint32_t sum = 0;
    for (std::size_t word = 0; word < kVectorBytes; word += 4) {
        sum += static_cast<std::uint32_t>(m_flash[word]) |
               static_cast<std::uint32_t>(m_flash[word + 1]) << 8 |
               static_cast<std::uint32_t>(m_flash[word + 2]) << 16 |
               static_cast<std::uint32_t>(m_flash[word + 3]) << 24;
    }
    return sum == 0;
}

void LpcIspModel::SetApplicationMode(bool on) {
    m_applicationMode = on;
    // Switches between the two waiting states alone. A dialogue under way goes on, and the mode
    // then counts at the next reset or G command.
    if (on && m_state == State::Autobaud) {
        m_state = State::Application;
    } else if (!on && m_state == State::Application) {
        m_state = State::Autobaud;
    }
}

// While the count lasts, a "?" in autobaud or a finished line is answered with text and otherwise
// ignored, and echoes are off.
void LpcIspModel::InjectGarbage(std::string text, int count) {
    m_garbage = std::move(text);
    m_garbageCount = count;
}

void LpcIspModel::RefuseCommand(char letter, std::uint8_t status, int skip) {
    // The status goes out in decimal: 9 becomes "9" and CR LF.
    AnswerCommandWith(letter, std::to_string(status) + "\r\n", skip);
}

// skip is how many commands with this letter run normally first. The entry then serves one command
// and is gone.
void LpcIspModel::AnswerCommandWith(char letter, std::string statusText, int skip) {
    m_refusals.push_back({letter, skip, std::move(statusText)});
}

// The next count checksums are rejected even when right, with reply in place of "RESEND".
void LpcIspModel::AnswerChecksumsWrong(int count, std::string reply) {
    m_wrongChecksums = count;
    m_wrongChecksumReply = std::move(reply);
}

int LpcIspModel::EraseCount(std::uint32_t sector) const {
    return sector < m_eraseCounts.size() ? m_eraseCounts[sector] : 0;
}

void LpcIspModel::Emit(const std::string& text) {
    // Calling an empty std::function would throw, hence the test of m_output.
    if (!m_silent && !text.empty() && m_output) {
        m_output(text);
    }
}

void LpcIspModel::Echo(std::uint8_t byte) {
    if (m_echoDropped || m_garbageCount > 0) {
        return;
    }
    // m_dataLines counts finished lines, so it equals the number, from 0, of the line now coming
    // in. Resent lines count too.
    if (m_state == State::WriteData && m_dataLines == m_dropEchoAtLine) {
        return;
    }
    Emit(std::string(1, static_cast<char>(byte)));
}

void LpcIspModel::OnHostBytes(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        OnByte(data[i]);
    }
}

// Decides per byte, since one write may carry several lines and so cross several states.
void LpcIspModel::OnByte(std::uint8_t byte) {
    if (m_silent) {
        return;
    }
    switch (m_state) {
        case State::Running:
        case State::HeldInReset:
            return;
        case State::Application:
            OnApplicationByte(byte);
            return;
        case State::Autobaud:
            // Before synchronisation other bytes vanish without an echo, and the "?" itself is not
            // echoed either.
            if (byte == '?') {
                ++m_autobaudRequests;
                // The state stays at autobaud, so the host has to send another "?".
                if (m_garbageCount > 0) {
                    --m_garbageCount;
                    Emit(m_garbage);
                    return;
                }
                Emit(m_syncNoise + "Synchronized\r\n");
                m_state = State::SyncReply;
                m_line.clear();
            }
            return;
        case State::SyncReply:
            // A host that missed our answer asks again.
            if (byte == '?' && m_line.empty()) {
                ++m_autobaudRequests;
                Emit(m_syncNoise + "Synchronized\r\n");
                return;
            }
            break;
        default:
            break;
    }
    // A negative line number turns this off. RAM keeps what the earlier lines delivered.
    if (m_state == State::WriteData && m_silenceAtLine >= 0 && m_dataLines >= m_silenceAtLine) {
        m_silent = true;  // the cable is pulled in the middle of the write
        return;
    }
    // The echo goes out before the line is handled, so it precedes the answer, and it is judged by
    // the state the byte arrived in.
    Echo(byte);
    if (byte == '\n') {
        std::string line = m_line;
        m_line.clear();
        // A line ends at LF, and one CR before it is dropped, so both line endings work.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The line is swallowed and the state stays, as if the host's line had been garbled.
        if (m_garbageCount > 0) {
            --m_garbageCount;
            Emit(m_garbage);
            return;
        }
        OnLine(line);
    } else if (m_line.size() < 512) {
        m_line.push_back(static_cast<char>(byte));
    }
}

void LpcIspModel::OnApplicationByte(std::uint8_t byte) {
    // A "?" is answered at any point and throws away the line gathered so far. Nothing is echoed
    // in this state.
    if (byte == '?') {
        Emit("Bootloader\r\n");
        m_line.clear();
        return;
    }
    if (byte != '\n') {
        if (m_line.size() < 512) {
            m_line.push_back(static_cast<char>(byte));
        }
        return;
    }
    std::string line = m_line;
    m_line.clear();
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::vector<long long> numbers;
    if (line.size() > 2 && line[0] == 'T' && line[1] == ' ' &&
        ParseNumbers(line.substr(2), numbers) && numbers.size() == 1) {
        m_watchdogTicks = static_cast<std::uint32_t>(numbers[0]);
        Emit(m_watchdogReply);
    } else if (line.size() > 2 && line[0] == 'G' && line[1] == ' ' &&
               ParseNumbers(line.substr(2), numbers) && numbers.size() == 1 &&
               numbers[0] == static_cast<long long>(m_guard)) {
        // Reached when the number equals m_guard; another number gets no answer. Outcomes other
        // than the two below leave the application running.
        ++m_handovers;
        if (m_jumpOutcome == JumpOutcome::BootLoader) {
            m_state = State::Autobaud;  // the boot loader starts afresh
        } else if (m_jumpOutcome == JumpOutcome::Silent) {
            m_state = State::Running;
        }
    }
}

void LpcIspModel::OnLine(const std::string& line) {
    switch (m_state) {
        case State::SyncReply:
            // Anything but the exact word sends the model back to autobaud without a reply.
            if (line == "Synchronized") {
                // The override replaces the text alone; the state moves on whatever was sent, even
                // nothing.
                Emit(m_syncReplyOverride ? *m_syncReplyOverride : std::string("OK\r\n"));
                m_state = State::Crystal;
            } else {
                m_state = State::Autobaud;
            }
            return;
        case State::Crystal: {
            std::vector<long long> numbers;
            // A line that is not a single number is ignored and the state stays, so the host can
            // send the frequency again.
            if (ParseNumbers(line, numbers) && numbers.size() == 1) {
                m_crystalKHz = static_cast<std::uint32_t>(numbers[0]);
                Emit(m_crystalReplyOverride ? *m_crystalReplyOverride : std::string("OK\r\n"));
                m_state = State::Command;
            }
            return;
        }
        case State::Command:
            ExecuteCommand(line);
            return;
        case State::WriteData:
            OnDataLine(line);
            return;
        case State::WriteChecksum:
            OnChecksumLine(line);
            return;
        case State::ReadAck:
            OnReadAck(line);
            return;
        default:
            return;
    }
}

void LpcIspModel::Status(int status, const std::string& extra) {
    // Status(10, "4" and CR LF) sends two lines, "10" and "4".
    Emit(std::to_string(status) + "\r\n" + extra);
}

bool LpcIspModel::InFlash(std::uint64_t address, std::uint64_t count) const {
    // Computed in 64 bits, so the sum of a 32-bit address and count cannot wrap. A range that ends
    // exactly at the end of flash fits, and so does an empty one there.
    return address + count <= m_flash.size();
}

bool LpcIspModel::InRam(std::uint64_t address, std::uint64_t count) const {
    // The base is compared first, or the subtraction would wrap for flash addresses.
    return address >= kRamBase && address - kRamBase + count <= m_ram.size();
}

// Checks no bounds: callers must have passed the range through InFlash or InRam.
const std::uint8_t* LpcIspModel::Memory(std::uint64_t address) const {
    if (address >= kRamBase) {
        return m_ram.data() + (address - kRamBase);
    }
    return m_flash.data() + address;
}

std::uint8_t LpcIspModel::VisibleByte(std::uint64_t address) const {
    // While the boot block runs, its own exception vectors (eight LDR PC
    // instructions and the eight addresses they load) are mapped over the
    // first 64 bytes of flash.
    if (address < kBootVectorBytes) {
        // The lower 32 bytes repeat one instruction word; above them the words count up by 4, so
        // address 36 gives 0x7FFFE004.
        const std::uint32_t word =
            address < kBootVectorBytes / 2
                ? 0xE59FF018u
                : 0x7FFFE000u + 4 * static_cast<std::uint32_t>((address - 32) / 4);
        // Low byte first: addresses 0 to 3 read 18, F0, 9F, E5.
        return static_cast<std::uint8_t>(word >> (8 * (address % 4)));
    }
    return *Memory(address);
}

// For the LPC2148 layout, sector 8 starts at 8 * 4096 = 32768. A number past the last sector gives
// the flash size.
std::uint32_t LpcIspModel::SectorStart(std::uint32_t sector) const {
    std::uint32_t start = 0;
    for (std::uint32_t k = 0; k < sector && k < m_part.sectorSizes.size(); ++k) {
        start += m_part.sectorSizes[k];
    }
    return start;
}

// Finds the sectors that a range touches, and returns false for an empty or unmapped one, leaving
// first and last as they were. In the LPC2148 layout 512 bytes at 32512 end at 33024 and touch
// sectors 7 and 8.
bool LpcIspModel::SectorRange(std::uint64_t address, std::uint64_t count, std::uint32_t& first,
                              std::uint32_t& last) const {
    if (count == 0 || !InFlash(address, count)) {
        return false;
    }
    std::uint64_t start = 0;
    bool found = false;
    for (std::uint32_t k = 0; k < m_part.sectorSizes.size(); ++k) {
        const std::uint64_t end = start + m_part.sectorSizes[k];
        if (address < end && address + count > start) {
            if (!found) {
                first = k;
                found = true;
            }
            last = k;
        }
        start = end;
    }
    return found;
}

LpcIspModel::CommandHandler LpcIspModel::HandlerFor(char letter) {
    static constexpr struct {
        char letter;
        CommandHandler handler;
    } kHandlers[] = {
        {'U', &LpcIspModel::OnUnlock},       {'J', &LpcIspModel::OnReadPartId},
        {'K', &LpcIspModel::OnReadBootCode}, {'P', &LpcIspModel::OnPrepare},
        {'E', &LpcIspModel::OnErase},        {'W', &LpcIspModel::OnWrite},
        {'C', &LpcIspModel::OnCopy},         {'M', &LpcIspModel::OnCompare},
        {'G', &LpcIspModel::OnGo},           {'R', &LpcIspModel::OnRead},
    };
    // Letters are case-sensitive, and a letter without an entry yields nullptr, which becomes an
    // invalid command.
    for (const auto& entry : kHandlers) {
        if (entry.letter == letter) {
            return entry.handler;
        }
    }
    return nullptr;
}

void LpcIspModel::ExecuteCommand(const std::string& line) {
    // Recorded before any check, so refused, malformed and empty commands are in the list as well.
    // CR LF is added even if the host sent a bare LF.
    m_commands.push_back(line + "\r\n");
    if (line.empty()) {
        return;
    }
    const char letter = line[0];
    for (auto it = m_refusals.begin(); it != m_refusals.end(); ++it) {
        if (it->letter != letter) {
            continue;
        }
        // Counts one command down and stops, so this command runs normally and later entries for
        // the same letter do not see it.
        if (it->skip > 0) {
            --it->skip;
            break;
        }
        // The text is copied because the erase destroys the entry. This runs ahead of parsing, so
        // even a malformed command can get the forced answer.
        const std::string text = it->statusText;
        m_refusals.erase(it);
        Emit(text);
        return;
    }

    Params p;
    // The letter has to stand alone or be followed by a space: "P0 1" is an invalid command, "P 0
    // 1" is not.
    if (line.size() > 1 && line[1] != ' ') {
        Status(kInvalidCommand);
        return;
    }
    if (!ParseNumbers(line.substr(1), p)) {
        Status(kParamError);
        return;
    }
    const CommandHandler handler = HandlerFor(letter);
    if (handler == nullptr) {
        Status(kInvalidCommand);
        return;
    }
    (this->*handler)(p);
}

bool LpcIspModel::ValidSectors(long long first, long long last) const {
    // Signed on both sides, so a negative number from the host fails here and does not turn into a
    // huge index.
    return first >= 0 && last >= first && last < static_cast<long long>(m_part.sectorSizes.size());
}

void LpcIspModel::OnUnlock(const Params& p) {
    if (p.size() != 1) {
        Status(kParamError);
    } else if (p[0] != kUnlockCode) {
        // A wrong code does not take back an earlier unlock.
        Status(kInvalidCode);
    } else {
        m_unlocked = true;
        Status(kCmdSuccess);
    }
}

void LpcIspModel::OnReadPartId(const Params& /*p*/) {
    // The identifier goes out in decimal: 0x0402FF25 is sent as "67305253".
    Status(kCmdSuccess, std::to_string(m_part.partId) + "\r\n");
}

void LpcIspModel::OnReadBootCode(const Params& /*p*/) {
    // The minor number goes first: version 2.12 is sent as 0, 12, 2, one per line.
    Status(kCmdSuccess,
           std::to_string(m_versionMinor) + "\r\n" + std::to_string(m_versionMajor) + "\r\n");
}

void LpcIspModel::OnPrepare(const Params& p) {
    if (p.size() != 2) {
        Status(kParamError);
    } else if (!ValidSectors(p[0], p[1])) {
        Status(kInvalidSector);
    } else {
        for (long long k = p[0]; k <= p[1]; ++k) {
            // The mark lasts until an erase or copy uses the sector, or a reset clears it.
            // Preparing twice changes nothing.
            m_prepared[static_cast<std::size_t>(k)] = true;
        }
        Status(kCmdSuccess);
    }
}

void LpcIspModel::OnErase(const Params& p) {
    if (p.size() != 2) {
        Status(kParamError);
        return;
    }
    if (!m_unlocked) {
        Status(kCmdLocked);
        return;
    }
    if (!ValidSectors(p[0], p[1])) {
        Status(kInvalidSector);
        return;
    }
    // The whole range is checked before the first sector is cleared, so a refused erase leaves the
    // flash as it was.
    for (long long k = p[0]; k <= p[1]; ++k) {
        if (!m_prepared[static_cast<std::size_t>(k)]) {
            Status(kSectorNotPrepared);
            return;
        }
    }
    // Under code read protection only the whole flash may be erased.
    const auto sectors = static_cast<std::uint32_t>(m_part.sectorSizes.size());
    if (m_codeReadProtection && !(p[0] == 0 && p[1] == sectors - 1)) {
        Status(kCodeReadProtection);
        return;
    }
    for (long long k = p[0]; k <= p[1]; ++k) {
        const auto sector = static_cast<std::uint32_t>(k);
        const std::uint32_t start = SectorStart(sector);
        std::fill_n(m_flash.begin() + start, m_part.sectorSizes[sector], 0xFF);
        // The preparation is used up, so another erase or copy needs a new P command.
        m_prepared[sector] = false;
        ++m_eraseCounts[sector];
    }
    Status(kCmdSuccess);
}

void LpcIspModel::OnWrite(const Params& p) {
    if (p.size() != 2) {
        Status(kParamError);
        return;
    }
    const long long address = p[0];
    const long long count = p[1];
    // The first failed check picks the status. A negative address that is a multiple of 4 passes
    // here and is caught as not mapped.
    if (address % 4 != 0) {
        Status(kAddrError);
    } else if (count < 0 || count % 4 != 0) {
        Status(kCountError);
    } else if (address < 0 ||
               !InRam(static_cast<std::uint64_t>(address), static_cast<std::uint64_t>(count))) {
        Status(kAddrNotMapped);
    } else if (m_codeReadProtection && address < kRamBase + 0x200) {
        Status(kCodeReadProtection);
    } else {
        Status(kCmdSuccess);
        // From here on the address is an offset into m_ram.
        m_writeAddress = static_cast<std::uint32_t>(address - kRamBase);
        m_writeRemaining = static_cast<std::uint32_t>(count);
        // Keeps the start of the first block, so that a rejected checksum can rewind to it.
        m_blockAddress = m_writeAddress;
        m_blockRemaining = m_writeRemaining;
        m_blockLines = 0;
        m_blockSum = 0;
        // With a count of 0 no data lines follow, so the model stays ready for commands.
        if (count > 0) {
            m_state = State::WriteData;
        }
    }
}

void LpcIspModel::OnCopy(const Params& p) {
    if (p.size() != 3) {
        Status(kParamError);
        return;
    }
    if (!m_unlocked) {
        Status(kCmdLocked);
        return;
    }
    const long long dst = p[0];
    const long long src = p[1];
    const long long count = p[2];
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    if (dst % 256 != 0) {
        Status(kDstAddrError);
    } else if (src % 4 != 0) {
        // Just these five block sizes pass, so the host has to pad a shorter rest.
        Status(kSrcAddrError);
    } else if (count != 256 && count != 512 && count != 1024 && count != 4096 && count != 8192) {
        Status(kCountError);
    } else if (dst < 0 || !SectorRange(static_cast<std::uint64_t>(dst),
                                       static_cast<std::uint64_t>(count), first, last)) {
        Status(kDstAddrNotMapped);
    } else if (src < 0 ||
               !InRam(static_cast<std::uint64_t>(src), static_cast<std::uint64_t>(count))) {
        Status(kSrcAddrNotMapped);
    } else if (m_codeReadProtection && first == 0) {
        Status(kCodeReadProtection);
    } else {
        // A copy can cross a sector border, so every sector it touches must be prepared before the
        // first byte changes.
        for (std::uint32_t k = first; k <= last; ++k) {
            if (!m_prepared[k]) {
                Status(kSectorNotPrepared);
                return;
            }
        }
        // Programming only clears bits; an unerased cell keeps its zeros.
        const std::size_t from = static_cast<std::size_t>(src - kRamBase);
        for (long long i = 0; i < count; ++i) {
            // Old 0x0F with new 0xF1 leaves 0x01, which a later compare will report.
            m_flash[static_cast<std::size_t>(dst + i)] &= m_ram[from + static_cast<std::size_t>(i)];
        }
        for (std::uint32_t k = first; k <= last; ++k) {
            // Two copies into the same sector therefore need a P command before each.
            m_prepared[k] = false;
        }
        Status(kCmdSuccess);
    }
}

void LpcIspModel::OnCompare(const Params& p) {
    if (p.size() != 3) {
        Status(kParamError);
        return;
    }
    if (m_codeReadProtection) {
        Status(kCodeReadProtection);
        return;
    }
    const long long a = p[0];
    const long long b = p[1];
    const long long count = p[2];
    // Casts count to unsigned, so it must run after the check for a negative count; the order of
    // the branches below sees to that.
    const auto mapped = [&](long long address) {
        return address >= 0 &&
               (InFlash(static_cast<std::uint64_t>(address), static_cast<std::uint64_t>(count)) ||
                InRam(static_cast<std::uint64_t>(address), static_cast<std::uint64_t>(count)));
    };
    if (a % 4 != 0 || b % 4 != 0) {
        Status(kAddrError);
    } else if (count < 0 || count % 4 != 0) {
        Status(kCountError);
    } else if (!mapped(a) || !mapped(b)) {
        Status(kAddrNotMapped);
    } else {
        const auto left = static_cast<std::uint64_t>(a);
        const auto right = static_cast<std::uint64_t>(b);
        // Compares through VisibleByte, so a flash range below 64 shows the boot vectors and not
        // what was programmed there. A count of 0 succeeds.
        for (long long i = 0; i < count; ++i) {
            const auto offset = static_cast<std::uint64_t>(i);
            if (VisibleByte(left + offset) != VisibleByte(right + offset)) {
                // The boot loader adds the offset of the first difference.
                Status(kCompareError, std::to_string(i) + "\r\n");
                return;
            }
        }
        Status(kCmdSuccess);
    }
}

void LpcIspModel::OnRead(const Params& p) {
    if (p.size() != 2) {
        Status(kParamError);
        return;
    }
    if (m_codeReadProtection) {
        Status(kCodeReadProtection);
        return;
    }
    const long long address = p[0];
    const long long count = p[1];
    if (address % 4 != 0) {
        Status(kAddrError);
    } else if (count < 0 || count % 4 != 0) {
        Status(kCountError);
    } else if (address < 0 ||
               !(InFlash(static_cast<std::uint64_t>(address), static_cast<std::uint64_t>(count)) ||
                 InRam(static_cast<std::uint64_t>(address), static_cast<std::uint64_t>(count)))) {
        Status(kAddrNotMapped);
    } else {
        // The status precedes the first data block. A count of 0 ends with it and leaves the model
        // ready for commands.
        Status(kCmdSuccess);
        m_readAddress = static_cast<std::uint64_t>(address);
        m_readRemaining = static_cast<std::uint32_t>(count);
        if (count > 0) {
            SendReadBlock();
        }
    }
}

// Sends one block from m_readAddress without moving it, so a RESEND can simply call this again;
// OnReadAck moves on. A read of 1000 bytes goes out as blocks of 900 and 100.
void LpcIspModel::SendReadBlock() {
    ++m_readBlocks;
    m_readBlockBytes = std::min(m_readRemaining, kReadLineBytes * kReadBlockLines);
    std::uint64_t sum = 0;
    std::string text;
    for (std::uint32_t line = 0; line < m_readBlockBytes; line += kReadLineBytes) {
        const std::uint32_t count = std::min(kReadLineBytes, m_readBlockBytes - line);
        // The length character is the byte count plus 0x20: a full line starts with "M", 0x20 +
        // 45.
        text += static_cast<char>(0x20 + count);
        for (std::uint32_t i = 0; i < count; i += 3) {
            std::uint32_t triple = 0;
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint8_t byte =
                    i + k < count ? VisibleByte(m_readAddress + line + i + k) : 0;
                triple = (triple << 8) | byte;
                sum += i + k < count ? byte : 0;
            }
            // Takes the 24 bits from the top, six at a time, to make four characters.
            for (int shift = 18; shift >= 0; shift -= 6) {
                text += UuChar(triple >> shift);
            }
        }
        text += "\r\n";
    }
    if (m_wrongReadChecksums > 0) {
        --m_wrongReadChecksums;
        // One too many is enough to make the host's check fail. A resend uses up the next of these
        // faults.
        ++sum;
    }
    // The checksum is in decimal and covers this block alone.
    Emit(text + std::to_string(sum) + "\r\n");
    m_state = State::ReadAck;
}

void LpcIspModel::OnReadAck(const std::string& line) {
    if (line == "RESEND") {
        ++m_readResends;
        SendReadBlock();
        return;
    }
    if (line != "OK") {
        // The line that ended the read is dropped, not run as a command, and gets no answer.
        m_state = State::Command;  // the host gave the read up
        return;
    }
    // The block is finished only at "OK", so the position moves here and not when it was sent.
    m_readAddress += m_readBlockBytes;
    m_readRemaining -= m_readBlockBytes;
    if (m_readRemaining == 0) {
        m_state = State::Command;
    } else {
        SendReadBlock();
    }
}

void LpcIspModel::OnGo(const Params& p) {
    if (p.size() != 2) {
        Status(kParamError);
    } else if (!m_unlocked) {
        Status(kCmdLocked);
    } else {
        Status(kCmdSuccess);
        // The address and mode parameters are not evaluated; the state depends on the application
        // mode alone. In Running the model ignores its input until a reset.
        m_state = m_applicationMode ? State::Application : State::Running;
    }
}

void LpcIspModel::OnDataLine(const std::string& line) {
    ++m_dataLines;
    // Length character, then groups of four characters for three bytes.
    const std::size_t announced = line.empty() ? 0 : UuValue(line[0]);
    std::size_t decoded = 0;
    // Stops at the announced count or when no full group of four is left, so a cut-off line yields
    // fewer bytes.
    for (std::size_t i = 1; i + 3 < line.size() && decoded < announced; i += 4) {
        const std::uint32_t triple = (static_cast<std::uint32_t>(UuValue(line[i])) << 18) |
                                     (static_cast<std::uint32_t>(UuValue(line[i + 1])) << 12) |
                                     (static_cast<std::uint32_t>(UuValue(line[i + 2])) << 6) |
                                     UuValue(line[i + 3]);
        // The announced count also drops the padding: 4 bytes take two groups, and the second
        // gives one byte.
        for (int shift = 16; shift >= 0 && decoded < announced; shift -= 8) {
            const auto byte = static_cast<std::uint8_t>(triple >> shift);
            // Bytes beyond the announced write size are not stored, which keeps the index within
            // the RAM range that OnWrite checked. They still enter the checksum.
            if (m_writeRemaining > 0) {
                m_ram[m_writeAddress++] = byte;
                --m_writeRemaining;
            }
            m_blockSum += byte;
            ++decoded;
        }
    }
    ++m_blockLines;
    // A checksum is due after 20 lines or at the last byte: 1000 bytes in lines of 45 need one
    // after 20 lines and one after 3 more.
    if (m_blockLines == 20 || m_writeRemaining == 0) {
        m_state = State::WriteChecksum;
    }
}

void LpcIspModel::OnChecksumLine(const std::string& line) {
    ++m_checksumLines;
    std::vector<long long> numbers;
    const bool numeric = ParseNumbers(line, numbers) && numbers.size() == 1;
    // The sum covers the bytes decoded since the last checksum line, so a damaged or missing data
    // line shows up here.
    bool accepted = numeric && static_cast<std::uint64_t>(numbers[0]) == m_blockSum;
    std::string reply = "RESEND\r\n";
    // A queued fault overrides even a right checksum, and the block is then handled like any
    // rejected one.
    if (m_wrongChecksums > 0) {
        --m_wrongChecksums;
        accepted = false;
        reply = m_wrongChecksumReply;
    }
    if (accepted) {
        Emit("OK\r\n");
        // The accepted block is settled; a later rejection goes back to this point and no further.
        m_blockAddress = m_writeAddress;
        m_blockRemaining = m_writeRemaining;
        m_state = m_writeRemaining == 0 ? State::Command : State::WriteData;
    } else {
        ++m_resends;
        Emit(reply);
        // The host sends the block again.
        m_writeAddress = m_blockAddress;
        // Rewinds together with the address, so the resent block overwrites the same RAM and the
        // end of the write is still met exactly.
        m_writeRemaining = m_blockRemaining;
        m_state = State::WriteData;
    }
    // Cleared in both cases, as the next line opens either a new block or a repeat of this one.
    m_blockLines = 0;
    m_blockSum = 0;
}
