#pragma once

#include <cstddef>
#include <string>

#include "tools/common/PortRun.h"
#include "tools/common/ProgressDisplay.h"

// What marivel does on each port.
struct MarivelRequest {
    enum class Command { Program, Info, Erase, BlankCheck, StartApp };

    Command command = Command::Program;
    std::string hexFile;  // Program
    int baud = 115200;
    bool erase = false;       // Program: erase first
    bool blankCheck = false;  // Program: blank check after the erase
    bool startApp = false;    // Program: start the application at the end
};

// Drives one DIZOvod object through its method layer, in the documented
// order, for one port; progress of programming goes to row `row` of
// progress. Ctrl-C cancels through the object's event path.
PortRun RunMarivel(const MarivelRequest& request, const std::string& port,
                   ProgressDisplay& progress, std::size_t row);

// What to check after a failed run, from its step and code.
std::string MarivelHint(const PortRun& run);
