#pragma once

#include "server/Module.h"

// The one module object of Kestova: its log uses the key
// "Software\Korvane\Kestova\Log" and the file prefix "LPC". Built on first
// use; the shared library makes that first use happen while it loads, and
// the object is destroyed (closing the log) when the library is unloaded.
CMyModule& KestovaModule();
