#pragma once

// The public C++ interface of libmarivel: the Atmel programmer object and
// the module that holds the library's log.

#include "atmel/CDIZOvod.h"                // IWYU pragma: export
#include "server/marivel/MarivelModule.h"  // IWYU pragma: export
