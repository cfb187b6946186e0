#pragma once

#include <cstdint>
#include <string>

#include "tools/common/PortRun.h"
#include "tools/kestova/KestovaJobs.h"

namespace kestova {

// What to check after a failed step of the target (the input file and the
// opening of the port have the common hints).
// The boot loader's status behind a refused command's code (0 to 255), or
// -1 for any other code. 255 stands for an answer without a status number.
inline constexpr int kLastKnownStatus = 19;  // CODE_READ_PROTECTION_ENABLED
inline constexpr int kNoStatus = 255;
int BootLoaderStatus(std::int32_t code);

// The detail of a failure line for a status that has no text: "boot loader
// status 200"; "" otherwise.
std::string StatusDetail(const PortRun& run);

std::string Hint(const PortRun& run, const CommonOptions& common, const Options& options);

}  // namespace kestova
