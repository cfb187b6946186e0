// kestova: the command-line programmer for NXP LPC2xxx parts, built on the
// RIDEzer object of libkestova.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lpc/CRIDEzer.h"
#include "support/Module.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Interrupt.h"
#include "tools/common/OutputFile.h"
#include "tools/common/PortRun.h"
#include "tools/common/ProgressDisplay.h"
#include "tools/common/SerialPorts.h"
#include "tools/common/TerminalTrace.h"
#include "tools/kestova/KestovaHelp.h"
#include "tools/kestova/LpcJobs.h"

namespace {

constexpr const char* kProgram = "kestova";

std::string VersionText() {
    CRIDEzer object;
    OutText version;
    object.GetVersion(&version);
    return version.value_or(std::string());
}

std::string WithoutPrefix(const std::string& device) {
    const std::string prefix = "Device detected: ";
    return device.rfind(prefix, 0) == 0 ? device.substr(prefix.size()) : device;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Prints what the runs came to: the failures with what to check, a line per
// port that succeeded (unless --json owns stdout), a summary for several
// ports, and the JSON. Returns the exit status.
int Report(const std::vector<PortRun>& runs, const LpcJobOptions& options, bool json,
           std::int64_t start, const std::function<std::string(const PortRun&)>& successLine) {
    const bool several = runs.size() > 1;
    for (const PortRun& run : runs) {
        if (run.outcome == PortRun::Outcome::Interrupted) {
            std::fprintf(stderr, "%s: %s: interrupted at %s; the port is closed\n", kProgram,
                         run.port.c_str(), run.step.c_str());
        } else if (run.Failed()) {
            PrintFailure(kProgram, run, LpcHint(run, options), several);
        } else if (!json) {
            std::printf("%s\n", successLine(run).c_str());
        }
    }
    std::fflush(stdout);
    if (several) {
        PrintSummary(runs);
    }
    if (json) {
        std::printf("%s\n", RunsJson(runs, SecondsSince(start)).c_str());
    }
    return ExitStatusOf(runs);
}

int ProgramCommand(const std::vector<std::string>& ports, const LpcJobOptions& options,
                   ProgressDisplay::Mode mode, bool json) {
    const std::int64_t start = NowNanos();
    // The file is loaded once before any port is opened, so that a file
    // that cannot be loaded is one error, not one per port.
    std::string placement;
    PortRun check = LoadCheck(options.hexFile, placement);
    if (check.Failed()) {
        check.seconds = SecondsSince(start);
        return Report({check}, options, json, start, nullptr);
    }
    if (check.missingEndRecord) {
        PrintMissingEndRecordWarning(kProgram, options.hexFile);
    }
    ProgressDisplay progress(mode, ports);
    const std::vector<PortRun> runs =
        RunOnPorts(ports, [&](std::size_t row, const std::string& port) {
            PortRun run = ProgramJob(port, options, progress, row);
            if (run.outcome == PortRun::Outcome::Success) {
                progress.Finish(row, "done, " + std::to_string(run.bytes) + " bytes in " +
                                         Seconds(run.seconds));
            } else if (run.outcome == PortRun::Outcome::Interrupted) {
                progress.Finish(row, "interrupted");
            } else {
                progress.Finish(row, "failed: error " + std::to_string(run.result));
            }
            return run;
        });
    return Report(runs, options, json, start, [](const PortRun& run) {
        return run.port + ": programmed " + std::to_string(run.bytes) + " bytes into " +
               WithoutPrefix(run.device) + " (boot code " + run.bootloader + ") in " +
               Seconds(run.seconds);
    });
}

int InfoCommand(const std::vector<std::string>& ports, const LpcJobOptions& options, bool json) {
    const std::int64_t start = NowNanos();
    const std::vector<PortRun> runs = RunOnPorts(
        ports, [&](std::size_t, const std::string& port) { return InfoJob(port, options); });
    return Report(runs, options, json, start, [](const PortRun& run) {
        return run.port + ": " + WithoutPrefix(run.device) + ", boot code version " +
               run.bootloader;
    });
}

int EraseCommand(const std::vector<std::string>& ports, const LpcJobOptions& options, bool json) {
    const std::int64_t start = NowNanos();
    const std::vector<PortRun> runs = RunOnPorts(
        ports, [&](std::size_t, const std::string& port) { return EraseJob(port, options); });
    return Report(runs, options, json, start, [](const PortRun& run) {
        return run.port + ": erased the flash of " + WithoutPrefix(run.device) + " in " +
               Seconds(run.seconds);
    });
}

int ImageCommand(const std::string& hexFile, const std::string& binOut) {
    // With the image bytes on standard output, the text goes to stderr.
    std::FILE* text = !binOut.empty() && IsStandardOutput(binOut) ? stderr : stdout;
    std::string placement;
    std::string writeError;
    const PortRun run = ImageJob(hexFile, binOut, placement, writeError);
    if (run.Failed()) {
        LpcJobOptions options;
        options.hexFile = hexFile;
        PrintFailure(kProgram, run, LpcHint(run, options), false);
        return kExitUsage;
    }
    if (run.missingEndRecord) {
        PrintMissingEndRecordWarning(kProgram, hexFile);
    }
    std::fprintf(text, "%s\n", placement.c_str());
    if (!writeError.empty()) {
        std::fflush(stdout);
        PrintUsageError(kProgram, writeError + " (check the folder and its permissions)");
        return kExitUsage;
    }
    if (!binOut.empty()) {
        std::fprintf(text, "wrote %u bytes to %s\n", static_cast<unsigned>(run.bytes),
                     binOut.c_str());
    }
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kestova - program NXP LPC2xxx parts through their UART ISP boot loader",
                 kProgram};
    app.formatter(std::make_shared<ManPageFormatter>(KestovaHelpPages()));
    app.require_subcommand(1);
    app.fallthrough();

    bool trace = false;
    app.add_flag("--trace", trace, "show the run's log on stderr");
    app.add_flag_callback(
        "--version",
        [] {
            std::printf("%s\n", VersionText().c_str());
            throw CLI::Success();
        },
        "print the version");

    LpcJobOptions options;
    std::vector<std::string> ports;
    std::string progressText = "auto";
    bool json = false;
    const auto addTargetOptions = [&](CLI::App& command) {
        AddPortOptions(command, ports, options.baud);
        command.add_option("--osc", options.oscKHz, "crystal frequency in kHz")
            ->check(CLI::Range(5000, 100000))
            ->type_name("KHZ");
        command.add_flag("--json", json, "print the outcome as one JSON object");
    };

    CLI::App& program = *app.add_subcommand("program", "write a HEX file into the flash");
    program.add_option("FILE", options.hexFile, "Intel HEX file")->required();
    addTargetOptions(program);
    program.add_flag("--erase", options.erase, "erase the whole flash first");
    program.add_option("--progress", progressText, "auto, bar, plain or none")
        ->check(CLI::IsMember({"auto", "bar", "plain", "none"}))
        ->type_name("MODE");

    CLI::App& info = *app.add_subcommand("info", "show the boot code version and the part");
    addTargetOptions(info);
    CLI::App& erase = *app.add_subcommand("erase", "erase the whole flash");
    addTargetOptions(erase);

    std::string imageFile;
    std::string binOut;
    CLI::App& image = *app.add_subcommand("image", "load a HEX file and show where it lies");
    image.add_option("FILE", imageFile, "Intel HEX file")->required();
    image.add_option("--bin", binOut, "write the image as raw bytes")->type_name("OUT");

    CLI::App& portsCommand = *app.add_subcommand("ports", "list the serial ports");
    portsCommand.add_flag("--json", json, "print the ports as one JSON object");

    if (const int status = ParseCommandLine(app, argc, argv); status >= 0) {
        return status;
    }

    TerminalTrace terminalTrace(kLogError | kLogProgress | kLogTrace);
    if (trace) {
        KestovaModule().Log().SetObserver(&terminalTrace);
    }
    InstallInterruptHandler();

    int status = kExitSuccess;
    if (program) {
        ProgressDisplay::Mode mode = ProgressDisplay::Mode::Auto;
        ProgressDisplay::ParseMode(progressText, mode);
        status = DistinctPorts(kProgram, ports) ? ProgramCommand(ports, options, mode, json)
                                                : kExitUsage;
    } else if (info) {
        status = DistinctPorts(kProgram, ports) ? InfoCommand(ports, options, json) : kExitUsage;
    } else if (erase) {
        status = DistinctPorts(kProgram, ports) ? EraseCommand(ports, options, json) : kExitUsage;
    } else if (image) {
        status = ImageCommand(imageFile, binOut);
    } else if (portsCommand) {
        PrintSerialPorts(ListSerialPorts(), json);
    }
    if (trace) {
        KestovaModule().Log().SetObserver(nullptr);
    }
    return status;
}
