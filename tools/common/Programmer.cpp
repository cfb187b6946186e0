/*
 * Runs a whole command-line programmer: it parses argv into the shared options, carries out one
 * command and turns the result into text, JSON and an exit status. Family callbacks supply the
 * steps on the target, while the code here handles what surrounds them. A device command that
 * takes a file loads it once as a check, then runs its job for each port, and the finished runs go
 * through one report that picks the hints. The image command stays local and stops after loading,
 * or after writing the bytes. The options object is filled by the parse and read afterwards by
 * both this code and the callbacks, so nothing may rely on it earlier.
 */
#include "tools/common/Programmer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "tools/common/CommandLine.h"
#include "tools/common/InputFile.h"
#include "tools/common/Interrupt.h"
#include "tools/common/OutputFile.h"
#include "tools/common/ReadBack.h"
#include "tools/common/SerialPorts.h"
#include "tools/common/TerminalTrace.h"

// Builds the description anew from the option texts at each call, so it is meaningful only after
// the parse. The raw flag also steers the choice of hints and the check that --address fits the
// file.
ImageFile CommonOptions::Input() const {
    ImageFile file;
    file.path = hexFile;
    file.raw = HasExtension(hexFile, ".bin");
    // The result of ParseNumber can be ignored because the option's validator has already accepted
    // the same text. Without --address the field keeps the default of ImageFile.
    if (file.raw && !address.empty()) {
        ParseNumber(address, file.address);  // checked when parsed
    }
    return file;
}

// Rounds to one decimal, so 0.04 gives "0.0 s" and 12.34 gives "12.3 s".
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

namespace {

// What to do after the port did not open, from the system's reason.
std::string OpenPortHint(const std::string& program, int baud, const PortRun& run) {
    // A bare name is taken as a device below /dev: "ttyUSB0" becomes "/dev/ttyUSB0". A name with a
    // slash in it is used as written.
    const std::string path =
        run.port.find('/') == std::string::npos ? "/dev/" + run.port : run.port;
    const std::string ports = "'" + program + " ports' lists the serial ports";
    switch (run.openError) {
        case ENOENT:
            return "the port " + path + " does not exist; " + ports;
        case ENXIO:
        case ENODEV:
            return "no device is behind " + path + " (an adapter unplugged?); " + ports;
        case EBUSY:
            return "another program holds " + path +
                   " (a terminal program, ModemManager, another run): close it and run again";
        case EACCES:
        case EPERM:
            return "you may not open " + path +
                   ": add your user to the port's group (usually dialout; 'ls -l " + path +
                   "' shows it) and log in again";
        case ENOTTY:
        case EISDIR:
            return path + " is not a serial port (a file, a folder or another kind of device); " +
                   ports;
        case EINVAL:
            return "that " + path + " can run at " + std::to_string(baud) + " baud (--baud)";
        // An openError of 0 comes here as well as error numbers without a text of their own. The
        // path is then looked up to tell a missing port from one that exists but did not open.
        default:
            break;
    }
    // Without the system's reason: what the path is.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return "the port " + path + " does not exist; " + ports;
    }
    return "that no other program holds " + path +
           ", that you may open it (group dialout), and that " + std::to_string(baud) +
           " is a standard baud rate";
}

}  // namespace

// Picks the first text that matches, so the narrow cases must stay ahead of the broad ones. A
// parse failure with a code not listed here falls through to the family's own hint. The family's
// deliverable must be set, as it is dereferenced before the step is looked at.
std::string HintFor(const ProgrammerFamily& family, const CommonOptions& options,
                    const PortRun& run) {
    const Deliverable& deliverable = *family.deliverable;
    const std::string file = "'" + options.hexFile + "'";
    if (run.step == "ispParseHexFile") {
        // The detail text is compared before the result codes, so an image without data gets this
        // advice whatever code came with it. Raw and HEX files differ only in the wording.
        if (run.detail == kNoDataRecords && options.Input().raw) {
            return "that " + file + " is the image to program: it is empty";
        }
        if (run.detail == kNoDataRecords) {
            return "that " + file + " is the image to program: it has no data records";
        }
        if (run.result == deliverable.Code(Result::HexFileOpenFailed)) {
            return "that " + file + " exists and can be read";
        }
        if (run.result == deliverable.Code(Result::HexFileSizeFailed)) {
            return "that " + file + " is a regular file that can be read (not a FIFO or a device)";
        }
        // Must come before the plain HexFileFormatError case below: a raw file has no records, so
        // with this code the address and size are what to look at. An image of 0x200 bytes at
        // 0xFFFFFF00, for example, would end beyond 32 bits.
        if (options.Input().raw && run.result == deliverable.Code(Result::HexFileFormatError)) {
            return "that --address and the size of " + file +
                   " keep the image within the 32-bit address space";
        }
        if (run.result == deliverable.Code(Result::HexFileFormatError)) {
            return "that " + file + " is an Intel HEX file (records ':LLAAAATT...'); '" +
                   family.program + " image FILE' shows how it loads";
        }
    }
    if (run.step == "ispOpenPort") {
        return OpenPortHint(family.program, options.baud, run);
    }
    // Tested before the step names, because a missing DTR or RTS can be what made such a step
    // fail, and then the adapter has to be changed or the options left out.
    if (run.noControlLines) {
        return "--reset, --run, --isp-sequence and --run-sequence switch DTR and RTS; use a "
               "serial adapter that has them, or leave these options out and put the board "
               "into its boot loader by hand";
    }
    if (run.step == "EnterIsp" || run.step == "ResetToApplication") {
        return "the adapter of " + run.port + ": it refused to switch DTR or RTS";
    }
    // Only when the program itself switched the board into its boot loader can the wiring options
    // be at fault. The family's hint is added to this one, not replaced.
    if (run.step == "ispSyncTarget" && options.board.enter) {
        return "that --reset (or --isp-sequence) matches how DTR and RTS reach the board's "
               "reset and boot-loader pins (try the modifiers invert-reset, invert-boot, swap), "
               "and " +
               family.hint(run);
    }
    return family.hint(run);
}

