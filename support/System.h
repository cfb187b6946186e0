#pragma once

#include <cstdint>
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
