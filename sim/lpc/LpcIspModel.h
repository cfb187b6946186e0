#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/TargetPins.h"
#include "sim/VirtualWire.h"

// The part an LpcIspModel plays: what "J" answers and the memories behind
// the ISP commands.
struct LpcModelPart {
    std::string name;
    std::uint32_t partId = 0;
    std::uint32_t ramBytes = 0;
    std::vector<std::uint32_t> sectorSizes;  // the flash sectors ISP may use, sector 0 first

    std::uint32_t FlashBytes() const;

    static LpcModelPart Lpc2148();  // 27 sectors (4 kB / 32 kB / 4 kB), 40 kB RAM
    static LpcModelPart Lpc2104();  // 15 sectors of 8 kB, 16 kB RAM
    static LpcModelPart Lpc2210();  // no flash, 16 kB RAM
};

// A model of the NXP LPC2xxx UART ISP boot loader (and, optionally, of a
// target application that hands over to it), written from the boot loader's
// public protocol: autobaud with "?" and "Synchronized", the crystal
// frequency, echo of every received character, the status codes, unlock,
// J, K, P, E, W with UU-encoded lines and block checksums, R (the same
// lines and checksums towards the host, which answers "OK" or "RESEND"), C,
// M and G, the
// sector rules (prepare before erase and copy; flash bits only go from 1 to
// 0 until erased) and code read protection.
//
// The host's bytes arrive through OnHostBytes; answers leave through the
// output function (the virtual wire, or a pty in the simulator program).
class LpcIspModel : public WireEndpoint {
  public:
    using Output = std::function<void(const std::string& bytes)>;

    enum class State {
        Application,    // the target's application runs
        Autobaud,       // waiting for "?"
        SyncReply,      // "Synchronized" sent, waiting for the host's copy
        Crystal,        // waiting for the crystal frequency
        Command,        // ISP command interpreter
        WriteData,      // UU lines of a "W" command
        WriteChecksum,  // the checksum of the lines so far
        ReadAck,        // an "R" block and its checksum sent, waiting for "OK" or "RESEND"
        Running,        // user code runs (after "G", or a reset): silent
        HeldInReset,    // nRESET low: nothing runs
    };

    // On a virtual wire: attaches itself and answers through it.
    explicit LpcIspModel(VirtualWire& wire, LpcModelPart part = LpcModelPart::Lpc2148());
    LpcIspModel(Output output, LpcModelPart part = LpcModelPart::Lpc2148());
    ~LpcIspModel() override;

    LpcIspModel(const LpcIspModel&) = delete;
    LpcIspModel& operator=(const LpcIspModel&) = delete;

    // WireEndpoint
    void OnHostBytes(const std::uint8_t* data, std::size_t size) override;
    void OnPurge() override {}
    // The board's nRESET and P0.14 follow the lines (see WireBoard).
    void OnControlLine(ControlLine line, bool on) override;

    // Power-on: boot loader (or application) waiting, flash erased, RAM 0.
    void Reset();

    // ---- configuration
    // The board's nRESET and P0.14 follow the port's DTR and RTS as wiring
    // says (the lines as they are now on the wire, off without one). When
    // nRESET goes high again, the boot code looks at P0.14: low, it enters
    // ISP (waiting for "?"); high, it starts the user code if the flash holds
    // valid user code (HasValidUserCode; the application of
    // SetApplicationMode when that is set), and ISP otherwise. While nRESET
    // is low the target is silent. Flash stays as it is; RAM, prepared
    // sectors, unlock and crystal start afresh.
    void WireBoard(const ControlWiring& wiring);
    // The target runs the user code in its flash, which does not answer the
    // boot loader's autobaud (no hand-over): only a reset by the lines with
    // P0.14 low brings it into ISP. Give the flash valid user code for a
    // reset with P0.14 high to come back to it.
    void StartInApplication() { m_state = State::Running; }
    // The target starts in its application, which answers "?" with
    // "Bootloader\r\n", "T <ticks>" with "OK\r\n" and jumps on "G <guard>".
    void SetApplicationMode(bool on);
    void SetGuardNumber(std::uint32_t guard) { m_guard = guard; }
    // What the application's jump on "G <guard>" leads to.
    enum class JumpOutcome {
        BootLoader,          // the boot loader waits for "?"
        StaysInApplication,  // the application keeps running (never reaches its boot loader)
        Silent,              // the target hangs: nothing answers any more
    };
    void SetJumpOutcome(JumpOutcome outcome) { m_jumpOutcome = outcome; }
    void SetWatchdogReply(std::string reply) { m_watchdogReply = std::move(reply); }
    void SetBootCodeVersion(unsigned major, unsigned minor) {
        m_versionMajor = major;
        m_versionMinor = minor;
    }
    // Code read protection (as CRP1): "M" and "R" are refused, "C" may not write
    // sector 0, "E" only erases the whole flash, "W" only above 0x40000200;
    // all with CODE READ PROTECTION ENABLED (19). It stays until Reset.
    void SetCodeReadProtection(bool on) { m_codeReadProtection = on; }
    // The boot loader comes up unlocked (no "U" needed).
    void SetUnlocked(bool on) { m_unlocked = on; }

