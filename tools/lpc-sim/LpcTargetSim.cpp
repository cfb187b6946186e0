// lpc-target-sim: an LPC2xxx ISP boot loader (the model of sim/lpc) behind a
// pseudo-terminal, for end-to-end tests, demos and benchmarks. The first
// line on stdout is the slave's path; a host opens it like a serial port.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sim/lpc/LpcIspModel.h"
#include "tools/common/CommandLine.h"
#include "tools/common/OutputFile.h"
#include "tools/lpc-sim/LpcSimOptions.h"
#include "tools/sim/PtyTarget.h"

namespace {

// Set by the signal handler and read by the loop condition of pty.Run. Nothing clears it, so a
// signal that arrives during start-up is not lost.
std::atomic<bool> g_stop{false};

void OnStopSignal(int) {
    g_stop.store(true);
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the pty wait returns at once
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, a write to a stdout or stderr whose reader has gone fails with an
    // error instead of ending the process, so the flash, the statistics and the link are still
    // dealt with at exit.
    signal(SIGPIPE, SIG_IGN);
}

// Bad arguments end with 2, a terminal, link or flash file that fails with 1.
int Fail(const std::string& message, int status = 2) {
    std::fprintf(stderr, "lpc-target-sim: error: %s\n", message.c_str());
    return status;
}

// Replaces the contents of bytes with the whole file, unconverted: binary mode and the
// stream-buffer iterators let white space and zero bytes through. An empty file gives an empty
// vector and true.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "lpc-target-sim - a simulated NXP LPC2xxx target in ISP mode behind a pseudo-terminal.\n"
        "Prints the terminal's path on the first line of stdout and serves it until SIGTERM or\n"
        "SIGINT. A host that closes the port and opens it again finds a freshly reset boot\n"
        "loader (flash kept), as on a board whose reset follows the port's open.",
        "lpc-target-sim"};
    app.get_formatter()->column_width(34);

    std::string link;
    std::string partName = "LPC2148";
    std::int32_t baud = 0;
    std::uint32_t latencyTimer = 0;
    bool appMode = false;
    std::string flashOut;
    std::string flashIn;
    std::string statsFile;
    std::vector<std::string> faults;

    app.add_option("--link", link, "also make PATH a symbolic link to the terminal")
        ->option_text("PATH");
    std::string partList;
    for (const std::string& name : SimulatedPartNames()) {
        partList += (partList.empty() ? "" : " ") + name;
    }
    app.add_option("--part", partName, "the part to play (default LPC2148); one of: " + partList)
        ->option_text("NAME");
    // 8N1 puts 10 bits on the line for each byte, so 115200 baud paces at 11520 bytes a second. 0
    // passes the range check and means the same as leaving the option out.
    app.add_option("--baud", baud,
                   "pace both directions at the line rate of N baud, 8N1 (default: no pacing)")
        ->option_text("N")
        ->check(CLI::Range(0, 4000000));
    app.add_option("--latency-timer", latencyTimer,
                   "hand answers to the host in batches every MS ms (or per full 62-byte packet),\n"
                   "as a USB adapter's latency timer does (1-255; default 0: at once)")
        ->option_text("MS")
        ->check(CLI::Range(0, 255));
    app.add_flag("--app-mode", appMode,
                 "start in the target's application, which hands over to the boot loader");
    app.add_option("--flash-out", flashOut, "write the final flash as raw bytes to FILE on exit")
        ->option_text("FILE");
    app.add_option("--flash-in", flashIn, "preload the flash with the raw bytes of FILE")
        ->option_text("FILE");
    app.add_option("--stats", statsFile,
                   "on exit, write the line's exchanges and their bound at --baud as JSON to FILE")
        ->option_text("FILE");
    // The delimiter splits each value at its commas, so --fault A,B --fault C fills faults with
    // three entries in that order. The syntax of a single fault therefore cannot contain a comma.
    app.add_option(
           "--fault", faults,
           std::string("arm fault hooks (repeatable, or a comma-separated list):\n") + kFaultSyntax)
        ->option_text("SPEC")
        ->delimiter(',');

    if (const int status = ParseCommandLine(app, argc, argv); status >= 0) {
        return status;
    }

    const std::optional<LpcModelPart> part = FindSimulatedPart(partName);
    if (!part) {
        return Fail("unknown part '" + partName + "'; use one of: " + partList);
    }
    // Every spec is parsed into a closure before the model exists, so a bad one ends the program
    // before a terminal or link is made. The closures are applied later in the order given.
    std::vector<ModelFault> armed;
    for (const std::string& spec : faults) {
        ModelFault fault;
        std::string error;
        if (!ParseFault(spec, fault, error)) {
            return Fail(error + "\nfaults:\n" + kFaultSyntax);
        }
        armed.push_back(std::move(fault));
    }
    std::vector<std::uint8_t> preload;
    if (!flashIn.empty()) {
        std::string error;
        if (!ReadFile(flashIn, preload, error)) {
            return Fail(error, 1);
        }
        // The copy into the flash further down has no bound of its own, so a file larger than the
        // flash must stop here. A shorter one fills the flash from its start and leaves the rest
        // as the model set it up.
        if (preload.size() > part->FlashBytes()) {
            return Fail("'" + flashIn + "' holds " + std::to_string(preload.size()) +
                            " bytes; the flash of " + part->name + " has " +
                            std::to_string(part->FlashBytes()),
                        1);
        }
    }

    InstallStopHandlers();

    // The model answers through the terminal, which needs the model: the
    // output reaches the terminal through this pointer, set before any byte.
    PtyTarget* terminal = nullptr;
    LpcIspModel model(
        [&terminal](const std::string& bytes) {
            // The lambda captures the pointer by reference and so sees the value assigned once pty
            // is built; bytes the model sends before that are dropped.
            if (terminal != nullptr) {
                terminal->Emit(bytes, 0);
            }
        },
        *part);
    model.SetApplicationMode(appMode);
    for (const ModelFault& fault : armed) {
        fault(model);
    }
    // The preload goes in after the faults, so its bytes win wherever a fault has changed the
    // flash.
    std::copy(preload.begin(), preload.end(), model.MutableFlash().begin());

    PtyTarget pty(model, baud);
    pty.SetLatencyTimer(latencyTimer);
    terminal = &pty;
    std::string error;
    if (!pty.Open(error)) {
        return Fail(error, 1);
    }
    if (!link.empty()) {
        std::error_code ec;
        // is_symlink looks at the link itself, while exists follows it and would report a link to
        // a vanished terminal as absent, hence this order. If the removal fails, create_symlink
        // finds the name still taken and its error is reported.
        if (std::filesystem::is_symlink(link, ec)) {
            std::filesystem::remove(link, ec);  // a stale link of an earlier run
        } else if (std::filesystem::exists(link, ec)) {
            return Fail("'" + link + "' exists and is not a symbolic link; not replaced", 1);
        }
        std::filesystem::create_symlink(pty.SlavePath(), link, ec);
        if (ec) {
            return Fail("cannot make the link '" + link + "': " + ec.message(), 1);
        }
    }
    // Printed after the link is made, so a host that waits for this line can use either path at
    // once. The flush matters because stdout is block-buffered on a pipe: the reader would wait
    // for a line still sitting in the buffer.
    std::printf("%s\n", pty.SlavePath().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "lpc-target-sim: %s on %s%s%s%s\n", part->name.c_str(),
                 pty.SlavePath().c_str(), appMode ? ", application running" : "",
                 baud > 0 ? (", paced at " + std::to_string(baud) + " baud").c_str() : "",
                 latencyTimer > 0
                     ? (", latency timer " + std::to_string(latencyTimer) + " ms").c_str()
                     : "");

    // A vanished line ends the simulator as a stop does: the flash is
    // written out and the terminal closed.
    pty.Run([&model] { return !g_stop.load() && !model.Vanished(); },
            [&model] {
                // A new session: the boot loader (or application) starts
                // afresh; the flash survives the reset.
                const std::vector<std::uint8_t> flash = model.Flash();
                // The flash was copied by value above, so the old bytes outlast the reset and can
                // be put back whole.
                model.Reset();
                model.MutableFlash() = flash;
            });

    int status = 0;
    // The two output files are independent: when the flash cannot be written the statistics are
    // still tried, and either failure makes the exit status 1.
    if (!flashOut.empty() && !WriteFileAtomically(flashOut, model.Flash(), error)) {
        std::fprintf(stderr, "lpc-target-sim: error: %s\n", error.c_str());
        status = 1;
    }
    if (!statsFile.empty() && !pty.WriteStats(statsFile, error)) {
        std::fprintf(stderr, "lpc-target-sim: error: %s\n", error.c_str());
        status = 1;
    }
    if (!link.empty()) {
        std::error_code ec;
        // Removed only while it still points to this run's terminal: another run given the same
        // --link may have replaced it, and that link must stay.
        if (std::filesystem::is_symlink(link, ec) &&
            std::filesystem::read_symlink(link, ec) == pty.SlavePath()) {
            std::filesystem::remove(link, ec);
        }
    }
    return status;
}
