#pragma once

#include <cstdint>
#include <string>
#include <thread>

// Local time to the millisecond, as log entries print it.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime CurrentLocalTime();

std::uint32_t CurrentProcessId();
std::uint32_t CurrentThreadId();

// Appends one log entry to the daily file, creating it when missing, in a
// single write so that entries of other threads and processes appending at
// the same moment stay whole. False, with nothing written, when the file
// cannot be opened or is not a plain file (a link, a FIFO, a device).
bool AppendLogEntry(const std::string& fileName, const std::string& entry);

// The path separator of log file names and the line end of log text.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool kCrLfLineEnds = true;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kCrLfLineEnds = false;
#endif

// Default log folder written back when the setting is missing.
#ifdef _WIN32
inline constexpr const char* kDefaultLogFolder = "C:\\";
#else
inline constexpr const char* kDefaultLogFolder = "/tmp/";
#endif