namespace {

// Prints what the runs came to: the interrupted and failed ones with what
// to check, a line per port that succeeded (unless --json owns stdout), a
// summary for several ports, and the JSON. Returns the exit status.
int Report(const ProgrammerFamily& family, const CommonOptions& options,
           const std::vector<PortRun>& runs, std::int64_t start,
           const std::function<std::string(const PortRun&)>& successLine) {
    // The object prepared for a second Ctrl-C is withdrawn first, since from here on the report
    // prints the JSON itself.
    ClearQuitJson();
    const char* program = family.program.c_str();
    const bool several = runs.size() > 1;
    for (const PortRun& run : runs) {
        // Must precede the Failed() test, which is true for an interrupted run too and would print
        // it as a failure with a hint.
        if (run.outcome == PortRun::Outcome::Interrupted) {
            // A result of 0 means the step gave no code, and the line then names just the step.
            const std::string code =
                run.result != 0 ? " (error " + std::to_string(run.result) + ": " + run.text + ")"
                                : std::string();
            std::fprintf(stderr, "%s: %s: interrupted at %s%s; the port is closed\n", program,
                         run.port.c_str(), run.step.c_str(), code.c_str());
            // Only this step gets a second line, since the user must know whether the flash still
            // holds its former content. stepStarted decides between the two texts.
            if (run.step == "ispProgramDevice") {
                std::fprintf(stderr, "%s\n",
                             run.stepStarted
                                 ? "  the flash was left partly written (programming had "
                                   "started and not finished): program it again"
                                 : "  programming had not started: no part of the image was "
                                   "written");
            }
        } else if (run.usageError) {
            // With a single port the JSON, if asked for, is left to this call. With several, the
            // runs' common object further down covers it, so false is passed here.
            PrintUsageError(program, run.text, options.json && !several);
        } else if (run.Failed()) {
            PrintFailure(program, run, HintFor(family, options, run), several);
        } else if (!options.json && !options.quiet && successLine) {
            // An empty successLine is allowed and prints nothing; the report of a failed file
            // check passes nullptr for it.
            std::printf("%s\n", successLine(run).c_str());
        }
    }
    // stdout may be buffered while stderr is not, so the result lines are pushed out before the
    // summary to keep their order on a shared terminal.
    std::fflush(stdout);
    if (several && !options.quiet) {
        PrintSummary(runs);
    }
    // The one case left out is a single run with a usage error, which was handled above. Printing
    // here again would put two objects on stdout.
    if (options.json && !(runs.size() == 1 && runs.front().usageError)) {
        std::printf("%s\n", RunsJson(runs, SecondsSince(start), family.identity).c_str());
    }
    return ExitStatusOf(runs);
}

// FILE and --address of the commands that load a file.
void AddFileOptions(CLI::App& command, CommonOptions& options) {
    command.add_option("FILE", options.hexFile, "Intel HEX file, or raw bytes (.bin)")->required();
    command.add_option("--address", options.address, "where a raw .bin file starts (default 0)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // A CLI11 validator accepts by returning an empty string and refuses by returning
                // the message. The parsed value is dropped: the option keeps the text, which
                // Input() converts again.
                std::uint32_t value = 0;
                return ParseNumber(text, value)
                           ? std::string()
                           : "'" + text +
                                 "' is no 32-bit address (decimal, or hexadecimal with 0x)";
            },
            "A"))
        ->type_name("A");
}

