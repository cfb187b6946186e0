#pragma once

#include "server/Module.h"

// The one module object of Marivel (identity kMarivel: settings key
// "Software\Korvane\Marivel\Log", file prefix "ATM"). Built on first use;
// the shared library touches it while it loads, so its log is open from the
// load on and is closed when the library is unloaded.
CMyModule& MarivelModule();
