#pragma once

// The public C++ interface of libmarivel: the Atmel programmer object, the
// module that holds the library's log, and the serial device and clock
// interfaces a host implements to run the object on its own port and time.
// The installed marivel/Marivel.h is this header with everything it
// includes from the tree put into one file.

#include "atmel/CDIZOvod.h"        // IWYU pragma: export
#include "support/Clock.h"         // IWYU pragma: export
#include "support/Module.h"        // IWYU pragma: export
#include "support/SerialDevice.h"  // IWYU pragma: export
