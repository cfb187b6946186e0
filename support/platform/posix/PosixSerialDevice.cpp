// The serial port on POSIX: termios in raw 8N1 without flow control, DTR and
// RTS dropped, exclusive use (TIOCEXCL, which root may bypass, plus an
// advisory flock as other serial programs take), and reads that return at
// once with what is there or after about 1 ms with nothing. On Linux the
// driver is asked for low latency at the open (USB adapters otherwise hold
// received bytes back for their latency timer, up to 16 ms per answer).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <cstdint>
#include <string>

#include "support/SerialDevice.h"

namespace {

// The rates termios has a constant for.
struct SpeedEntry {
    std::int32_t baud;
    speed_t speed;
};
const SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool SpeedConstant(std::int32_t baud, speed_t& speed) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// Errors that mean the device itself is gone rather than a passing failure:
// a hung-up terminal (the adapter unplugged, a pty whose master closed)
// answers EIO, a vanished USB device ENXIO or ENODEV.
bool IsLoss(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

// Asks a USB-serial driver to hand received bytes over at once instead of
// in batches (ftdi_sio then sets its latency timer to 1 ms). Drivers that do
// not know the request, and pseudo-terminals, refuse it; that changes
// nothing for the port, so a refusal is not an error. The setting is the
// driver's and stays after the port is closed, as lower latency harms no
// other program.
void RequestLowLatency(int fd) {
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
        return;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
#else
    (void)fd;
#endif
}

std::int64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void SleepMicros(std::int64_t micros) {
    if (micros <= 0) {
        return;
    }
    timespec pause{static_cast<time_t>(micros / 1000000),
                   static_cast<long>(micros % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

class PosixSerialDevice : public SerialDevice {
  public:
    ~PosixSerialDevice() override { Close(); }

    long Open(const std::string& portName) override {
        Close();
        // A bare name such as ttyUSB0 means the device of that name in /dev.
        const std::string path =
            portName.find('/') == std::string::npos ? "/dev/" + portName : portName;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return errno != 0 ? errno : EIO;
        }
        if (!isatty(fd)) {
            ::close(fd);
            return ENOTTY;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            return error;
        }
        if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        RequestLowLatency(fd);
        m_fd = fd;
        return 0;
    }

    long Configure(std::int32_t baudRate) override {
        if (m_fd < 0) {
            return EBADF;
        }
        speed_t speed = B0;
        if (!SpeedConstant(baudRate, speed)) {
            return EINVAL;
        }
        termios settings{};
        if (tcgetattr(m_fd, &settings) != 0) {
            return errno;
        }
        cfmakeraw(&settings);
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
        settings.c_cflag |= CS8 | CLOCAL | CREAD;
        settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
        settings.c_iflag |= IGNBRK;
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) {
            return errno;
        }
        if (tcsetattr(m_fd, TCSANOW, &settings) != 0) {
            return errno;
        }
        // Some boards wire DTR and RTS to reset and boot-select; keep both off.
        // Pseudo-terminals have no modem lines, so a refusal here is fine.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(m_fd, TIOCMBIC, &lines);
        return 0;
    }

    void Close() override {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_lostError = 0;
    }

    bool IsOpen() const override { return m_fd >= 0; }

    long Write(const void* data, std::size_t size) override {
        if (m_fd < 0 || m_lostError != 0) {
            return -1;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::size_t written = 0;
        while (written < size) {
            const ssize_t count = ::write(m_fd, bytes + written, size - written);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd waiter{m_fd, POLLOUT, 0};
                if (poll(&waiter, 1, 1000) < 0 && errno != EINTR) {
                    return -1;
                }
                if (LostBy(waiter.revents)) {
                    return -1;
                }
                continue;
            }
            if (count < 0 && IsLoss(errno)) {
                m_lostError = errno;
            }
            return -1;
        }
        return static_cast<long>(written);
    }

    std::size_t Read(void* buffer, std::size_t maxSize) override {
        if (m_lostError != 0) {
            return 0;
        }
        const std::int64_t began = MonotonicMicros();
        std::size_t count = 0;
        if (m_fd >= 0 && maxSize > 0) {
            pollfd waiter{m_fd, POLLIN, 0};
            if (poll(&waiter, 1, 1) > 0) {
                if ((waiter.revents & POLLIN) != 0) {
                    const ssize_t got = ::read(m_fd, buffer, maxSize);
                    if (got > 0) {
                        count = static_cast<std::size_t>(got);
                    } else if (got < 0 && IsLoss(errno)) {
                        m_lostError = errno;
                    } else if (got == 0) {
                        // Readable but nothing to read: with VMIN 0 that is
                        // also what a hung-up terminal says; its settings can
                        // no longer be read then.
                        termios settings{};
                        if (tcgetattr(m_fd, &settings) != 0 && IsLoss(errno)) {
                            m_lostError = errno;
                        }
                    }
                }
                if (count == 0) {
                    LostBy(waiter.revents);
                }
            }
        }
        if (m_lostError != 0) {
            return 0;  // nobody will answer: no point in waiting out the 1 ms
        }
        // An empty read lasts about 1 ms even when the line reports an error
        // at once, so timeouts keep their meaning.
        if (count == 0) {
            SleepMicros(1000 - (MonotonicMicros() - began));
        }
        return count;
    }

    void Purge() override {
        if (m_fd >= 0 && m_lostError == 0) {
            if (tcflush(m_fd, TCIOFLUSH) != 0 && IsLoss(errno)) {
                m_lostError = errno;
            }
        }
    }

    long LostError() const override { return m_lostError; }

    long SetControlLine(ControlLine line, bool on) override {
        if (m_fd < 0) {
            return EBADF;
        }
        if (m_lostError != 0) {
            return m_lostError;
        }
        int bits = line == ControlLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
            const int error = errno != 0 ? errno : EIO;
            if (IsLoss(error)) {
                m_lostError = error;
            }
            return error;
        }
        return 0;
    }

  private:
    // A hang-up or an error condition on the descriptor: the port is gone.
    bool LostBy(short revents) {
        if ((revents & POLLNVAL) != 0) {
            m_lostError = EBADF;
        } else if ((revents & (POLLHUP | POLLERR)) != 0) {
            m_lostError = EIO;
        }
        return m_lostError != 0;
    }

    int m_fd = -1;
    long m_lostError = 0;  // see LostError()
};

}  // namespace

std::vector<std::int32_t> SettableBaudRates() {
    std::vector<std::int32_t> rates;
    for (const SpeedEntry& entry : kSpeeds) {
        rates.push_back(entry.baud);
    }
    return rates;
}

long NoControlLinesErrorNumber() {
    return ENOTTY;
}

// A pseudo-terminal's driver has no modem lines: the ioctl is not one it
// knows (ENOTTY); some drivers answer EINVAL instead.
bool NoControlLinesError(long error) {
    return error == ENOTTY || error == EINVAL;
}

std::unique_ptr<SerialDevice> MakeSystemSerialDevice() {
    return std::make_unique<PosixSerialDevice>();
}