// Goes from the cheap checks to the costly ones: port list, file, then the ports themselves. A
// refusal in the first two steps leaves each port unopened.
int DeviceCommandRun(const ProgrammerFamily& family, const CommonOptions& options,
                     const DeviceCommand& command) {
    if (!DistinctPorts(family.program, options.ports, options.json)) {
        return kExitUsage;
    }
    if (command.onePort && options.ports.size() > 1) {
        PrintUsageError(family.program, command.name + " works on one --port at a time",
                        options.json);
        return kExitUsage;
    }
    ProgressDisplay::Mode mode = ProgressDisplay::Mode::None;
    if (command.takesFile && !options.quiet) {
        // The parser admits only the four words ParseMode knows, so its result needs no test.
        // Commands without a file, and quiet runs, keep Mode::None.
        ProgressDisplay::ParseMode(options.progress, mode);
    }
    // Taken before the file check, so the elapsed time in the JSON includes that load as well as
    // the runs.
    const std::int64_t start = NowNanos();
    if (command.takesFile) {
        // The file is loaded once before any port is opened, so that a file
        // that cannot be loaded is one error, not one per port.
        ImageLoad check = family.loadImage(options.Input(), false);
        // A failed load is reported as if it were the only run, which gives it the same hint, JSON
        // and exit status as a failure on a port.
        if (check.run.Failed()) {
            return Report(family, options, {check.run}, start, nullptr);
        }
        if (check.run.missingEndRecord) {
            PrintMissingEndRecordWarning(family.program, options.hexFile);
        }
    }
    if (options.json) {
        // A second Ctrl-C ends the process in the middle of a step: what
        // the target holds is then not known.
        JsonObject quit;
        quit.Add("result", static_cast<long long>(kExitInterrupted))
            .Add("text", std::string("quit"))
            .Add("detail", std::string("a second Ctrl-C ended the program in the middle of a "
                                       "step; the target's state is not known"));
        SetQuitJson(quit.Text());
    }
    ProgressDisplay progress(mode, options.ports);
    // The job may run on several threads at once, all sharing this one display. Each thread
    // touches only the row of its own port; what the job itself shares is the family's to protect.
    const std::vector<PortRun> runs =
        RunOnPorts(options.ports, [&](std::size_t row, const std::string& port) {
            PortRun run = command.job(port, progress, row);
            if (run.outcome == PortRun::Outcome::Success) {
                // Sets the row to 100 percent with the final size before it is closed, even if the
                // job's last progress call stopped short.
                progress.Update(row, 100, run.bytes);
                progress.Finish(row, "done, " + std::to_string(run.bytes) + " bytes in " +
                                         SecondsText(run.seconds));
            } else if (run.outcome == PortRun::Outcome::Interrupted) {
                progress.Finish(row, "interrupted");
            } else {
                progress.Finish(row, "failed: error " + std::to_string(run.result));
            }
            return run;
        });
    return Report(family, options, runs, start, command.successLine);
}

// image: the loader's result text, and with --bin the image's bytes.
int ImageCommandRun(const ProgrammerFamily& family, const CommonOptions& options) {
    const std::string& binOut = options.binOut;
    // With the image bytes on standard output, the text goes to stderr.
    std::FILE* text = !binOut.empty() && IsStandardOutput(binOut) ? stderr : stdout;
    // The bytes are requested only when they will be written; the text output needs just the
    // placement.
    const ImageLoad load = family.loadImage(options.Input(), !binOut.empty());
    if (load.run.Failed()) {
        PrintFailure(family.program, load.run, HintFor(family, options, load.run), false);
        // A file that does not load gives the same status as a usage error, as it does for the
        // device commands.
        return kExitUsage;
    }
    if (load.run.missingEndRecord) {
        PrintMissingEndRecordWarning(family.program, options.hexFile);
    }
    std::fprintf(text, "%s\n", load.placement.c_str());
    if (binOut.empty()) {
        return kExitSuccess;
    }
    std::string writeError;
    if (!WriteFileAtomically(binOut, load.bytes, writeError)) {
        // The placement line may still sit in the stdout buffer, and flushing it keeps it ahead of
        // the error message.
        std::fflush(stdout);
        PrintUsageError(family.program, writeError + " (check the folder and its permissions)");
        return kExitUsage;
    }
    std::fprintf(text, "wrote %zu bytes to %s\n", load.bytes.size(), binOut.c_str());
    return kExitSuccess;
}

}  // namespace

