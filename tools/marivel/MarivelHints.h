#pragma once

#include <string>

#include "tools/common/PortRun.h"

namespace marivel {

// What to check after a failed step of the target, from its step and code
// (the input file and the opening of the port have the common hints).
std::string Hint(const PortRun& run);

}  // namespace marivel
