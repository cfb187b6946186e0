#pragma once

// Public header of libkestova: the LPC programmer object RIDEzer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lpc/LpcPartTable.h"
#include "lpc/PartLayout.h"
#include "support/Automation.h"
#include "support/EventSinks.h"
#include "support/HexImage.h"
#include "support/ResultCode.h"
#include "support/SerialLink.h"

class CFileLog;
class Clock;
class SectorPlan;
class SerialDevice;
struct PlannedChunk;
struct PlannedSector;

// Programs an NXP LPC2xxx part through the UART ISP command interpreter of
// its boot block. One instance, one port, one target; all work runs on the
// caller's thread.
class CRIDEzer {
  public:
    // RAM address every write is staged at (the 512 bytes below stay untouched).
    static constexpr std::uint32_t kRamStagingAddress = kLpcRamStagingAddress;
    // Images at or above this offset are RAM images.
    static constexpr std::uint32_t kRamBase = kLpcRamBase;
    // The number our target application expects with "G" before it jumps
    // into the boot loader. It is agreed with the application firmware.
    static constexpr unsigned kHandoverGuard = 48879;
    // Hand-overs from the application that SyncTarget allows in one call; an
    // application that keeps answering "Bootloader" never reaches its boot
    // loader, and an unbounded loop would hang the caller.
    static constexpr int kMaxHandovers = 3;

    // The module's log, the platform's serial port and the system clock.
    CRIDEzer();
    // Everything from the creator: hardware, a pty, or the virtual wire.
    CRIDEzer(CFileLog& log, SerialDevice& device, Clock& clock);
    // Closes the port and releases the image (clients are expected to call
    // ispDeinit first; doing it here as well leaks nothing if they do not).
    virtual ~CRIDEzer();

    CRIDEzer(const CRIDEzer&) = delete;
    CRIDEzer& operator=(const CRIDEzer&) = delete;

    // Method layer (dispatch ids 1 to 14). Every method returns kSOk; a null
    // out-pointer gives kEPointer and nothing else happens.
    HResult ispInit(std::int32_t* plRes);
    HResult ispDeinit(std::int32_t* plRes);
    HResult GetErrorText(std::int32_t lErr, OutText* bstrText);
    HResult GetVersion(OutText* bstrVersion);
    HResult ispParseHexFile(const std::string& bstrHexFile, OutText* bstrResult,
                            std::int32_t* plRes);
    HResult ispOpenPort(const std::string& bstrPortName, std::int32_t lSpeed, std::int32_t* plRes);
    HResult ispSyncTarget(std::int32_t* plRes);
    HResult ispSetOscFrequency(std::int32_t lOscFrequency, std::int32_t* plRes);
    HResult ispReadBootloaderVersion(OutText* bstrBootLoaderVersion, std::int32_t* plRes);
    HResult ispReadDeviceId(OutText* bstrDeviceId, std::int32_t* plRes);
    HResult ispEraseDevice(std::int32_t* plRes);
    HResult ispProgramDevice(std::int32_t* plRes);
    // Fires CompletionPercentChanged to every connected sink. ProgramDevice
    // reports through this method, so its events leave by the same path as
    // a host's call of it (the Windows server forwards that call here).
    HResult _CompletionPercentChanged(std::int32_t lPercent);
    HResult ispAsyncCancel();

    // Event connections: a non-zero cookie, or 0 for a null sink.
    std::uint32_t Advise(std::shared_ptr<CompletionSink> sink);
    // False for a cookie that names no connection.
    bool Unadvise(std::uint32_t cookie);
    CEventSinkList& Sinks() { return m_sinks; }

    // Operations behind the methods.
    ResultCode SyncTarget();
    ResultCode ReadBootloaderVersion(OutText& text);
    ResultCode ReadDeviceId(OutText& text);
    ResultCode EraseDevice();
    ResultCode ProgramDevice();
    // Control lines (C++ API only; hosts of the automation object do not see
    // them). Between ispOpenPort and ispSyncTarget, EnterIsp plays a
    // sequence that resets the board into its boot loader (such as
    // EnterBootLoaderSequence of its wiring) and then discards what the
    // target sent before; after programming, ResetToApplication plays one
    // that resets it into its application (RunApplicationSequence). Nothing
    // moves a line otherwise. 0, or OpenPortFailed without an open port, on
    // a port without modem lines, when a line change fails (both logged with
    // the reason) and during a programming run.
    ResultCode EnterIsp(const ControlSequence& sequence);
    ResultCode ResetToApplication(const ControlSequence& sequence);
    // The platform error of the line change that failed last (0: none); a
    // port without modem lines gives one for which NoControlLinesError holds.
    long ControlLineError() const { return m_link.LastControlLineError(); }

