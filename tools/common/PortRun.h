#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/Json.h"

// What one run of a device command on one port came to.
struct PortRun {
    enum class Outcome {
        Success,
        InputFailure,   // the input file could not be loaded (exit 2)
        TargetFailure,  // a port or target operation failed (exit 1)
        Interrupted,    // stopped by Ctrl-C (exit 130)
    };

    std::string port;
    Outcome outcome = Outcome::Success;
    std::int32_t result = 0;  // 0 or the code the failing (or interrupted) step answered
    std::string text;         // GetErrorText of result, or ""
    std::string step;         // the failing method, or ""
    std::string detail;       // what the target reported beside the code (not blank at ...)
    bool portLost = false;    // the failing step met a port that went away
    // An interrupted run: the step had begun when Ctrl-C came (false: it
    // was stopped before it ran).
    bool stepStarted = false;
    long openError = 0;             // the system's error number of a failed ispOpenPort, or 0
    std::string device;             // the object's identification text (LPC), "" otherwise
    std::string bootloader;         // boot loader / boot code version text
    std::uint32_t bytes = 0;        // image Length
    std::uint32_t imageOffset = 0;  // image Offset: the address of its first byte
    double seconds = 0.0;           // elapsed time of the whole run on this port
    // The HEX file loaded, but without its end-of-file record.
    bool missingEndRecord = false;
    // The failing step needed DTR and RTS, and the port has none.
    bool noControlLines = false;
    // What the run was asked for turned out unusable once the target was
    // known (a range beyond its flash) or its output could not be written:
    // text is the message, printed as a usage error (exit 2).
    bool usageError = false;

    bool Failed() const { return outcome != Outcome::Success; }
};

// The fields a family adds to the --json of a run from what the target told
// (parsed from its identification texts); the same keys, null where not
// known, for every run.
using IdentityJson = std::function<JsonObject(const PortRun&)>;

// The --json fields of one run (with its "port" when withPort): result is
// the code of the failing step, 130 for a run that Ctrl-C interrupted (with
// text "interrupted"), and stepResult what the object answered that step
// (0 for success; for an interrupted run 0 or the object's cancel code).
JsonObject PortRunJson(const PortRun& run, bool withPort, const IdentityJson& identity);

// The one --json object of a command: the fields of the run for one port;
// for several, those of the first failing port (or of success) at the top,
// the elapsed time of the whole command, and every port in "ports".
std::string RunsJson(const std::vector<PortRun>& runs, double seconds,
                     const IdentityJson& identity);

// Runs job for every port, one thread per port when there are several, and
// returns the results in the order of the ports.
std::vector<PortRun> RunOnPorts(const std::vector<std::string>& ports,
                                const std::function<PortRun(std::size_t, const std::string&)>& job);

// The failure of a run on stderr: "error N: TEXT" (with the step and port),
// then what to check; for a port that went away, that instead of the hint.
void PrintFailure(const std::string& program, const PortRun& run, const std::string& hint,
                  bool withPort);

// One summary line for several ports on stderr: how many succeeded, and
// which failed with what.
void PrintSummary(const std::vector<PortRun>& runs);

// The exit status of a command: 130 when interrupted, 2 when an input file
// failed to load, 1 when a port or target operation failed, 0 otherwise.
int ExitStatusOf(const std::vector<PortRun>& runs);

// The system's reason for an error number as the failure line shows it
// ("Device or resource busy"); ENOTTY and EISDIR, which a file, a folder or
// a device of another kind give, read "not a serial port".
std::string PortErrorText(long error);

// Seconds since a steady clock time point, for PortRun::seconds.
double SecondsSince(std::int64_t startNanos);
std::int64_t NowNanos();
