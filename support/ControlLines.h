#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/SerialDevice.h"

class Clock;

// Sequences of modem control line changes and waits, as programming
// adapters need them to reset a board into its boot loader or into its
// application. Nothing here moves a line by itself: a sequence runs only
// when a caller plays it.

// One step: a line switched on or off, or a wait.
struct ControlStep {
    enum class Kind { SetLine, Wait };
    Kind kind = Kind::Wait;
    ControlLine line = ControlLine::Dtr;
    bool on = false;
    std::uint32_t milliseconds = 0;

    static ControlStep Set(ControlLine line, bool on) { return {Kind::SetLine, line, on, 0}; }
    static ControlStep Wait(std::uint32_t milliseconds) {
        return {Kind::Wait, ControlLine::Dtr, false, milliseconds};
    }
    bool operator==(const ControlStep&) const = default;
};

using ControlSequence = std::vector<ControlStep>;

// The longest wait a step may ask for (a longer one is taken for a typo).
constexpr std::uint32_t kMaxControlWaitMs = 60000;

// "DTR" or "RTS".
const char* ControlLineName(ControlLine line);

// The text form: steps separated by commas, semicolons or line ends, each
// one of "dtr on", "dtr off", "rts on", "rts off", "wait N ms" (also "wait
// Nms" or "wait N"; N from 0 to kMaxControlWaitMs), in any letter case.
// False with a message that names the step and what is wrong; the
// sequence is then left as it was.
bool ParseControlSequence(const std::string& text, ControlSequence& sequence, std::string& error);
// The canonical text of a step ("dtr on", "wait 50 ms") and of a sequence
// (its steps joined by ", "), which ParseControlSequence reads back.
std::string ControlStepText(const ControlStep& step);
std::string ControlSequenceText(const ControlSequence& sequence);

// What playing a sequence came to.
struct ControlSequenceResult {
    long error = 0;              // 0, or the platform error number of the failed step
    std::size_t failedStep = 0;  // the index of that step (when error is not 0)
    bool Succeeded() const { return error == 0; }
};

// Plays the steps in order; waits are slept through clock. The first line
// change that fails ends the sequence (the lines keep the levels reached).
ControlSequenceResult RunControlSequence(const ControlSequence& sequence,
                                         const std::function<long(ControlLine, bool)>& setLine,
                                         Clock& clock);
ControlSequenceResult RunControlSequence(const ControlSequence& sequence, SerialDevice& device,
                                         Clock& clock);

// The text for an error for which NoControlLinesError is true.
extern const char kNoControlLinesText[];

// How a target signal is wired to a control line. Not inverted: switching
// the line on asserts the signal. Inverted adapters are common; with one,
// the signal is asserted while the line is off, which is also the level
// the port opens with.
struct LineRole {
    ControlLine line = ControlLine::Dtr;
    bool inverted = false;

    // The line level that gives the signal the state asserted.
    bool LevelFor(bool asserted) const { return asserted != inverted; }
    bool operator==(const LineRole&) const = default;
};

// A board's wiring of reset and boot-loader selection.
struct ControlWiring {
    std::string name;
    // Holds the target in reset while asserted.
    LineRole reset;
    // Selects the boot loader at the end of a reset while asserted (P0.14
    // low on LPC2xxx, PSEN low on AT89C51Rx2-style 8051 parts).
    LineRole boot;
    // How long reset is held asserted.
    std::uint32_t resetPulseMs = 50;
    // How long the boot selection stays asserted after reset is released,
    // for the boot code to sample it.
    std::uint32_t bootHoldMs = 100;
    bool operator==(const ControlWiring&) const = default;
};

// The usual wirings, both lines not inverted:
//   "lpc":  DTR = RESET, RTS = P0.14 (LPC2xxx: nRESET and P0.14 both active
//           low, so an adapter whose line on drives the pin low fits as is).
//   "8051": DTR = RESET, RTS = PSEN. The 8051's RST is active high, unlike
//           LPC's nRESET: a board whose reset follows DTR directly needs
//           the reset role inverted (or an inverter on the board).
std::optional<ControlWiring> FindControlWiring(const std::string& name);
std::vector<std::string> ControlWiringNames();

// A preset by name with modifiers after it, separated by commas:
// "invert-reset", "invert-boot" (also "invert-isp"), "swap" (the two lines
// exchanged), "reset-ms=N", "boot-ms=N". For example
// "lpc,invert-reset,invert-boot" or "8051,swap,reset-ms=200". False with a
// message naming what is wrong.
bool ParseControlWiring(const std::string& text, ControlWiring& wiring, std::string& error);

// Into the boot loader: boot selection asserted, reset asserted, wait
// resetPulseMs, reset released, wait bootHoldMs, boot selection released.
ControlSequence EnterBootLoaderSequence(const ControlWiring& wiring);
// Into the application: boot selection released, reset asserted, wait
// resetPulseMs, reset released.
ControlSequence RunApplicationSequence(const ControlWiring& wiring);
