#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/Deliverable.h"
#include "support/FileLog.h"
#include "tools/common/BoardControl.h"
#include "tools/common/PortRun.h"
#include "tools/common/ProgressDisplay.h"
#include "tools/common/TargetSession.h"

// The command-line programmer that kestova and marivel both are: the
// commands, the options they share, runs on one or several ports, progress,
// the result lines and --json, exit codes, hints, image loading and its
// warnings, output files and Ctrl-C. A family brings its object's steps,
// its own options, its texts and what to check after its failures.

// The options of the commands, the same in both programs.
struct CommonOptions {
    std::string hexFile;             // FILE of program and image
    std::vector<std::string> ports;  // --port, one port per option
    int baud = 115200;               // --baud
    bool json = false;               // --json
    std::string progress = "auto";   // --progress
    std::string binOut;              // --bin of image
    std::string address;             // --address of a raw FILE, as written
    bool quiet = false;              // -q, --quiet: errors and warnings only
    BoardOptions boardOptions;       // --reset, --run, --isp-sequence, --run-sequence, --wait
    BoardControl board;              // what they come to, once parsed

    // FILE as the loader takes it: a name ending in .bin (any case) is raw
    // bytes at --address (default 0), any other an Intel HEX file.
    ImageFile Input() const;
};

// A command that works on the target behind each --port.
struct DeviceCommand {
    std::string name;
    std::string summary;
    // FILE comes first, is loaded (and checked) once before any port is
    // opened, and the command shows --progress.
    bool takesFile = false;
    // The command's own options (--erase, ...), bound to the family's
    // variables.
    std::function<void(CLI::App&)> addOptions;
    // The run on one port: the family's steps on its object.
    std::function<PortRun(const std::string& port, ProgressDisplay& progress, std::size_t row)> job;
    // The line on stdout for a port that succeeded (without --json).
    std::function<std::string(const PortRun&)> successLine;
    // The command works on exactly one --port (it writes one output file).
    bool onePort = false;
};

// A command of the family that needs neither a port nor a file (kestova
// parts): prints what the program knows and returns the exit status.
struct LocalCommand {
    std::string name;
    std::string summary;
    std::function<int(bool json)> run;
};

// What makes a programmer of one family.
struct ProgrammerFamily {
    std::string program;      // "kestova"
    std::string description;  // one line
    const Deliverable* deliverable = nullptr;
    // The wiring preset --run uses without --reset ("lpc", "8051").
    std::string wiring;
    // The prefix of the environment variables that give defaults for the
    // options ("KESTOVA": KESTOVA_PORT, KESTOVA_BAUD, ...).
    std::string environmentPrefix;
    std::map<std::string, std::string> helpPages;  // by command, "" for the program
    std::function<std::string()> version;          // the library's GetVersion
    std::function<CFileLog&()> log;                // the library's log, for --trace
    // Options of every device command besides the common ones (--osc).
    std::function<void(CLI::App&)> addTargetOptions;
    // ispInit, ispParseHexFile, ispDeinit with the family's object.
    std::function<ImageLoad(const ImageFile& file, bool withBytes)> loadImage;
    // What to check after a failed step that is the family's own (the
    // input file and the opening of the port are common).
    std::function<std::string(const PortRun&)> hint;
    IdentityJson identity;  // --json fields parsed from the identification
    std::vector<DeviceCommand> commands;
    std::vector<LocalCommand> localCommands;
};

// The whole program: parses argv into options (which the family's
// callbacks read), runs the command and returns the exit status.
int RunProgrammer(const ProgrammerFamily& family, CommonOptions& options, int argc, char** argv);

// What to check after a failed run, common hints first.
std::string HintFor(const ProgrammerFamily& family, const CommonOptions& options,
                    const PortRun& run);

// "1.5 s", as the result lines give times.
std::string SecondsText(double seconds);
