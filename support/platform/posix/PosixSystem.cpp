// Local time, process and thread ids, the real clock and the appending of
// log entries on POSIX (Linux).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "support/Clock.h"
#include "support/System.h"

namespace {

class PosixClock : public Clock {
  public:
    // Milliseconds of the monotonic clock, cut to 32 bits so that it wraps
    // like the Windows tick count; callers compare tick differences only.
    std::uint32_t TickCount() override {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
        return static_cast<std::uint32_t>(milliseconds);
    }

    void Sleep(std::uint32_t milliseconds) override {
        timespec remaining{};
        remaining.tv_sec = static_cast<time_t>(milliseconds / 1000u);
        remaining.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
        // A signal cuts the sleep short; sleep on for what is left.
        while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

LocalTime CurrentLocalTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm parts{};
    ::localtime_r(&seconds, &parts);
    LocalTime time;
    time.year = parts.tm_year + 1900;
    time.month = parts.tm_mon + 1;
    time.day = parts.tm_mday;
    time.hour = parts.tm_hour;
    time.minute = parts.tm_min;
    time.second = parts.tm_sec;
    time.millisecond = static_cast<int>(now.tv_nsec / 1000000L);
    return time;
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t CurrentThreadId() {
    // The kernel's thread id, as tools such as top and /proc show it.
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

bool AppendLogEntry(const std::string& fileName, const std::string& entry) {
    // The default folder is /tmp, where anyone may plant the day's name
    // before a root run: a symbolic link is not followed (it would make the
    // run append to whatever it points at), and the open does not wait, so
    // that a FIFO in its place cannot hold the caller. Whatever opens must
    // then be a plain file; for those O_NONBLOCK changes nothing.
    const int file = ::open(
        fileName.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0640);
    if (file < 0) {
        return false;
    }
    struct stat status {};
    bool written = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    // O_APPEND puts each write at the end of the file as it is then, so one
    // write per entry keeps entries of other processes apart. A write cut
    // short (a full disk, a signal) is finished with the rest.
    const char* data = entry.data();
    std::size_t left = written ? entry.size() : 0;
    while (left > 0) {
        const ssize_t done = ::write(file, data, left);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            written = false;
            break;
        }
        data += done;
        left -= static_cast<std::size_t>(done);
    }
    ::close(file);
    return written;
}

Clock& SystemClock() {
    static PosixClock clock;
    return clock;
}
