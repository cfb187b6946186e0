#pragma once

#include <cstdint>

// Millisecond tick count and sleep. The programmer objects take their clock
// from whoever creates them: the system clock on hardware, a virtual one in
// the unit tests (advanced by the virtual wire and by Sleep).
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint32_t TickCount() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// The process-wide real clock.
Clock& SystemClock();
