// Compiled only into libmarivel: the start and stop of the deliverable.

#include "server/marivel/MarivelModule.h"
#include "support/Deliverable.h"
#include "support/ErrorText.h"

namespace {

// Constructed while the library is loaded: the error table first, then the
// module with its open log. Static destruction at unload runs the other way
// round, so the log is closed before the table goes.
struct LibraryLifetime {
    LibraryLifetime() {
        CErrorText::For(kMarivel);
        MarivelModule();
    }
};

const LibraryLifetime kLibraryLifetime;

}  // namespace
