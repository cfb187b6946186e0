// kestova: the command-line programmer for NXP LPC2xxx parts, built on the
// RIDEzer object of libkestova.

#include <cstdio>

#include "lpc/CRIDEzer.h"
#include "support/Module.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Programmer.h"
#include "tools/kestova/KestovaHelp.h"
#include "tools/kestova/KestovaHints.h"
#include "tools/kestova/KestovaJobs.h"

namespace {

// Asks a short-lived object, so the version needs neither a port nor a run. If GetVersion leaves
// the text unset, the result is an empty string.
std::string VersionText() {
    CRIDEzer object;
    OutText version;
    object.GetVersion(&version);
    return version.value_or(std::string());
}

// The part as the result lines show it: the device text without its lead.
std::string Part(const PortRun& run) {
    // "Device detected: LPC2148" becomes "LPC2148". The rfind from position 0 matches the lead at
    // the very start and nowhere else; a text without it, an empty one included, is returned
    // unchanged.
    const std::string prefix = "Device detected: ";
    return run.device.rfind(prefix, 0) == 0 ? run.device.substr(prefix.size()) : run.device;
}

// What program did: an image at 0x40000000 or above goes into the
// target's RAM, without its first 512 bytes (the boot loader's own RAM).
std::string ProgramLine(const PortRun& run) {
    const std::string tail = " (boot code " + run.bootloader + ") in " + SecondsText(run.seconds);
    // The image's start address alone decides: 0x3FFFFFFF still counts as flash, 0x40000000 is
    // already RAM.
    if (run.imageOffset < kestova::kRamBase) {
        return run.port + ": programmed " + std::to_string(run.bytes) + " bytes into " + Part(run) +
               tail;
    }
    char range[64];
    // Summed in 64 bits, because an image near the top of the 32-bit address space would wrap
    // around. For an image of 1536 bytes at 0x40000000 the end is 0x40000600, and the line shows
    // 0x40000200 to 0x400005FF: the start moves up by the skipped bytes, and the last address is
    // end - 1.
    const std::uint64_t end = static_cast<std::uint64_t>(run.imageOffset) + run.bytes;
    std::snprintf(range, sizeof range, "0x%08llX to 0x%08llX",
                  static_cast<unsigned long long>(run.imageOffset) + kestova::kRamSkipped,
                  static_cast<unsigned long long>(end - 1));
    // The range makes sense only above 512 bytes. At 513 it names the single address 0x40000200;
    // at 512 or fewer its start would lie behind its end, so the text without a range is used.
    const std::string sent = run.bytes > kestova::kRamSkipped
                                 ? "loaded " + std::string(range) + " into the RAM of "
                                 : "loaded nothing into the RAM of ";
    return run.port + ": " + sent + Part(run) + tail +
           "; not flash: the image's first 512 bytes are not sent (the boot loader's RAM), and "
           "the RAM is lost at reset";
}

}  // namespace

// Fills in the description of kestova and leaves the rest to RunProgrammer. The callbacks hold
// common and options by reference, so both must live until RunProgrammer returns, and a callback
// sees the values as they are when it runs, not as they were when it was set up here.
int main(int argc, char** argv) {
    CommonOptions common;
    kestova::Options options;

    ProgrammerFamily family;
    family.program = "kestova";
    family.description = "kestova - program NXP LPC2xxx parts through their UART ISP boot loader";
    family.deliverable = &kKestova;
    family.wiring = "lpc";
    family.environmentPrefix = "KESTOVA";
    family.helpPages = kestova::HelpPages();
    family.version = VersionText;
    // The return type is spelled out because a lambda without it would deduce a plain CFileLog and
    // return a copy instead of the module's log.
    family.log = []() -> CFileLog& { return KestovaModule().Log(); };
    family.addTargetOptions = [&](CLI::App& command) {
        // CLI11 runs the validator on the raw text before converting it to a number, so 14.7456
        // gets CheckOscillator's own message and not a general conversion error.
        CLI::Option* osc = command.add_option("--osc", options.oscKHz, "crystal frequency in kHz")
                               ->check(CLI::Validator(kestova::CheckOscillator, "KHZ"))
                               ->type_name("KHZ");
        DefaultFromEnvironment(osc, "KESTOVA_OSC");
    };
    family.loadImage = kestova::LoadImage;
    family.hint = [&](const PortRun& run) { return kestova::Hint(run, common, options); };
    family.identity = kestova::Identity;
    // The entries are positional. A nullptr stands where a command adds no options of its own, and
    // the flag after the description is true for the two commands that work from a HEX file.
    family.commands = {
        {"program", "write a HEX file into the flash", true,
         [&](CLI::App& command) {
             command.add_flag("--erase", options.erase, "erase the whole flash first");
         },
         [&](const std::string& port, ProgressDisplay& progress, std::size_t row) {
             return kestova::ProgramJob(common, options, port, progress, row);
         },
         ProgramLine},
        {"verify", "compare the flash with a HEX file", true, nullptr,
         [&](const std::string& port, ProgressDisplay& progress, std::size_t row) {
             return kestova::VerifyJob(common, options, port, progress, row);
         },
         [&](const PortRun& run) {
             return run.port + ": the flash of " + Part(run) + " holds " + common.hexFile + " (" +
                    std::to_string(run.bytes) + " bytes) in " + SecondsText(run.seconds);
         }},
        {"read", "read the flash into a file", false,
         [&](CLI::App& command) { AddReadOptions(command, options.read); },
         [&](const std::string& port, ProgressDisplay& progress, std::size_t row) {
             return kestova::ReadJob(common, options, port, progress, row);
         },
         [&](const PortRun& run) {
             // The job's detail, when there is one, follows the result after a semicolon.
             return run.port + ": read " + std::to_string(run.bytes) + " bytes of " + Part(run) +
                    " into " + options.read.output + " in " + SecondsText(run.seconds) +
                    (run.detail.empty() ? std::string() : "; " + run.detail);
         },
         true},
        {"info", "show the boot code version and the part", false, nullptr,
         [&](const std::string& port, ProgressDisplay&, std::size_t) {
             // InfoJob and EraseJob report no progress, so the display and the row are dropped
             // here.
             return kestova::InfoJob(common, options, port);
         },
         [](const PortRun& run) {
             return run.port + ": " + Part(run) + ", boot code version " + run.bootloader;
         }},
        {"erase", "erase the whole flash", false, nullptr,
         [&](const std::string& port, ProgressDisplay&, std::size_t) {
             return kestova::EraseJob(common, options, port);
         },
         [](const PortRun& run) {
             return run.port + ": erased the flash of " + Part(run) + " in " +
                    SecondsText(run.seconds);
         }},
    };
    family.localCommands = {
        {"parts", "list the LPC2xxx parts kestova knows", kestova::PrintParts},
    };
    return RunProgrammer(family, common, argc, argv);
}
