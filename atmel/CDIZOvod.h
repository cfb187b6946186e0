#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Automation.h"
#include "support/EventSinks.h"
#include "support/HexImage.h"
#include "support/ResultCode.h"
#include "support/SerialLink.h"

class CFileLog;
class Clock;
class ReadBackArea;
class SerialDevice;

// The Atmel 8051-family programmer of Marivel (automation object DIZOvod).
// Drives the chip's UART boot loader, whose commands are Intel HEX records,
// over one serial port. The isp methods are thin wrappers: each runs one
// operation and hands its result code back through plRes.
class CDIZOvod {
  public:
    // Uses the module's log, the platform's serial port and the system clock.
    CDIZOvod();
    // Runs on whatever log, port and clock its creator hands in (the virtual
    // wire and clock in the tests); they must outlive the object.
    CDIZOvod(CFileLog& log, SerialDevice& device, Clock& clock);
    // Closes the port and releases the image (our choice: nothing is left
    // open behind a destroyed object).
    ~CDIZOvod();

    CDIZOvod(const CDIZOvod&) = delete;
    CDIZOvod& operator=(const CDIZOvod&) = delete;

    // The method layer, in dispatch order (1 to 14).
    HResult ispInit(std::int32_t* plRes);
    HResult ispDeinit(std::int32_t* plRes);
    HResult GetErrorText(std::int32_t lErr, OutText* bstrText);
    HResult GetVersion(OutText* bstrVersion);
    HResult ispParseHexFile(const std::string& bstrHexFile, OutText* bstrResult,
                            std::int32_t* plRes);
    HResult ispOpenPort(const std::string& bstrPortName, std::int32_t lSpeed, std::int32_t* plRes);
    HResult ispSyncTarget(std::int32_t* plRes);
    HResult _CompletionPercentChanged(std::int32_t lPercent);
    HResult ispReadBootloaderVersion(OutText* bstrBootLoaderVersion, std::int32_t* plRes);
    HResult ispEraseDevice(std::int32_t* plRes);
    HResult ispBlankCheckDevice(OutText* bstrResult, std::int32_t* plRes);
    HResult ispProgramDevice(std::int32_t* plRes);
    HResult ispAsyncCancel();
    HResult ispEnterAppliMode(std::int32_t* plRes);

    // Event connections of CompletionPercentChanged: a non-zero cookie, or 0
    // for a null sink.
    std::uint32_t Advise(std::shared_ptr<CompletionSink> sink);
    // False for a cookie that names no connection.
    bool Unadvise(std::uint32_t cookie);
    CEventSinkList& Sinks() { return m_sinks; }

    // The operations behind the methods.
    ResultCode ParseHexFile(const char* fileName);
    // Loads the raw bytes of fileName (a .bin from objcopy -O binary) as the
    // image, placed at address as data records there would place them (C++
    // only, no automation method). The codes of ispParseHexFile (an image
    // beyond FFFF does not fit the flash); refused during a run.
    ResultCode LoadBinaryFile(const std::string& fileName, std::uint32_t address);
    ResultCode OpenSerialPort(const char* portName, std::int32_t speed);
    ResultCode SyncTarget();
    // kind 0: boot loader version, 2: security byte, 4: jump-bit byte. count
    // holds the most bytes the caller takes (bytes has room for them) and
    // comes back with the number decoded.
    ResultCode ReadSpecialByte(int kind, std::uint8_t* bytes, std::uint8_t& count);
    ResultCode ReadBootloaderVersion(OutText& text);
    ResultCode EraseDevice();
    ResultCode BlankCheckDevice(OutText& text);
    ResultCode EnterAppliMode();
    ResultCode ProgramDevice();
    // Reads the count bytes at image position start back (two attempts
    // within one time budget) and compares them with the image.
    ResultCode VerifyBlock(std::uint32_t start, std::uint8_t count);
    // Control lines (C++ API only; hosts of the automation object do not see
    // them). Between ispOpenPort and ispSyncTarget, EnterIsp plays a
    // sequence that resets the board into its boot loader (such as
    // EnterBootLoaderSequence of its wiring) and then discards what the
    // target sent before; after programming, ResetToApplication plays one
    // that resets it with the boot loader not selected
    // (RunApplicationSequence): the chip then starts its application unless
    // its boot loader jump bit still selects the boot loader, which
    // EnterAppliMode clears. Nothing moves a line otherwise. 0, or
    // OpenPortFailed without an open port, on a port without modem lines,
    // when a line change fails (both logged with the reason) and during a
    // programming run.
    ResultCode EnterIsp(const ControlSequence& sequence);
    ResultCode ResetToApplication(const ControlSequence& sequence);
    // The platform error of the line change that failed last (0: none); a
    // port without modem lines gives one for which NoControlLinesError holds.
    long ControlLineError() const { return m_link.LastControlLineError(); }

