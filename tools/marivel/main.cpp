// marivel: the command-line programmer of Atmel 8051-family targets, built
// on the Marivel programmer object.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "atmel/Marivel.h"
#include "tools/common/CommandLine.h"
#include "tools/common/InputFile.h"
#include "tools/common/Interrupt.h"
#include "tools/common/OutputFile.h"
#include "tools/common/PortRun.h"
#include "tools/common/ProgressDisplay.h"
#include "tools/common/SerialPorts.h"
#include "tools/common/TerminalTrace.h"
#include "tools/marivel/ManPages.h"
#include "tools/marivel/MarivelRun.h"

namespace {

constexpr const char kProgram[] = "marivel";
// The same value as the default of MarivelRequest::baud; main copies this one into the request, so
// it is the one that takes effect.
constexpr int kDefaultBaud = 115200;

// One set of values shared by all the subcommands. That works because a command line holds at most
// one of them, so two subcommands never write the same field in one run.
struct Arguments {
    std::string file;
    std::string binOut;
    std::vector<std::string> ports;
    int baud = kDefaultBaud;
    bool erase = false;
    bool blankCheck = false;
    bool startApp = false;
    // Kept as text here; RunDevices turns it into a display mode. Commands without a --progress
    // option leave it at "auto".
    std::string progress = "auto";
    bool json = false;
};

// Only GetVersion is called, with no ispInit, so --version works without a target or a file.
std::string VersionText() {
    CDIZOvod object;
    OutText version;
    object.GetVersion(&version);
    return version.value_or("");
}

// image: the loader's result text, and with --bin the image bytes.
int RunImage(const Arguments& arguments) {
    // The object serves here as a loader only: no port is opened, so the command can be used
    // without hardware.
    CDIZOvod object;
    std::int32_t result = 0;
    object.ispInit(&result);
    OutText placement;
    if (WouldBlockTheLoader(arguments.file)) {
        // A FIFO without a writer would hold the loader's open forever.
        result = MarivelCode(Result::HexFileSizeFailed);
    } else {
        object.ispParseHexFile(arguments.file, &placement, &result);
    }
    int status = kExitSuccess;
    if (result == 0) {
        if (object.Image().MissingEndRecord) {
            PrintMissingEndRecordWarning(kProgram, arguments.file);
        }
        // With the image bytes on standard output, the text goes to stderr.
        const bool bytesOnStdout = !arguments.binOut.empty() && IsStandardOutput(arguments.binOut);
        // Keeping the text off standard output there matters for pipes, as it would otherwise be
        // mixed into the image bytes.
        std::fprintf(bytesOnStdout ? stderr : stdout, "%s\n", placement.value_or("").c_str());
    }
    // A file without data records loads as an empty image: reported as
    // the format error it is for a programmer.
    const bool empty = result == 0 && object.Image().Length == 0;
    if (result != 0 || empty) {
        PortRun run;
        // An empty image has result 0, which would read as success, so the format code takes its
        // place and GetErrorText below describes that code.
        run.result = empty ? MarivelCode(Result::HexFileFormatError) : result;
        run.step = "ispParseHexFile";
        run.detail = empty ? "the file holds no data" : "";
        OutText text;
        object.GetErrorText(run.result, &text);
        run.text = text.value_or("");
        PrintFailure(kProgram, run, MarivelHint(run), false);
        status = kExitUsage;
    } else {
        if (!arguments.binOut.empty()) {
            const FlashImage& image = object.Image();
            // The image's bytes as ByteAt reads them: Data up to Length, erased
            // flash for any part of Length beyond the buffer.
            const std::size_t held = std::min<std::size_t>(image.Length, image.Data.size());
            // Only the held part can be copied, because an iterator past the end of Data would be
            // invalid. With a Length of 0x100 and a buffer of 0x80, 128 bytes are copied and the
            // resize adds 128 bytes of 0xFF.
            std::vector<std::uint8_t> bytes(image.Data.begin(),
                                            image.Data.begin() + static_cast<std::ptrdiff_t>(held));
            bytes.resize(image.Length, 0xFF);
            std::string error;
            // A failed write changes the exit status but does not return, so ispDeinit below still
            // runs.
            if (!WriteFileAtomically(arguments.binOut, bytes, error)) {
                PrintUsageError(kProgram, error);
                status = kExitUsage;
            }
        }
    }
    // Writes its own code into result, which is why the status is settled before this call. The
    // image is also read before it, as closing releases it.
    object.ispDeinit(&result);
    return status;
}

int RunDevices(const MarivelRequest& request, const Arguments& arguments) {
    // Port names are checked before anything is opened, since two runs on one port would get in
    // each other's way.
    if (!DistinctPorts(kProgram, arguments.ports)) {
        return kExitUsage;
    }
    ProgressDisplay::Mode mode = ProgressDisplay::Mode::Auto;
    if (!ProgressDisplay::ParseMode(arguments.progress, mode)) {
        PrintUsageError(kProgram, "--progress takes auto, bar, plain or none");
        return kExitUsage;
    }
    // Only programming reports progress; for the other commands the display is switched off
    // whatever the mode was.
    if (request.command != MarivelRequest::Command::Program) {
        mode = ProgressDisplay::Mode::None;
    }
    // Installed before the runs start, so that a Ctrl-C during the first step is already seen by
    // InterruptRequested.
    InstallInterruptHandler();
    const std::int64_t started = NowNanos();
    ProgressDisplay progress(mode, arguments.ports);
    // Each call works on its own session and writes to its own row. The request and the display
    // are shared by reference, and both outlive the call to RunOnPorts.
    const std::vector<PortRun> runs =
        RunOnPorts(arguments.ports, [&](std::size_t row, const std::string& port) {
            return RunMarivel(request, port, progress, row);
        });
    // The time for the whole set of ports, used in the JSON output; the text lines show each run's
    // own seconds instead.
    const double seconds = SecondsSince(started);
    const bool several = runs.size() > 1;

    // Every port loaded the same file: one warning says it for all.
    for (const PortRun& run : runs) {
        if (run.missingEndRecord) {
            PrintMissingEndRecordWarning(kProgram, request.hexFile);
            break;
        }
    }

    // Failures are printed in both output modes, so --json does not hide the hints. The last
    // argument tells PrintFailure whether there is more than one port.
    for (const PortRun& run : runs) {
        if (run.Failed()) {
            PrintFailure(kProgram, run, MarivelHint(run), several);
        }
    }
    if (arguments.json) {
        std::printf("%s\n", RunsJson(runs, seconds).c_str());
    } else {
        for (const PortRun& run : runs) {
            // Failed runs were dealt with above; without this they would also get a success line
            // such as "erased".
            if (run.Failed()) {
                continue;
            }
            switch (request.command) {
                case MarivelRequest::Command::Program:
                    std::printf("%s: programmed %u bytes (boot loader %s) in %.1f s\n",
                                run.port.c_str(), run.bytes, run.bootloader.c_str(), run.seconds);
                    break;
                case MarivelRequest::Command::Info:
                    std::printf("%s: boot loader version %s\n", run.port.c_str(),
                                run.bootloader.c_str());
                    break;
                case MarivelRequest::Command::Erase:
                    std::printf("%s: erased\n", run.port.c_str());
                    break;
                case MarivelRequest::Command::BlankCheck:
                    std::printf("%s: blank\n", run.port.c_str());
                    break;
                case MarivelRequest::Command::StartApp:
                    std::printf("%s: application started\n", run.port.c_str());
                    break;
            }
        }
    }
    // Pushes out the buffered result lines before the summary, so that the two keep their order
    // even when standard output is a pipe.
    std::fflush(stdout);
    if (several) {
        PrintSummary(runs);
    }
    return ExitStatusOf(runs);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    bool version = false;
    bool trace = false;

    CLI::App app("Program Atmel 8051-family targets through their UART boot loader", kProgram);
    app.formatter(std::make_shared<ManPageFormatter>(MarivelManPages()));
    // Lets a subcommand pass options it does not know up to the main program, so --trace also
    // works after the command, as in "marivel erase --trace".
    app.fallthrough();
    // Zero commands are allowed so that --version can stand alone; the case without either is
    // caught after parsing.
    app.require_subcommand(0, 1);
    app.add_flag("--version", version, "print the library version");
    app.add_flag("--trace", trace, "show the log of the run on stderr");

    CLI::App* program = app.add_subcommand("program", "program a HEX file");
    program->add_option("FILE", arguments.file, "Intel HEX file")->required();
    AddPortOptions(*program, arguments.ports, arguments.baud);
    program->add_flag("--erase", arguments.erase, "erase first");
    program->add_flag("--blank-check", arguments.blankCheck, "blank check before programming");
    program->add_flag("--start-app", arguments.startApp, "start the application");
    // Refuses an unknown word while parsing. The list has to match what ProgressDisplay::ParseMode
    // accepts, and the message in RunDevices names the same four.
    program->add_option("--progress", arguments.progress, "auto|bar|plain|none")
        ->check(CLI::IsMember({"auto", "bar", "plain", "none"}));
    program->add_flag("--json", arguments.json, "JSON on stdout");

    struct Device {
        const char* name;
        MarivelRequest::Command command;
        CLI::App* app = nullptr;
    };
    // The commands that take just ports, a baud rate and --json. A new one needs an entry here, an
    // enumerator in MarivelRequest::Command, a case in RunMarivel and a result line in RunDevices.
    std::vector<Device> devices = {{"info", MarivelRequest::Command::Info},
                                   {"erase", MarivelRequest::Command::Erase},
                                   {"blank-check", MarivelRequest::Command::BlankCheck},
                                   {"start-app", MarivelRequest::Command::StartApp}};
    // Goes by reference, because the subcommand pointer must be stored in the vector itself for
    // the search after parsing.
    for (Device& device : devices) {
        device.app = app.add_subcommand(device.name);
        AddPortOptions(*device.app, arguments.ports, arguments.baud);
        device.app->add_flag("--json", arguments.json, "JSON on stdout");
    }

    CLI::App* image = app.add_subcommand("image", "show how a HEX file loads");
    image->add_option("FILE", arguments.file, "Intel HEX file")->required();
    image->add_option("--bin", arguments.binOut, "write the image bytes to OUT")->type_name("OUT");

    CLI::App* ports = app.add_subcommand("ports", "list serial ports");
    ports->add_flag("--json", arguments.json, "JSON on stdout");

    const int parsed = ParseCommandLine(app, argc, argv);
    // Zero or more is an exit status, and the program ends with it; a negative value means that
    // parsing went well and the work can begin.
    if (parsed >= 0) {
        return parsed;
    }
    if (version) {
        std::printf("%s\n", VersionText().c_str());
        return kExitSuccess;
    }
    // Reached when neither a command nor --version was given, which the parser itself lets
    // through.
    if (app.get_subcommands().empty()) {
        PrintUsageError(kProgram, "a command is required (" + CommandList(app) + ")");
        return kExitUsage;
    }

    // The trace is a view of the library's own log: nothing in the log
    // settings changes for it.
    std::unique_ptr<TerminalTrace> terminalTrace;
    if (trace) {
        terminalTrace = std::make_unique<TerminalTrace>(0xFFFFu);
        // The log gets a plain pointer while terminalTrace keeps the ownership, so the observer
        // must be taken off before the trace is destroyed.
        MarivelModule().Log().SetObserver(terminalTrace.get());
    }

    int status = kExitSuccess;
    if (image->parsed()) {
        status = RunImage(arguments);
    } else if (ports->parsed()) {
        // Lists the ports without creating a programmer object; the status stays at success even
        // if there are none.
        PrintSerialPorts(ListSerialPorts(), arguments.json);
    } else {
        MarivelRequest request;
        request.baud = arguments.baud;
        if (program->parsed()) {
            request.command = MarivelRequest::Command::Program;
            request.hexFile = arguments.file;
            request.erase = arguments.erase;
            request.blankCheck = arguments.blankCheck;
            request.startApp = arguments.startApp;
        }
        // At most one entry can match, since the parser allows a single subcommand. For program
        // none does, and the command set above stays.
        for (const Device& device : devices) {
            if (device.app->parsed()) {
                request.command = device.command;
            }
        }
        status = RunDevices(request, arguments);
    }

    // Detaches the observer while the trace still exists. No path returns between setting it and
    // this point, and a new early return in between would leave the log with a dangling pointer.
    if (terminalTrace) {
        MarivelModule().Log().SetObserver(nullptr);
    }
    return status;
}
