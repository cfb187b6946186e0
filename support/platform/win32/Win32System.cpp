// Local time, process and thread ids, the real clock and the appending of
// log entries on Windows.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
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

namespace {

// A lock on one byte far beyond any log's end, held while an entry is
// written: it serialises the writers of one file across processes where
// the end of the file is looked up and written to in two steps (Wine does
// so even for append access). It covers no data, so readers are never
// held up. Taken without waiting, retried for at most a second: a process
// that keeps it cannot stop the log, the entry is then written unlocked.
class EndLock {
  public:
    explicit EndLock(HANDLE file) : m_file(file) {
        m_place.Offset = 0xFFFFFFFEu;
        m_place.OffsetHigh = 0x7FFFFFFFu;
        const DWORD start = ::GetTickCount();
        for (;;) {
            OVERLAPPED place = m_place;
            if (::LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                             &place)) {
                m_locked = true;
                return;
            }
            if (::GetLastError() != ERROR_LOCK_VIOLATION || ::GetTickCount() - start >= 1000) {
                return;
            }
            ::Sleep(0);
        }
    }
    ~EndLock() {
        if (m_locked) {
            OVERLAPPED place = m_place;
            ::UnlockFileEx(m_file, 0, 1, 0, &place);
        }
    }
    EndLock(const EndLock&) = delete;
    EndLock& operator=(const EndLock&) = delete;

  private:
    HANDLE m_file;
    OVERLAPPED m_place{};
    bool m_locked = false;
};

}  // namespace

bool AppendLogEntry(const std::string& fileName, const std::string& entry) {
    // Append access without write access: the system writes each WriteFile
    // at the end of the file as it is at that moment. (The C runtime's
    // append mode seeks to the end and then writes, so entries of two
    // processes written at the same moment overwrote each other.) Read
    // access is what a byte-range lock asks for.
    const HANDLE file = ::CreateFileA(fileName.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Only a file on a disk: a pipe or a device under the day's name is not
    // written to.
    bool written = false;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        const EndLock lock(file);
        const DWORD size = static_cast<DWORD>(entry.size());
        DWORD done = 0;
        written = ::WriteFile(file, entry.data(), size, &done, nullptr) != FALSE && done == size;
    }
    ::CloseHandle(file);
    return written;
}

Clock& SystemClock() {
    static Win32Clock clock;
    return clock;
}
