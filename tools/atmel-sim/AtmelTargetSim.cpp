// atmel-target-sim: the Atmel boot loader model behind a pseudo-terminal,
// for end-to-end tests, demos and benchmarks without hardware.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sim/atmel/AtmelBootLoader.h"
#include "tools/atmel-sim/AtmelFaults.h"
#include "tools/common/CommandLine.h"
#include "tools/common/OutputFile.h"
#include "tools/sim/PtyTarget.h"

namespace {

constexpr const char kProgram[] = "atmel-target-sim";

// Set by the signal handler and polled by the loop in main. The handler does nothing but this
// store, because very little else is allowed inside a signal handler.
std::atomic<bool> g_stop{false};

void OnStopSignal(int) {
    g_stop.store(true);
}

// Shown as it stands in place of the help CLI11 would generate, so a change to the options in main
// or to the faults ApplyOne accepts has to be repeated here by hand.
constexpr const char kManPage[] = R"(NAME
  atmel-target-sim - a simulated Atmel 8051-family boot loader on a pseudo-terminal

SYNOPSIS
  atmel-target-sim [--link PATH] [--baud N] [--latency-timer MS] [--secure]
                   [--flash-in FILE] [--flash-out FILE] [--stats FILE]
                   [--fault SPEC ...]

DESCRIPTION
  Creates a pseudo-terminal, prints the path of its slave side on the first
  line of stdout and serves it with a model of the chip's UART boot loader
  (64 KiB flash, records echoed and answered as the chip does). Open the path
  like a serial port. Closing the port and opening it again starts a new
  session of the boot loader (as on a board reset by the open), with the
  flash kept. SIGTERM or SIGINT ends it; the flash is written out first.

OPTIONS
  --link PATH      make PATH a symbolic link to the slave (removed at exit);
                   an existing PATH that is not a symbolic link is refused
  --baud N         pace both directions at the line rate of N baud, 8N1
                   (10 bit times per character); default: no pacing
  --latency-timer MS
                   hand the target's bytes to the host in batches every MS ms
                   (1-255), or as soon as a full 62-byte packet has come, as
                   a USB adapter's latency timer does; default 0: at once
  --secure         start with security level 1 set (program writes refused
                   until an erase)
  --flash-in FILE  preload the flash from FILE (raw bytes, at most 64 KiB,
                   from address 0000; the rest stays 0xFF)
  --flash-out FILE write the whole 64 KiB flash raw to FILE at exit
  --stats FILE     write the line's exchanges to FILE at exit, as JSON: per
                   kind [sent, received, times], and the bound of the run,
                   the sum of max(sent, received) x 10 / N seconds
  --fault SPEC     inject faults; SPEC is a comma-separated list of:
      silent                     never echo nor answer
      silent-after:BYTES         go silent once BYTES characters were received
      ignore:BYTES               the first BYTES characters vanish unseen
      answer:C:TIMES[:TYPE]      answer the next TIMES records (of record type
                                 TYPE, hex) with C (X, P, L or .) instead of
                                 carrying them out
      x:TIMES[:TYPE]             answer:X:TIMES[:TYPE]
      partial-echo:CHARS:TIMES[:TYPE]
                                 echo only CHARS characters of the next TIMES
                                 records (they are still carried out)
      readback:TIMES[:INDEX]     the next TIMES read-backs report the byte at
                                 start + INDEX inverted
      slow-readback:MS           every read-back line MS ms after the last
      answer-delay:MS            every answer MS ms after its echo

EXIT STATUS
  0 after SIGTERM or SIGINT, 1 when the pseudo-terminal, link or flash file
  fails, 2 for a usage error.

EXAMPLE
  atmel-target-sim --link /tmp/ttyATM0 --baud 115200 --flash-out flash.bin &
  marivel program firmware.hex --port /tmp/ttyATM0 --erase
)";