    // Loads the raw bytes of fileName (a .bin from objcopy -O binary) as the
    // image, placed at address as data records there would place them (C++
    // only, no automation method): an address of 0x40000000 or above makes
    // a RAM image. The codes of ispParseHexFile; refused during a run.
    ResultCode LoadBinaryFile(const std::string& fileName, std::uint32_t address);

    // Reading the target back (C++ only, no automation method). Both run as
    // a run of their own: refused while another runs, and progress events
    // (percent of the range) fire between pieces, where a cancel stops them.
    //
    // Reads count bytes of target memory from address into data (cleared
    // first) with "R"; any address and count (the boot loader reads whole
    // words: the words around the range are read and cut off). 0, a
    // refused read's status code (CODE READ PROTECTION ENABLED under code
    // read protection), BlockChecksumFailed when the answer stays garbled or
    // missing, NotSpecified when refused or cancelled. The first 64 bytes of
    // flash read as the boot block's vectors (kLpcBootVectorBytes), which
    // the boot loader maps over them, not as what was programmed there.
    ResultCode ReadMemory(std::uint32_t address, std::uint32_t count,
                          std::vector<std::uint8_t>& data);
    // The first byte where the flash and the image differ.
    using VerifyMismatch = FlashMismatch;
    // Compares the flash of the identified part with the loaded flash image
    // by reading it back from byte 64 on: the boot block's vectors hide the
    // bytes below, the vector checksum word among them, so the image is
    // compared as the file holds it. 0 when equal; VerifyFailed with
    // mismatch set at the first difference; NoDevice, ImageTooLarge,
    // VerifyFailed (no image, a RAM image, an image within the first 64
    // bytes, refused or cancelled) or a read's code otherwise.
    ResultCode Verify(std::optional<VerifyMismatch>& mismatch);
    // The flash bytes that the identified part's ISP sectors cover (0 before
    // identification, and for a part without flash).
    std::uint32_t FlashSize() const;

    // Command exchange: true when the boot loader echoed command and
    // answered "0\r\n"; answer (size bytes) holds what came, NUL-terminated.
    bool SendCommand(const char* command, char* answer, std::uint32_t size);
    // The status number of a refused answer (low 8 bits), 255 when none.
    std::uint8_t GetAndReportErrorNumber(const char* answer);

    // State, for hosts that show it and for tests.
    std::int32_t HexConversion() const { return m_lHexConversion; }
    std::uint8_t Erased() const { return m_bErased; }
    std::int32_t DeviceIndex() const { return m_nDeviceIndex; }
    const LpcPartLayout& PartLayout() const { return m_partLayout; }
    std::int32_t OscFrequency() const { return m_lOscFrequency; }
    const FlashImage& Image() const { return m_image; }
    std::int32_t Speed() const { return m_lSpeed; }
    std::int32_t CancelRequested() const { return m_bCancel; }
    bool PortOpen() const { return m_link.IsOpen(); }
    // The open port went away (adapter unplugged) during an exchange; the
    // failing operation returned its own code at once.
    bool PortLost() const { return m_link.PortLost(); }
    // The system's error number behind the last ispOpenPort that failed
    // (errno, GetLastError); 0 after one that succeeded.
    long LastOpenError() const { return m_link.LastOpenError(); }

  private:
    CRIDEzer(CFileLog& log, std::unique_ptr<SerialDevice> ownedDevice, SerialDevice* device,
             Clock& clock);

    void ResetState();
    // True (after logging the refusal) while ispProgramDevice runs: a
    // progress handler may call back into the object, and the engine must
    // keep the image, the port and the target's state it started with.
    bool RefusedDuringRun(const char* method);
    // Whether the loaded image fits the identified part (LpcImageFits); true
    // when there is no part or no image to measure, which the callers treat.
    bool ImageFitsPart() const;

