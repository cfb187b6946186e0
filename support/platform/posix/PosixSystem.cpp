// Local time, process and thread ids, and the real clock on POSIX (Linux).

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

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

Clock& SystemClock() {
    static PosixClock clock;
    return clock;
}
