#pragma once

#include <string>

#include "tools/common/PortRun.h"

namespace marivel {

// The detail of a blank check that the target did not answer (the object
// then reports a location without an address).
inline constexpr const char* kNoAnswer = "no answer from the target";

// What to check after a failed step of the target, from its step and code
// (the input file and the opening of the port have the common hints).
std::string Hint(const PortRun& run);

}  // namespace marivel
