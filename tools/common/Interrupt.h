#pragma once

#include <string>

// Ctrl-C (SIGINT) and SIGTERM while a tool runs: the first one is noted and
// acknowledged on stderr at once ("PROGRAM: interrupting after the current
// step; Ctrl-C again to quit now"), so that a programming run can be
// cancelled through its event path and end cleanly, however long the step
// under way still waits on the target; a second one ends the process at
// once (exit 130; the system closes the port).
void InstallInterruptHandler(const std::string& program);
bool InterruptRequested();

// While a command whose outcome goes to stdout as JSON runs, the object a
// second Ctrl-C prints there before it ends the process, so that a script
// still reads one object; cleared before the command prints its own.
void SetQuitJson(const std::string& json);
void ClearQuitJson();