// Works in a fixed order: declare the options, parse, check combinations the parser cannot see,
// derive the board control, then run the one command that was parsed. Both families use it, so a
// change here reaches each of them.
int RunProgrammer(const ProgrammerFamily& family, CommonOptions& options, int argc, char** argv) {
    CLI::App app{family.description, family.program};
    app.formatter(std::make_shared<ManPageFormatter>(family.helpPages));
    app.require_subcommand(1);
    // Lets a subcommand hand options it does not know to the program, so -q or --trace may follow
    // the command name. Subcommands take over this setting and the formatter when they are
    // created, so both must be set before the first add_subcommand.
    app.fallthrough();

    bool trace = false;
    app.add_flag("--trace,-v,--verbose", trace, "show the run's log on stderr");
    app.add_flag("-q,--quiet", options.quiet,
                 "no progress and no line for a run that succeeded: errors and warnings only");
    app.add_flag_callback(
        "--version",
        [&family] {
            std::printf("%s\n", family.version().c_str());
            // The exception ends the parse at once, so --version works without a command.
            throw CLI::Success();
        },
        "print the version");

    // Kept in the order of family.commands: the index of the parsed entry later selects the
    // command to run. The pointers stay valid because app owns its subcommands.
    std::vector<CLI::App*> devices;
    for (const DeviceCommand& command : family.commands) {
        CLI::App& sub = *app.add_subcommand(command.name, command.summary);
        if (command.takesFile) {
            AddFileOptions(sub, options);
        }
        AddPortOptions(sub, options.ports, options.baud, family.environmentPrefix);
        if (family.addTargetOptions) {
            family.addTargetOptions(sub);
        }
        // Several subcommands bind the same variable, which does no harm as only one of them is
        // parsed in a run.
        sub.add_flag("--json", options.json, "print the outcome as one JSON object");
        AddBoardOptions(sub, options.boardOptions);
        if (command.takesFile) {
            sub.add_option("--progress", options.progress, "auto, bar, plain or none")
                ->check(CLI::IsMember({"auto", "bar", "plain", "none"}))
                ->type_name("MODE");
        }
        if (command.addOptions) {
            command.addOptions(sub);
        }
        devices.push_back(&sub);
    }

    CLI::App& image = *app.add_subcommand("image", "load a HEX file and show where it lies");
    AddFileOptions(image, options);
    image.add_option("--bin", options.binOut, "write the image as raw bytes")->type_name("OUT");

    CLI::App& ports = *app.add_subcommand("ports", "list the serial ports");
    ports.add_flag("--json", options.json, "print the ports as one JSON object");

    std::vector<CLI::App*> locals;
    for (const LocalCommand& command : family.localCommands) {
        CLI::App& sub = *app.add_subcommand(command.name, command.summary);
        sub.add_flag("--json", options.json, "print the list as one JSON object");
        locals.push_back(&sub);
    }

    // A status of 0 or more means the program is done, as after help or an error; a negative one
    // means carry on.
    if (const int status = ParseCommandLine(app, argc, argv); status >= 0) {
        return status;
    }

    // Checked here because it depends on two options together, and FILE may come after --address
    // on the command line.
    if (!options.address.empty() && !options.Input().raw) {
        PrintUsageError(family.program,
                        "--address places the raw bytes of a .bin file; '" + options.hexFile +
                            "' is read as Intel HEX, whose records carry their own addresses",
                        options.json);
        return kExitUsage;
    }

    // Needs the parsed options and the number of ports, so it cannot move up. The jobs and HintFor
    // read the result.
    options.board = MakeBoardControl(options.boardOptions, family.wiring,
                                     isatty(STDERR_FILENO) != 0 && options.ports.size() == 1);
    options.board.silent = options.quiet;

    // The trace is a view of the library's own log: nothing in the log
    // settings changes for it.
    TerminalTrace terminalTrace(0xFFFFFFFFu);
    if (trace) {
        family.log().SetObserver(&terminalTrace);
    }
    InstallInterruptHandler(family.program);

    int status = kExitSuccess;
    if (image.parsed()) {
        status = ImageCommandRun(family, options);
    } else if (ports.parsed()) {
        PrintSerialPorts(ListSerialPorts(), options.json);
    } else {
        // The index in locals is also the index in family.localCommands, and devices pairs with
        // family.commands in the same way.
        for (std::size_t i = 0; i < locals.size(); ++i) {
            if (locals[i]->parsed()) {
                status = family.localCommands[i].run(options.json);
            }
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]->parsed()) {
                status = DeviceCommandRun(family, options, family.commands[i]);
            }
        }
    }
    // terminalTrace lives on this stack frame, so the log must let go of its address before the
    // function returns. The early returns above come before it is attached.
    if (trace) {
        family.log().SetObserver(nullptr);
    }
    return status;
}
