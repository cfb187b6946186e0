#pragma once

#include <cstdint>
#include <string>

#include "tools/common/PortRun.h"
#include "tools/common/ProgressDisplay.h"

// What a device command of kestova was asked to do on each of its ports.
struct LpcJobOptions {
    std::string hexFile;  // program only
    std::int32_t baud = 115200;
    std::int32_t oscKHz = 12000;
    bool erase = false;  // program: erase the whole flash first
};

// Each job drives one RIDEzer through its method layer in the documented
// order and ends with ispDeinit, whatever happened. A Ctrl-C is looked at
// between the steps and, while programming, from the progress event, where
// it requests ispAsyncCancel.

// ispInit, ispParseHexFile, ispOpenPort, ispSetOscFrequency, ispSyncTarget,
// ispReadBootloaderVersion, ispReadDeviceId, [ispEraseDevice],
// ispProgramDevice, ispDeinit.
PortRun ProgramJob(const std::string& port, const LpcJobOptions& options, ProgressDisplay& progress,
                   std::size_t row);
// ispInit, ispOpenPort, ispSetOscFrequency, ispSyncTarget,
// ispReadBootloaderVersion, ispReadDeviceId, ispDeinit.
PortRun InfoJob(const std::string& port, const LpcJobOptions& options);
// ispInit, ispOpenPort, ispSetOscFrequency, ispSyncTarget, ispReadDeviceId,
// ispEraseDevice, ispDeinit.
PortRun EraseJob(const std::string& port, const LpcJobOptions& options);

// ispInit, ispParseHexFile, ispDeinit: whether the file loads, with the
// loader's result text and the image's length. run.outcome is InputFailure
// when it does not.
PortRun LoadCheck(const std::string& hexFile, std::string& placement);

// ispInit, ispParseHexFile, [the image's Length bytes to binOut], ispDeinit.
// A write failure leaves no file at binOut and sets writeError.
PortRun ImageJob(const std::string& hexFile, const std::string& binOut, std::string& placement,
                 std::string& writeError);

// What to check after a failed step.
std::string LpcHint(const PortRun& run, const LpcJobOptions& options);
