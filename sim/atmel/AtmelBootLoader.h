#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/TargetPins.h"
#include "sim/VirtualWire.h"

// A model of the UART boot loader of an Atmel 8051-family chip, written from
// its public protocol: commands are Intel HEX records, every character is
// echoed, a complete record is answered with "." (done), "X" (bad record)
// or "P" (refused by the security level), each followed by CR LF.
//
// It knows these records:
//   00 program data into the 64 kB flash (bits only go from 1 to 0, as in
//      real flash: program after an erase);
//   03 write functions: 07 erase (also clears the security level), 05 00 /
//      05 01 security level 1 / 2, 0A 04 01 disable the boot loader jump bit
//      (bit 6 of the jump-bit byte), 03 00 start the application;
//   04 display functions: start, end, 00 display as lines "AAAA=" followed
//      by up to 16 bytes, 01 blank check ("." or the first non-blank address);
//   05 read functions: 0F 00 version byte, 07 00 security byte, 0B 00
//      jump-bit byte, answered as the hex byte, ".", CR LF.
// Security: FF no protection; bit 0 clear (FE, level 1) refuses program
// data and configuration writes with "P"; bit 1 clear too (FC, level 2)
// also refuses the display of flash with "L".
//
// It writes through an output callback, so it can sit behind the virtual
// wire of the tests or behind a pseudo-terminal.
class AtmelBootLoader : public WireEndpoint {
  public:
    // bytes to send, and how many milliseconds from now they are due.
    using Output = std::function<void(const std::string& bytes, std::uint32_t delayMs)>;

    static constexpr std::size_t kFlashSize = 0x10000;

    // Which records a fault applies to.
    struct RecordMatch {
        int type = -1;     // -1: any type
        std::string text;  // non-empty: only exactly this record text
        static RecordMatch Any() { return {}; }
        static RecordMatch OfType(int recordType) { return {recordType, {}}; }
        static RecordMatch Exactly(std::string recordText) { return {-1, std::move(recordText)}; }
    };

    explicit AtmelBootLoader(Output output);
    // Attached to the wire as its target end for its whole life.
    explicit AtmelBootLoader(VirtualWire& wire);
    ~AtmelBootLoader() override;

    AtmelBootLoader(const AtmelBootLoader&) = delete;
    AtmelBootLoader& operator=(const AtmelBootLoader&) = delete;

    // WireEndpoint
    void OnHostBytes(const std::uint8_t* data, std::size_t size) override;
    void OnPurge() override;
    // The board's RST and PSEN follow the lines (see WireBoard).
    void OnControlLine(ControlLine line, bool on) override;

    // The board's RST and PSEN follow the port's DTR and RTS as wiring says
    // (the lines as they are now on the wire, off without one). When RST
    // goes low again, the chip enters its boot loader if PSEN is low (the
    // hardware condition) or if the jump-bit byte still selects the boot
    // loader (bit 6 clear), and starts its application otherwise. While RST
    // is high the chip is silent; the flash and the special bytes stay.
    void WireBoard(const ControlWiring& wiring);
    // Power-on with an application: the jump bit selects the application
    // (bit 6 set) and the application runs, deaf to the boot loader's
    // records and autobaud.
    void StartInApplication();
    bool HeldInReset() const { return m_heldInReset; }
    // Resets by the lines (RST low again), counted since construction.
    int PinResets() const { return m_pinResets; }

    // State of the chip.
    std::array<std::uint8_t, kFlashSize>& Flash() { return m_flash; }
    const std::array<std::uint8_t, kFlashSize>& Flash() const { return m_flash; }
    void SetVersionByte(std::uint8_t value) { m_versionByte = value; }
    void SetSecurityByte(std::uint8_t value) { m_securityByte = value; }
    std::uint8_t SecurityByte() const { return m_securityByte; }
    void SetJumpBitByte(std::uint8_t value) { m_jumpBitByte = value; }
    std::uint8_t JumpBitByte() const { return m_jumpBitByte; }
    bool ApplicationStarted() const { return m_applicationStarted; }
    // Back in the boot loader (after a reset): answers again.
    void ReturnToBootLoader() { m_applicationStarted = false; }

