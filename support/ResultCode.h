#pragma once

#include <cstdint>

// Outcome of every operation: 0 is success, errors start at 512. The numbers
// are the deliverable's own (see ErrorText.cpp); an LPC boot loader status s
// is reported as 539 + s.
using ResultCode = std::int32_t;

inline constexpr ResultCode kSuccess = 0;