    // ---- fault hooks
    // Answer nothing at all.
    void SetSilent(bool silent) { m_silent = silent; }
    // Bytes sent before "Synchronized\r\n" (for instance "??" or NULs).
    void SetSyncNoise(std::string noise) { m_syncNoise = std::move(noise); }
    // Replaces the echo and "OK" after the host's "Synchronized\r\n".
    void SetSynchronizedReply(std::string reply) { m_syncReplyOverride = std::move(reply); }
    void ClearSynchronizedReply() { m_syncReplyOverride.reset(); }
    // Replaces the echo and "OK" after the crystal frequency.
    void SetCrystalReply(std::string reply) { m_crystalReplyOverride = std::move(reply); }
    // The next count lines (or autobaud "?") get text instead of their echo
    // and answer, and are otherwise ignored.
    void InjectGarbage(std::string text, int count = 1);
    // The next command with this letter (after skipping `skip` of them) is
    // not carried out: its echo is followed by the status line.
    void RefuseCommand(char letter, std::uint8_t status, int skip = 0);
    // The same with any status text ("300\r\n", "X\r\n", "0\r\nX").
    void AnswerCommandWith(char letter, std::string statusText, int skip = 0);
    // The next count checksum lines are answered with reply (default
    // "RESEND\r\n") whatever their value; the block is then expected again.
    void AnswerChecksumsWrong(int count, std::string reply = "RESEND\r\n");
    // The next count blocks of a read ("R") go out with a checksum one too
    // high; the block is sent again when the host answers "RESEND".
    void SendReadChecksumsWrong(int count) { m_wrongReadChecksums = count; }
    // No echo at all (commands, data lines, checksums).
    void SetEchoDropped(bool dropped) { m_echoDropped = dropped; }
    // The echo of the data line `index` (counted from now, 0 first) is lost.
    void DropEchoOfDataLine(int index) { m_dropEchoAtLine = m_dataLines + index; }
    // After count more data lines the target goes silent (cable pulled).
    void SilenceAfterDataLines(int count) { m_silenceAtLine = m_dataLines + count; }
    // After count more data lines the line goes away (an adapter pulled
    // out): Vanished() tells the one that serves the model to close it.
    void VanishAfterDataLines(int count) { m_vanishAtLine = m_dataLines + count; }
    bool Vanished() const { return m_vanishAtLine >= 0 && m_dataLines >= m_vanishAtLine; }

    // ---- inspection
    State CurrentState() const { return m_state; }
    const LpcModelPart& Part() const { return m_part; }
    const std::vector<std::uint8_t>& Flash() const { return m_flash; }
    std::vector<std::uint8_t>& MutableFlash() { return m_flash; }
    // A byte of flash or RAM as the read (R) and compare (M) commands see
    // it: the boot block maps its own exception vectors over the first 64
    // bytes of flash while it runs.
    std::uint8_t VisibleByte(std::uint64_t address) const;
    const std::vector<std::uint8_t>& Ram() const { return m_ram; }
    // Every command line of the interpreter, CR LF included, in order
    // (not the data lines and checksums of a write).
    const std::vector<std::string>& Commands() const { return m_commands; }
    void ClearCommands() { m_commands.clear(); }
    int DataLineCount() const { return m_dataLines; }
    int ChecksumLineCount() const { return m_checksumLines; }
    int ResendCount() const { return m_resends; }
    // Blocks of "R" sent, resent ones included, and the "RESEND"s received.
    int ReadBlockCount() const { return m_readBlocks; }
    int ReadResendCount() const { return m_readResends; }
    int AutobaudRequests() const { return m_autobaudRequests; }
    int Handovers() const { return m_handovers; }
    std::uint32_t WatchdogTicks() const { return m_watchdogTicks; }
    std::uint32_t CrystalKHz() const { return m_crystalKHz; }
    bool Unlocked() const { return m_unlocked; }
    int EraseCount(std::uint32_t sector) const;
    // The boot code's criterion: the eight words of the exception vectors
    // add up to zero.
    bool HasValidUserCode() const;
    // Resets by the lines (nRESET high again), counted since construction.
    int PinResets() const { return m_pinResets; }

