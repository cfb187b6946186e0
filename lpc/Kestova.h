#pragma once

// The public C++ interface of libkestova: the LPC programmer object, the
// module that holds the library's log, and the serial device and clock
// interfaces a host implements to run the object on its own port and time.
// The installed kestova/Kestova.h is this header with everything it
// includes from the tree put into one file.

#include "lpc/CRIDEzer.h"          // IWYU pragma: export
#include "support/Clock.h"         // IWYU pragma: export
#include "support/Module.h"        // IWYU pragma: export
#include "support/SerialDevice.h"  // IWYU pragma: export
