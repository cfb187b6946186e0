#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The modem control lines a host drives. Programming adapters commonly wire
// them to the target's reset and boot-select pins.
enum class ControlLine { Dtr, Rts };

// One serial port as the serial link uses it. Implementations: the platform's
// port (termios on POSIX, Win32 communications), and the virtual wire of the
// tests. Error numbers are the platform's (errno, GetLastError).
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;

    // Opens the port for exclusive use. 0 or the platform error number; on
    // failure no port is held.
    virtual long Open(const std::string& portName) = 0;
    // Applies 8N1 at the given speed without flow control, DTR and RTS off,
    // and the 1 ms read time-out. 0 or the platform error number; on failure
    // the port stays open with its previous settings.
    virtual long Configure(std::int32_t baudRate) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Writes all bytes; returns the count written or -1.
    virtual long Write(const void* data, std::size_t size) = 0;
    // Returns at once with what is there (at most maxSize bytes), or after
    // about 1 ms with 0. A failure also returns 0; when it is the port that
    // has gone away, LostError() says so.
    virtual std::size_t Read(void* buffer, std::size_t maxSize) = 0;
    // Discards what is queued in both directions.
    virtual void Purge() = 0;

    // 0 while the open port is there. Once it has gone away under the open
    // handle (a USB adapter unplugged, the far end of a pseudo-terminal
    // closed), the platform error number that showed it: from then on reads
    // return 0 at once and writes -1, until Close().
    virtual long LostError() const { return 0; }
    bool Lost() const { return LostError() != 0; }

    // Switches one modem control line on (asserted) or off. 0 or the
    // platform error number; a port that has no such lines (a
    // pseudo-terminal) fails with an error for which NoControlLinesError
    // is true, never silently. A device that cannot drive lines at all
    // keeps this default.
    virtual long SetControlLine(ControlLine line, bool on);
};

// The platform error number of a port without modem control lines
// (ENOTTY on POSIX, ERROR_NOT_SUPPORTED on Windows).
long NoControlLinesErrorNumber();
// True for the errors that mean "this port has no modem control lines"
// rather than a passing failure.
bool NoControlLinesError(long error);

// The baud rates the platform's serial port can be set to, lowest first;
// empty where the port takes any rate its driver supports (Windows).
std::vector<std::int32_t> SettableBaudRates();

// The platform's serial port.
std::unique_ptr<SerialDevice> MakeSystemSerialDevice();
