#pragma once

// Public header of libkestova: the LPC programmer object RIDEzer.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "lpc/LpcPartTable.h"
#include "support/Automation.h"
#include "support/EventSinks.h"
#include "support/HexImage.h"
#include "support/ResultCode.h"
#include "support/SerialLink.h"

class CFileLog;
class Clock;
class SerialDevice;

// The flash layout that erasing and programming use: the identified part's
// row, or one RAM sector when the part was identified with a RAM image.
struct LpcPartLayout {
    std::uint32_t SectorCount = 0;
    std::uint32_t MaxCopySize = 0;
    std::array<std::uint32_t, kLpcMaxSectors> SectorSizes{};
    std::uint32_t SectorEntries = 0;  // valid entries of SectorSizes
    bool RamSector = false;           // the one RAM sector of a RAM image

    // Bounded: 0 for an entry the layout does not have.
    std::uint32_t SizeOf(std::uint32_t sector) const {
        return sector < SectorEntries ? SectorSizes[sector] : 0;
    }
};

// Programs an NXP LPC2xxx part through the UART ISP command interpreter of
// its boot block. One instance, one port, one target; all work runs on the
// caller's thread.
class CRIDEzer {
  public:
    // RAM address every write is staged at (the 512 bytes below stay untouched).
    static constexpr std::uint32_t kRamStagingAddress = 0x40000200;
    // Images at or above this offset are RAM images.
    static constexpr std::uint32_t kRamBase = 0x40000000;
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
    // Fires CompletionPercentChanged to every connected sink. Virtual so that
    // a wrapper's interface is the path the engine's reports take.
    virtual HResult _CompletionPercentChanged(std::int32_t lPercent);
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
    ResultCode ReleaseResources();
    // True (after logging the refusal) while ispProgramDevice runs: a
    // progress handler may call back into the object, and the engine must
    // keep the image, the port and the target's state it started with.
    bool RefusedDuringRun(const char* method);
    // Whether the loaded image fits the identified part: into the flash its
    // sectors cover, or for a RAM image into the RAM above the 512 bytes the
    // boot loader keeps.
    bool ImageFitsPart() const;
    // The data line / checksum part of one write: see ProgramDevice.
    ResultCode WriteToRam(std::uint32_t a, std::uint32_t w, bool ramImage,
                          std::uint32_t& byteCounter, std::uint32_t& lastPercent, bool& cancelled);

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
