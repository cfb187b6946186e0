#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/Automation.h"
#include "support/EventSinks.h"
#include "support/HexImage.h"
#include "support/ResultCode.h"
#include "support/SerialLink.h"

class CFileLog;
class Clock;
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

    // Event sinks of CompletionPercentChanged, by cookie (0: not connected).
    std::uint32_t ConnectSink(std::shared_ptr<CompletionSink> sink);
    bool DisconnectSink(std::uint32_t cookie);
    CEventSinkList& Sinks() { return m_sinks; }

    // The operations behind the methods.
    ResultCode ParseHexFile(const char* fileName);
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
    ResultCode VerifyBlock(std::uint32_t start, std::uint8_t count);

    // Read-only views for the tests and tools.
    std::int32_t CancelRequested() const { return m_bCancel; }
    const FlashImage& Image() const { return m_image; }
    bool PortOpen() const { return m_serialLink.IsOpen(); }
    // The open port went away (adapter unplugged) during an exchange; the
    // failing operation returned its own code at once.
    bool PortLost() const { return m_serialLink.PortLost(); }

  private:
    // Sends a record and collects its reply (line limit 1, no byte limit)
    // into a cleared buffer of bufferSize characters; returns the count received.
    std::uint32_t Exchange(const char* record, char* buffer, std::uint32_t bufferSize,
                           std::uint32_t timeout);
    // Up to three attempts of a write function: "." succeeds, "P" is the
    // security refusal (SecurityBitSet), anything else is tried again; then failCode.
    ResultCode WriteFunction(const char* record, ResultCode failCode);
    void ResetState();
    // While a programming run is in progress (a progress handler calling
    // back into the object), a call that would change the image or the port
    // or talk to the target is refused: logs it and returns true.
    bool RefusedDuringRun(const char* method);

    CFileLog& m_log;
    Clock& m_clock;
    std::unique_ptr<SerialDevice> m_ownedDevice;  // the platform port of the default object
    CEventSinkList m_sinks;

    // The object's state, in the documented order.
    std::int32_t m_bCancel = 0;
    SerialLink m_serialLink;
    std::int32_t m_nHexConversion = 1;
    FlashImage m_image;
    // The image held came from a load that succeeded (and was not released
    // since): tells an empty image from none in the log.
    bool m_imageLoaded = false;
    bool m_runInProgress = false;  // ispProgramDevice is running
};