    // ---- one member per boot-loader command. Each builds its line, sends
    // it, reads the answer and logs its own failure; it returns 0 or the
    // code of the failure. A refused command's code is RefusalCode.
    struct CommandSite;
    // "?": one autobaud request; what answered it.
    enum class AutobaudReply { None, Synchronized, Application };
    AutobaudReply Autobaud();
    // "T <ticks>" to the target's application: its watchdog time.
    ResultCode SetWatchdog(std::uint32_t ticks, std::int32_t seconds);
    // "G <guard>" to the target's application: the jump into the boot
    // loader, which does not answer.
    ResultCode Go(unsigned guard);
    // "Synchronized": the reply that completes the autobaud handshake.
    ResultCode ConfirmSynchronized();
    // The crystal frequency in kHz.
    ResultCode SetCrystal();
    // "U": unlocks erase, copy and go.
    ResultCode Unlock();
    // "J": the part identification number; answer is cut after it.
    ResultCode ReadPartId(std::uint32_t& partId, char* answer, std::uint32_t size);
    // "K": the version text (major.minor); "unknown\n" when refused, unset
    // when nothing answered.
    ResultCode ReadBootCode(OutText& version);
    // "P" / "E": prepare / erase the sectors first to last.
    ResultCode Prepare(long first, long last, const CommandSite& site);
    ResultCode Erase(long first, long last, const CommandSite& site);
    // "W": the chunk's write to RAM at address, then its UU lines in blocks
    // of 20 with their checksums. Progress is reported before each group; a
    // cancel seen there stops the write unfinished (run.cancelled).
    struct RunProgress;
    ResultCode WriteRam(std::uint32_t address, const PlannedChunk& chunk, RunProgress& run,
                        const CommandSite& site);
    // "C": count bytes from RAM to flash; "M": compare count bytes.
    ResultCode Copy(long flash, long ram, long count, const CommandSite& site);
    ResultCode Compare(long first, long second, long count, const CommandSite& site);
    // "R": count bytes (a multiple of 4) from the word address into data
    // (appended), with the block checksums acknowledged by "OK" or answered
    // by "RESEND".
    ResultCode Read(std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>& data,
                    const CommandSite& site);
    // One line of an answer without its CR LF, taken from pending and read
    // into it as needed; false when nothing more came within timeout.
    bool ReadLine(std::string& pending, std::string& line, std::uint32_t timeout);
    // Reads [address, address + count) (word-aligned) piece by piece with
    // "R", handing every piece to take until it returns false; progress and
    // cancel between pieces.
    using PieceTaker = std::function<bool(std::uint32_t address, const std::vector<std::uint8_t>&)>;
    ResultCode ReadPieces(const char* operation, std::uint32_t address, std::uint32_t count,
                          const PieceTaker& take);

    // What the commands share.
    bool SendFrom(const CommandSite& site, const char* line, char* answer, std::uint32_t size);
    void LogRefusal(const CommandSite& site, const char* command);
    // Sends line, a command answered by its status alone (P, E, C, M).
    ResultCode StatusCommand(const CommandSite& site, const char* line, const char* command);
    // The code of a refused command: the status base plus its status number.
    ResultCode RefusalCode(const char* answer);

    // The steps of the operations.
    ResultCode HandOver();
    ResultCode ProgramSector(const SectorPlan& plan, const PlannedSector& sector, RunProgress& run);
    ResultCode ProgramChunk(const SectorPlan& plan, const PlannedSector& sector,
                            const PlannedChunk& chunk, RunProgress& run);
    // Before each group of a write: the percentage when it changed; false
    // when a cancel is pending.
    bool ReportGroup(RunProgress& run, std::uint32_t position, std::uint32_t end);
    // The data line / checksum part of one write (see WriteRam).
    struct LineBlock;
    bool SendDataLine(const char* line);
    bool ExchangeBlockChecksum(const LineBlock& block);
    ResultCode BlockFailed(const CommandSite& site, bool fullBlock);

    // What the object is built from (no member of the automation object).
    CFileLog& m_log;
    std::unique_ptr<SerialDevice> m_ownedDevice;
    SerialDevice& m_device;
    Clock& m_clock;
    CEventSinkList m_sinks;

    // The object's state, in this order.
    std::int32_t m_lHexConversion = 1;  // HEX conversion switch of the image loader
    std::uint8_t m_bErased = 0;
    std::int32_t m_nDeviceIndex = 0;
    LpcPartLayout m_partLayout;
    std::int32_t m_lOscFrequency = 0;
    FlashImage m_image;
    SerialLink m_link;
    std::int32_t m_lSpeed = 0;
    std::int32_t m_bCancel = 0;

    // Set for the duration of ispProgramDevice (see RefusedDuringRun).
    bool m_runInProgress = false;
};
