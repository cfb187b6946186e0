// Local time, process and thread ids, and the real clock on Windows.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <thread>

#include "support/Clock.h"
#include "support/System.h"

namespace {

class Win32Clock : public Clock {
  public:
    // Wraps after about 49.7 days; callers compare tick differences only.
    std::uint32_t TickCount() override { return ::GetTickCount(); }
    void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
};

}  // namespace

LocalTime CurrentLocalTime() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    LocalTime time;
    time.year = now.wYear;
    time.month = now.wMonth;
    time.day = now.wDay;
    time.hour = now.wHour;
    time.minute = now.wMinute;
    time.second = now.wSecond;
    time.millisecond = now.wMilliseconds;
    return time;
}

std::uint32_t CurrentProcessId() {
    return ::GetCurrentProcessId();
}

std::uint32_t CurrentThreadId() {
    return ::GetCurrentThreadId();
}

Clock& SystemClock() {
    static Win32Clock clock;
    return clock;
}
