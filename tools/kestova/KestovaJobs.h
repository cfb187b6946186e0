#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/common/Programmer.h"
#include "tools/common/ReadBack.h"

namespace kestova {

// An image from this address on goes into the target's RAM, not its flash;
// its first kRamSkipped bytes are not sent.
inline constexpr std::uint32_t kRamBase = 0x40000000u;
inline constexpr std::uint32_t kRamSkipped = 512;

// The options of kestova's device commands beside the common ones.
struct Options {
    std::int32_t oscKHz = 12000;  // --osc
    bool erase = false;           // program --erase: the whole flash first
    ReadRequest read;             // read --start, --length, --output
};

// The check of --osc: "" for a whole number of kHz from 5000 to 100000,
// otherwise the message, which names the unit and, for a value that looks
// like MHz (14.7456), the option it meant.
std::string CheckOscillator(const std::string& text);

// Each job drives one RIDEzer through its method layer in the documented
// order and ends with ispDeinit, whatever happened. A Ctrl-C is looked at
// between the steps and, while programming, from the progress event, where
// it requests ispAsyncCancel.

// ispInit, ispParseHexFile, ispOpenPort, ispSetOscFrequency, ispSyncTarget,
// ispReadBootloaderVersion, ispReadDeviceId, [ispEraseDevice],
// ispProgramDevice, ispDeinit.
PortRun ProgramJob(const CommonOptions& common, const Options& options, const std::string& port,
                   ProgressDisplay& progress, std::size_t row);
// ispInit, ispOpenPort, ispSetOscFrequency, ispSyncTarget,
// ispReadBootloaderVersion, ispReadDeviceId, ispDeinit.
PortRun InfoJob(const CommonOptions& common, const Options& options, const std::string& port);
// ispInit, ispOpenPort, ispSetOscFrequency, ispSyncTarget, ispReadDeviceId,
// ispEraseDevice, ispDeinit.
PortRun EraseJob(const CommonOptions& common, const Options& options, const std::string& port);

// ispInit, ispParseHexFile, ispOpenPort, ispSetOscFrequency, ispSyncTarget,
// ispReadBootloaderVersion, ispReadDeviceId, Verify, ispDeinit.
PortRun VerifyJob(const CommonOptions& common, const Options& options, const std::string& port,
                  ProgressDisplay& progress, std::size_t row);
// ispInit, ispOpenPort, ispSetOscFrequency, ispSyncTarget,
// ispReadBootloaderVersion, ispReadDeviceId, ReadMemory of the range (the
// part's flash by default), the output file, ispDeinit.
PortRun ReadJob(const CommonOptions& common, const Options& options, const std::string& port,
                ProgressDisplay& progress, std::size_t row);

// ispInit, ispParseHexFile, ispDeinit.
ImageLoad LoadImage(const ImageFile& file, bool withBytes);

// kestova parts: every part of the part table, one line each (LPC number,
// part id, flash, RAM, sectors), or one JSON object {"parts": [...]}.
int PrintParts(bool json);

// The --json fields of the identification: part ("LPC2148"), flashKiB,
// ramKiB (from the device text) and bootCode (the boot code version).
JsonObject Identity(const PortRun& run);

}  // namespace kestova
