// The serial port through Win32 communications: exclusive, synchronous,
// 8N1 without flow control, and reads that give up after 1 ms.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/SerialDevice.h"

namespace {

// Slightly below 32 KiB on purpose: the driver queues are asked for 32000 bytes.
constexpr DWORD kQueueSize = 32000;
// The port's event mask is 5, as it has always been set. Nothing waits on port
// events, so the mask has no effect. Note that 5 is EV_RXCHAR | EV_TXEMPTY:
// EV_RXFLAG alone is 2.
constexpr DWORD kEventMask = EV_RXCHAR | EV_TXEMPTY;
static_assert(kEventMask == 5);
// Discards what the queues hold in both directions; nothing is pending to abort.
constexpr DWORD kPurgeBoth = PURGE_TXCLEAR | PURGE_RXCLEAR;

class Win32SerialDevice : public SerialDevice {
  public:
    Win32SerialDevice() = default;
    ~Win32SerialDevice() override { Close(); }

    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    long Open(const std::string& portName) override {
        // A port still held would block its own reopening (the open is exclusive).
        Close();
        const std::string devicePath = "\\\\.\\" + portName;
        m_handle = ::CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE) {
            return static_cast<long>(::GetLastError());
        }
        return 0;
    }

    long Configure(std::int32_t baudRate) override {
        // INVALID_HANDLE_VALUE is also the current-process pseudo-handle: never
        // hand it to the communications calls.
        if (!IsOpen()) {
            return ERROR_INVALID_HANDLE;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        // Whatever this leaves in dcb is what SetCommState judges.
        ::GetCommState(m_handle, &dcb);
        dcb.BaudRate = static_cast<DWORD>(baudRate);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        if (!::SetCommState(m_handle, &dcb)) {
            // The port stays open with the settings it had.
            return static_cast<long>(::GetLastError());
        }
        ::SetupComm(m_handle, kQueueSize, kQueueSize);
        ::SetCommMask(m_handle, kEventMask);
        // A read returns at once with the bytes that are there, or waits up
        // to 1 ms for the first one. (MAXDWORD, 0, 1 would make every read
        // that gets less than it asks for wait out the whole millisecond,
        // a timer tick on most machines.) Writes never time out.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = 1;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 0;
        ::SetCommTimeouts(m_handle, &timeouts);
        return 0;
    }

    void Close() override {
        if (IsOpen()) {
            ::CloseHandle(m_handle);
        }
        m_handle = INVALID_HANDLE_VALUE;
        m_lostError = 0;
    }

    bool IsOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }

    long Write(const void* data, std::size_t size) override {
        if (!IsOpen() || size > MAXDWORD || m_lostError != 0) {
            return -1;
        }
        DWORD written = 0;
        if (!::WriteFile(m_handle, data, static_cast<DWORD>(size), &written, nullptr)) {
            CheckPresence();
            return -1;
        }
        return static_cast<long>(written);
    }

    std::size_t Read(void* buffer, std::size_t maxSize) override {
        if (!IsOpen() || maxSize == 0 || m_lostError != 0) {
            return 0;
        }
        DWORD wanted = maxSize > MAXDWORD ? MAXDWORD : static_cast<DWORD>(maxSize);
        // Ask for what is queued, or for one byte when nothing is: a read
        // that is given all it asks for ends at once also where the driver
        // keeps waiting out the total time-out after a partial read (Wine
        // does, whatever the multiplier). The same call tells a vanished
        // device, whose reads may just come back empty (Wine's on a hung-up
        // terminal do).
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_handle, &errors, &status)) {
            MarkLost();
            return 0;
        }
        const DWORD queued = status.cbInQue > 0 ? status.cbInQue : 1;
        wanted = queued < wanted ? queued : wanted;
        DWORD received = 0;
        if (!::ReadFile(m_handle, buffer, wanted, &received, nullptr)) {
            CheckPresence();
            return 0;
        }
        return received;
    }

    void Purge() override {
        if (IsOpen()) {
            ::PurgeComm(m_handle, kPurgeBoth);
        }
    }

    long LostError() const override { return m_lostError; }

    long SetControlLine(ControlLine line, bool on) override {
        if (!IsOpen()) {
            return ERROR_INVALID_HANDLE;
        }
        if (m_lostError != 0) {
            return m_lostError;
        }
        const DWORD function =
            line == ControlLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
        if (!::EscapeCommFunction(m_handle, function)) {
            const DWORD error = ::GetLastError();
            CheckPresence();
            return error != 0 ? static_cast<long>(error) : ERROR_GEN_FAILURE;
        }
        return 0;
    }

  private:
    // After a failed read or write: a line error (which also stops the
    // driver's reads when fAbortOnError is set) is cleared and the port
    // stays; when even ClearCommError fails, the device is gone.
    void CheckPresence() {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_handle, &errors, &status)) {
            MarkLost();
        }
    }

    void MarkLost() {
        const DWORD error = ::GetLastError();
        m_lostError = error != 0 ? static_cast<long>(error) : ERROR_DEVICE_NOT_CONNECTED;
    }

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    long m_lostError = 0;  // see LostError()
};

}  // namespace

// SetCommState hands any rate to the driver, which refuses what it cannot do.
std::vector<std::int32_t> SettableBaudRates() {
    return {};
}

long NoControlLinesErrorNumber() {
    return ERROR_NOT_SUPPORTED;
}

// A device that is not a serial port (or a driver without modem lines)
// refuses the escape function.
bool NoControlLinesError(long error) {
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

std::unique_ptr<SerialDevice> MakeSystemSerialDevice() {
    return std::make_unique<Win32SerialDevice>();
}