    // Every complete record received, in order, as text.
    const std::vector<std::string>& Records() const { return m_records; }
    void ClearRecords() { m_records.clear(); }
    // The records of one type.
    std::vector<std::string> RecordsOfType(int type) const;

    // Fault hooks.
    // No echo and no answer at all while set.
    void SetSilent(bool silent) { m_silent = silent; }
    // The next count characters vanish unseen (no echo, no effect).
    void IgnoreNextBytes(std::size_t count) { m_ignoreBytes = count; }
    // The next `times` matching records are echoed and then answered with
    // answer, CR LF instead of being carried out ('X', 'P', 'L', '.').
    void AnswerWith(char answer, int times, RecordMatch match = RecordMatch::Any());
    // The next `times` matching records echo only their first `chars`
    // characters; the record is carried out and answered as usual.
    void EchoOnly(std::size_t chars, int times, RecordMatch match = RecordMatch::Any());
    // The next `times` displays report the byte at start + index inverted.
    void CorruptReadBack(int times, std::size_t index = 0);
    // The next `times` displays send their line number `line` (the last one
    // if there are fewer) in place of every line: as many lines as usual,
    // all naming the same address.
    void RepeatDisplayLine(int times, std::size_t line = 0);
    // Every display line is due lineDelayMs after the one before it.
    void SetReadBackLineDelay(std::uint32_t lineDelayMs) { m_lineDelayMs = lineDelayMs; }
    // Every answer after an echo comes this many milliseconds late.
    void SetAnswerDelay(std::uint32_t delayMs) { m_answerDelayMs = delayMs; }

  private:
    struct RecordFault {
        RecordMatch match;
        int times = 0;
        char answer = 0;       // AnswerWith
        std::size_t echo = 0;  // EchoOnly
    };

    void OnCharacter(char character);
    void CompleteRecord();
    void Answer(const std::string& echo, const std::string& reply);
    // Carries out a complete record with a good checksum and gives its answer
    // (empty when the handler sent its own, or the chip stays silent): one
    // handler per record type.
    std::string Execute(int type, std::uint16_t address, const std::vector<std::uint8_t>& data);
    std::string ProgramData(std::uint16_t address, const std::vector<std::uint8_t>& data);  // 00
    std::string WriteFunction(const std::vector<std::uint8_t>& data);                       // 03
    std::string DisplayFunction(const std::vector<std::uint8_t>& data);                     // 04
    std::string ReadFunction(const std::vector<std::uint8_t>& data);                        // 05
    // The two display functions (04 ... 01 and 04 ... 00).
    std::string BlankCheck(unsigned start, unsigned end) const;
    std::string Display(unsigned start, unsigned end);
    bool WriteProtected() const { return (m_securityByte & 0x01) == 0; }
    bool ReadProtected() const { return (m_securityByte & 0x02) == 0; }
    static bool Matches(const RecordMatch& match, int type, const std::string& text);
    static bool TakeFault(std::vector<RecordFault>& faults, int type, const std::string& text,
                          RecordFault& taken);

    Output m_output;
    VirtualWire* m_wire = nullptr;

    std::array<std::uint8_t, kFlashSize> m_flash;
    std::uint8_t m_versionByte = 0x25;
    std::uint8_t m_securityByte = 0xFF;
    std::uint8_t m_jumpBitByte = 0xBF;  // bit 6 clear: the boot loader is entered at reset
    bool m_applicationStarted = false;
    std::optional<TargetPins> m_pins;
    bool m_heldInReset = false;
    int m_pinResets = 0;

    bool m_inRecord = false;
    std::string m_record;      // the record being received, from its ":"
    std::size_t m_echoed = 0;  // how much of m_record has been echoed
    std::vector<std::string> m_records;

    bool m_silent = false;
    std::size_t m_ignoreBytes = 0;
    std::vector<RecordFault> m_answerFaults;
    std::vector<RecordFault> m_echoFaults;
    int m_corruptTimes = 0;
    std::size_t m_corruptIndex = 0;
    int m_repeatTimes = 0;
    std::size_t m_repeatLine = 0;
    std::uint32_t m_lineDelayMs = 0;
    std::uint32_t m_answerDelayMs = 0;
};
