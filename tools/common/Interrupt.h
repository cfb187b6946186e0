#pragma once

// Ctrl-C (SIGINT) and SIGTERM while a tool runs: the first one is only
// noted, so that a programming run can be cancelled through its event path
// and end cleanly; a second one ends the process at once.
void InstallInterruptHandler();
bool InterruptRequested();
