#pragma once

#include <string>

#include "tools/common/PortRun.h"
#include "tools/kestova/KestovaJobs.h"

namespace kestova {

// What to check after a failed step of the target (the input file and the
// opening of the port have the common hints).
std::string Hint(const PortRun& run, const CommonOptions& common, const Options& options);

}  // namespace kestova