    // Reading the target back (C++ only, no automation method). Both run as
    // a run of their own: refused while another runs, and progress events
    // (percent of the range) fire between blocks, where a cancel stops
    // them with Canceled.
    //
    // The flash the display records reach: 0000 to FFFF.
    static constexpr std::uint32_t kFlashSize = 0x10000;
    std::uint32_t FlashSize() const { return kFlashSize; }
    // Reads count bytes of flash from address into data (cleared first),
    // block by block with display records (each with the attempts and time
    // budget of VerifyBlock). 0; SecurityBitSet when the security level
    // refuses the display; VerifyFailed when a block never arrives whole;
    // NotSpecified for a range beyond FFFF or while another run goes on.
    ResultCode ReadMemory(std::uint32_t address, std::uint32_t count,
                          std::vector<std::uint8_t>& data);
    // The first byte where the flash and the image differ.
    using VerifyMismatch = FlashMismatch;
    // Compares the flash with the loaded image by reading it back, block by
    // block; a block that differs is read once more and only a second
    // difference counts (a display line has no checksum). 0 when equal;
    // VerifyFailed with mismatch set at the first difference; VerifyFailed
    // without it (no image, refused), or a read's code otherwise.
    ResultCode Verify(std::optional<VerifyMismatch>& mismatch);

    // Read-only views for the tests and tools.
    std::int32_t CancelRequested() const { return m_bCancel; }
    const FlashImage& Image() const { return m_image; }
    bool PortOpen() const { return m_link.IsOpen(); }
    // The open port went away (adapter unplugged) during an exchange; the
    // failing operation returned its own code at once.
    bool PortLost() const { return m_link.PortLost(); }
    // The system's error number behind the last ispOpenPort that failed
    // (errno, GetLastError); 0 after one that succeeded.
    long LastOpenError() const { return m_link.LastOpenError(); }

  private:
    // How one read-back of a range through a display record ended.
    enum class ReadBackEnd {
        Complete,    // a line for every address of the range arrived
        Incomplete,  // "X", the time budget spent, or the buffer full: worth another attempt
        Refused,     // "L": the security level refuses the display
        Failed,      // a line far outside the range, or the port gone
    };

    // One member per boot-loader record command: each builds (or takes) its
    // record, exchanges it and judges the answer. ReadSpecialByte,
    // EraseDevice and BlankCheckDevice above are such commands themselves.
    //
    // Program data (type 00): count bytes at address; two attempts.
    ResultCode ProgramData(std::uint32_t address, const std::uint8_t* data, std::uint8_t count);
    // Display (type 04, function 00): sends record, the display of the range
    // that area covers from address first, and collects its lines into area
    // until every position is filled or the budget counted from t0 is spent.
    ReadBackEnd ReadBack(const std::string& record, std::uint32_t first, std::uint32_t t0,
                         ReadBackArea& area);
    // The display (type 04, function 00) of count bytes (1 to 128) from
    // start into bytes: two attempts within one time budget; failures are
    // logged for operation.
    ResultCode ReadBlock(const char* operation, std::uint32_t start, std::uint32_t count,
                         std::uint8_t* bytes);
    // Write functions (type 03) that configure the chip, three attempts each.
    ResultCode DisableJumpBit();
    ResultCode SetSecurityLevel1();
    // Write function 03 00: the application takes over; only the echo comes.
    ResultCode StartApplication();
    // The step checks of EnterAppliMode: the jump bit reads as disabled, the
    // security byte as level 1 (through ReadSpecialByte).
    ResultCode CheckJumpBitDisabled();
    ResultCode CheckSecurityLevel1();

    // Sends a record and collects its reply (line limit 1, no byte limit)
    // into a cleared buffer of bufferSize characters; returns the count received.
    std::uint32_t Exchange(const char* record, char* buffer, std::uint32_t bufferSize,
                           std::uint32_t timeout);
    // Up to three attempts of a write function: "." succeeds, "P" is the
    // security refusal (SecurityBitSet), anything else is tried again; then failCode.
    ResultCode WriteFunction(const char* record, ResultCode failCode);
    // Reads a special byte of the given kind into first (ReadSpecialByte
    // with the room every caller gives); a valid reply without a byte fails.
    ResultCode ReadFirstSpecialByte(int kind, std::uint8_t& first);
    void ResetState();
    // After a block of a read-back: the percentage when it changed; false
    // when a cancel is pending.
    bool ReportBlock(std::uint32_t done, std::uint32_t total, std::int32_t& lastPercent);
    // While a programming run is in progress (a progress handler calling
    // back into the object), a call that would change the image or the port
    // or talk to the target is refused: logs it and returns true.
    bool RefusedDuringRun(const char* method);
    // What a load came to: a loaded image must start at 0000.
    ResultCode AcceptImage(ResultCode result);

    CFileLog& m_log;
    Clock& m_clock;
    std::unique_ptr<SerialDevice> m_ownedDevice;  // the platform port of the default object
    CEventSinkList m_sinks;

    // The object's state, in the documented order.
    std::int32_t m_bCancel = 0;
    SerialLink m_link;
    std::int32_t m_nHexConversion = 1;
    FlashImage m_image;
    // The image held came from a load that succeeded (and was not released
    // since): tells an empty image from none in the log.
    bool m_imageLoaded = false;
    bool m_runInProgress = false;  // ispProgramDevice is running
};