// The file is read and measured in full before the flash is touched, so one that is too large
// changes nothing. A shorter file overwrites only the start of the flash, and an empty one is
// accepted and changes nothing.
bool LoadFlash(const std::string& path, AtmelBootLoader& model, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (bytes.size() > AtmelBootLoader::kFlashSize) {
        error = path + " holds more than the 64 KiB of flash";
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        model.Flash()[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    return true;
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
    struct stat existing {};
    // lstat looks at the link itself and not at what it points to, so a link whose pseudo-terminal
    // is long gone is still found and replaced. If the unlink fails, symlink fails as well because
    // the name exists, and that error is reported.
    if (lstat(link.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            error = link + " exists and is not a symbolic link; not replaced";
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        error = "cannot make the link " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// The order of the steps matters: the faults must be read before the endpoint is built, the
// pseudo-terminal opened before its path can be linked or printed, and the signal handlers
// installed before the path is announced.
int main(int argc, char** argv) {
    std::string link;
    int baud = 0;
    std::uint32_t latencyTimer = 0;
    bool secure = false;
    std::string flashIn;
    std::string flashOut;
    std::string statsFile;
    std::vector<std::string> faults;

    CLI::App app("A simulated Atmel boot loader on a pseudo-terminal", kProgram);
    app.formatter(
        std::make_shared<ManPageFormatter>(std::map<std::string, std::string>{{"", kManPage}}));
    app.add_option("--link", link)->type_name("PATH");
    app.add_option("--baud", baud)->check(CLI::PositiveNumber)->type_name("N");
    app.add_option("--latency-timer", latencyTimer)->check(CLI::Range(0, 255))->type_name("MS");
    app.add_flag("--secure", secure);
    app.add_option("--flash-in", flashIn)->type_name("FILE");
    app.add_option("--flash-out", flashOut)->type_name("FILE");
    app.add_option("--stats", statsFile)->type_name("FILE");
    // Each --fault takes one value and repeated ones are collected. The commas inside a value are
    // left for ApplyAtmelFaults to split.
    app.add_option("--fault", faults)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("SPEC");
    // A value of 0 or more is the exit status to end with, which includes 0 after the help was
    // shown; -1 means go on.
    const int parsed = ParseCommandLine(app, argc, argv);
    if (parsed >= 0) {
        return parsed;
    }

    // The model wants its output function when it is built, but the target needs the endpoint,
    // which in turn needs the model. The lambda holds this pointer by reference to break the
    // circle, and whatever the model sends while it is null is dropped.
    PtyTarget* pty = nullptr;
    AtmelBootLoader model([&pty](const std::string& bytes, std::uint32_t delayMs) {
        if (pty != nullptr) {
            pty->Emit(bytes, delayMs);
        }
    });
    std::string error;
    std::size_t silentAfter = 0;
    // All specs act on the same model and share one silentAfter, so faults from several options
    // add up, while a later silent-after replaces an earlier one.
    for (const std::string& spec : faults) {
        if (!ApplyAtmelFaults(spec, model, silentAfter, error)) {
            PrintUsageError(kProgram, error);
            return kExitUsage;
        }
    }
    if (secure) {
        model.SetSecurityByte(0xFE);
    }
    if (!flashIn.empty() && !LoadFlash(flashIn, model, error)) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, error.c_str());
        return kExitFailure;
    }

    // The endpoint copies silentAfter, so it has to be built after the loop over the faults.
    FaultingEndpoint endpoint(model, silentAfter);
    PtyTarget target(endpoint, baud);
    target.SetLatencyTimer(latencyTimer);
    // From here on the model's output reaches the pseudo-terminal. This must come before Run, or
    // the echoes and answers would be dropped.
    pty = &target;
    if (!target.Open(error)) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, error.c_str());
        return kExitFailure;
    }
    if (!link.empty() && !MakeLink(link, target.SlavePath(), error)) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, error.c_str());
        return kExitFailure;
    }

    // The flags are zero, so SA_RESTART is not set and a blocking system call that a signal
    // interrupts may return with EINTR instead of being resumed. The handlers are in place before
    // the path is printed, so a parent that sends SIGTERM as soon as it has read the path still
    // gets the flash written out.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Without this, writing to a pipe whose reader has gone would kill the process before the
    // flash is saved.
    signal(SIGPIPE, SIG_IGN);

    // Whoever started us reads the path from the first line.
    std::printf("%s\n", target.SlavePath().c_str());
    // Output to a pipe is buffered in full, so without the flush the path would sit in the buffer
    // while Run is serving and the reader would wait for it.
    std::fflush(stdout);

    // The first function is the condition for going on, the second runs when the port is opened
    // again.
    target.Run([] { return !g_stop.load(); },
               [&model] {
                   // A reopen resets the board: the boot loader starts over
                   // with an empty receive state and the flash as it was.
                   model.OnPurge();
                   model.ReturnToBootLoader();
               });

    // A failed write only changes the status: the statistics are still written and the link is
    // still removed.
    int status = kExitSuccess;
    if (!flashOut.empty()) {
        const std::vector<std::uint8_t> bytes(model.Flash().begin(), model.Flash().end());
        if (!WriteFileAtomically(flashOut, bytes, error)) {
            std::fprintf(stderr, "%s: error: %s\n", kProgram, error.c_str());
            status = kExitFailure;
        }
    }
    if (!statsFile.empty() && !target.WriteStats(statsFile, error)) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, error.c_str());
        status = kExitFailure;
    }
    // Done last, so once the link has vanished the output files have been written or their errors
    // reported.
    if (!link.empty()) {
        unlink(link.c_str());
    }
    return status;
}
