#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The shape of the automation method layer without the automation platform:
// every method returns a status (always kSOk for the isp methods) and hands
// results back through out-parameters. Automation strings are narrow text in
// the system's code page; a string out-parameter that the operation set no
// text into comes back as std::nullopt (a null string).
using HResult = std::int32_t;
inline constexpr HResult kSOk = 0;
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003);

using OutText = std::optional<std::string>;

// Sets a flag for as long as it lives, however the scope is left: the
// objects mark a running operation with it, during which calls from a
// progress handler are refused.
class ScopedFlag {
  public:
    explicit ScopedFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~ScopedFlag() { m_flag = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    bool& m_flag;
};
