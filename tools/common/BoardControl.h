#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "support/ControlLines.h"

// What the programs do with a board's reset and boot-loader selection
// through the port's DTR and RTS (--reset, --run, --isp-sequence,
// --run-sequence), and how long they wait for a target to answer (--wait).
struct BoardControl {
    // Played before every attempt to sync (EnterIsp).
    std::optional<ControlSequence> enter;
    // Played after a run that succeeded (ResetToApplication).
    std::optional<ControlSequence> release;
    // Keep trying to sync for this long (0: one attempt).
    int waitSeconds = 0;
    // Show the wait with a spinner (a terminal, one port) rather than a line.
    bool spinner = false;
    // Say nothing while waiting (--quiet).
    bool silent = false;
};

// The option texts as the command line gives them.
struct BoardOptions {
    std::string reset;        // --reset MODE
    bool run = false;         // --run
    std::string ispSequence;  // --isp-sequence TEXT
    std::string runSequence;  // --run-sequence TEXT
    int waitSeconds = 0;      // --wait SECONDS
};

// The longest --wait.
inline constexpr int kMaxWaitSeconds = 86400;

// Adds --reset, --run, --isp-sequence, --run-sequence and --wait to a
// device command; their texts are checked as they are parsed.
void AddBoardOptions(CLI::App& command, BoardOptions& options);

// The sequences of checked options. --run plays the application sequence of
// the --reset wiring, or of defaultWiring ("lpc", "8051") without --reset;
// --run-sequence replaces it (and implies --run), --isp-sequence replaces
// the entry sequence of --reset.
BoardControl MakeBoardControl(const BoardOptions& options, const std::string& defaultWiring,
                              bool spinner);

// "waiting for a target on PORT" on stderr while a run waits: one line, or
// on a terminal that line with a turning spinner, cleared when the wait ends.
class WaitNotice {
  public:
    WaitNotice(std::string port, bool spinner, bool silent = false)
        : m_port(std::move(port)), m_spinner(spinner), m_silent(silent) {}
    ~WaitNotice() { Done(); }
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

    // Another attempt failed: the first call shows the notice, later ones
    // turn the spinner.
    void Tick();
    // The wait is over.
    void Done();

  private:
    std::string m_port;
    bool m_spinner;
    bool m_silent;
    unsigned m_ticks = 0;
    bool m_shown = false;
};