  private:
    struct Refusal {
        char letter;
        int skip;
        std::string statusText;
    };

    void Emit(const std::string& text);
    void Echo(std::uint8_t byte);
    void OnByte(std::uint8_t byte);
    void OnLine(const std::string& line);
    void OnApplicationByte(std::uint8_t byte);
    // The interpreter: records the line, applies an injected answer,
    // parses the decimal parameters and hands them to the letter's handler.
    void ExecuteCommand(const std::string& line);
    // One handler per command letter, with the command's parameters; each
    // answers with its status (and the lines that follow it).
    using Params = std::vector<long long>;
    using CommandHandler = void (LpcIspModel::*)(const Params& p);
    static CommandHandler HandlerFor(char letter);  // null for a letter without one
    void OnUnlock(const Params& p);                 // U
    void OnReadPartId(const Params& p);             // J
    void OnReadBootCode(const Params& p);           // K
    void OnPrepare(const Params& p);                // P
    void OnErase(const Params& p);                  // E
    void OnWrite(const Params& p);                  // W (the data lines follow in OnDataLine)
    void OnCopy(const Params& p);                   // C
    void OnCompare(const Params& p);                // M
    void OnRead(const Params& p);                   // R (the host's answers follow in OnReadAck)
    void OnGo(const Params& p);                     // G
    bool ValidSectors(long long first, long long last) const;
    void OnDataLine(const std::string& line);
    void OnChecksumLine(const std::string& line);
    void SendReadBlock();
    void OnReadAck(const std::string& line);
    void Status(int status, const std::string& extra = std::string());
    // nRESET went high again: the boot code starts ISP or the user code.
    void StartAfterReset(bool ispRequested);

    bool InFlash(std::uint64_t address, std::uint64_t count) const;
    bool InRam(std::uint64_t address, std::uint64_t count) const;
    const std::uint8_t* Memory(std::uint64_t address) const;
    // Sectors touched by [address, address + count), or false when none.
    bool SectorRange(std::uint64_t address, std::uint64_t count, std::uint32_t& first,
                     std::uint32_t& last) const;
    std::uint32_t SectorStart(std::uint32_t sector) const;

    Output m_output;
    VirtualWire* m_wire = nullptr;
    LpcModelPart m_part;

    std::vector<std::uint8_t> m_flash;
    std::vector<std::uint8_t> m_ram;
    std::vector<bool> m_prepared;
    std::vector<int> m_eraseCounts;

    State m_state = State::Autobaud;
    bool m_applicationMode = false;
    std::optional<TargetPins> m_pins;
    int m_pinResets = 0;
    std::string m_line;
    bool m_unlocked = false;
    std::uint32_t m_crystalKHz = 0;
    unsigned m_versionMajor = 2;
    unsigned m_versionMinor = 12;
    bool m_codeReadProtection = false;

    // Application.
    std::uint32_t m_guard = 48879;
    JumpOutcome m_jumpOutcome = JumpOutcome::BootLoader;
    std::string m_watchdogReply = "OK\r\n";
    std::uint32_t m_watchdogTicks = 0;
    int m_handovers = 0;

    // The write in progress.
    std::uint32_t m_writeAddress = 0;  // RAM offset of the next byte
    std::uint32_t m_writeRemaining = 0;
    std::uint32_t m_blockAddress = 0;  // where the current block began
    std::uint32_t m_blockRemaining = 0;
    std::uint32_t m_blockLines = 0;
    std::uint64_t m_blockSum = 0;

    // The read in progress: the next block starts at m_readAddress.
    std::uint64_t m_readAddress = 0;
    std::uint32_t m_readRemaining = 0;
    std::uint32_t m_readBlockBytes = 0;  // bytes of the block last sent

    // Faults.
    bool m_silent = false;
    std::string m_syncNoise;
    std::optional<std::string> m_syncReplyOverride;
    std::optional<std::string> m_crystalReplyOverride;
    std::string m_garbage;
    int m_garbageCount = 0;
    std::vector<Refusal> m_refusals;
    int m_wrongChecksums = 0;
    std::string m_wrongChecksumReply;
    bool m_echoDropped = false;
    int m_dropEchoAtLine = -1;
    int m_silenceAtLine = -1;
    int m_vanishAtLine = -1;
    int m_wrongReadChecksums = 0;

    // Statistics.
    std::vector<std::string> m_commands;
    int m_dataLines = 0;
    int m_checksumLines = 0;
    int m_resends = 0;
    int m_autobaudRequests = 0;
    int m_readBlocks = 0;
    int m_readResends = 0;
};
