#pragma once

#include <cstddef>
#include <string>

#include "tools/common/Programmer.h"
#include "tools/common/ReadBack.h"

namespace marivel {

// The options of marivel's device commands beside the common ones.
struct Options {
    bool erase = false;       // program --erase: erase first
    bool blankCheck = false;  // program --blank-check: blank check after the erase
    bool startApp = false;    // program --start-app: start the application at the end
    ReadRequest read;         // read --start, --length, --output
};

// Each job drives one DIZOvod object through its method layer, in the
// documented order, for one port, and ends with ispDeinit whatever
// happened. Ctrl-C cancels through the object's event path.

// ispInit, ispParseHexFile, ispOpenPort, ispSyncTarget,
// ispReadBootloaderVersion, [ispEraseDevice], [ispBlankCheckDevice],
// ispProgramDevice, [ispEnterAppliMode], ispDeinit.
PortRun ProgramJob(const CommonOptions& common, const Options& options, const std::string& port,
                   ProgressDisplay& progress, std::size_t row);
// ispInit, ispOpenPort, ispSyncTarget, then the one step, ispDeinit.
PortRun InfoJob(const CommonOptions& common, const std::string& port);
PortRun EraseJob(const CommonOptions& common, const std::string& port);
PortRun BlankCheckJob(const CommonOptions& common, const std::string& port);
PortRun StartAppJob(const CommonOptions& common, const std::string& port);

// ispInit, ispParseHexFile, ispOpenPort, ispSyncTarget,
// ispReadBootloaderVersion, Verify, ispDeinit.
PortRun VerifyJob(const CommonOptions& common, const std::string& port, ProgressDisplay& progress,
                  std::size_t row);
// ispInit, ispOpenPort, ispSyncTarget, ispReadBootloaderVersion, ReadMemory
// of the range (the whole 64 KiB by default), the output file, ispDeinit.
PortRun ReadJob(const CommonOptions& common, const Options& options, const std::string& port,
                ProgressDisplay& progress, std::size_t row);

// ispInit, ispParseHexFile, ispDeinit.
ImageLoad LoadImage(const ImageFile& file, bool withBytes);

// The --json fields of the identification: bootloaderVersion (the boot
// loader's version text).
JsonObject Identity(const PortRun& run);

}  // namespace marivel
