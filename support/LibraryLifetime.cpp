// The load and unload of one deliverable's shared library; compiled into
// each shared library (and only there) with ISP_DELIVERABLE naming its
// identity (kKestova, kMarivel) and ISP_DELIVERABLE_MODULE its module object
// (KestovaModule, MarivelModule).

#include "support/Deliverable.h"
#include "support/ErrorText.h"
#include "support/Module.h"

#if !defined(ISP_DELIVERABLE) || !defined(ISP_DELIVERABLE_MODULE)
#error "ISP_DELIVERABLE and ISP_DELIVERABLE_MODULE name the deliverable of this library"
#endif

namespace {

// Constructed while the library is loaded: the error table first, then the
// module with its open log (which starts the settings watcher). Static
// destruction at unload runs the other way round, so the log is closed
// before the table goes.
struct LibraryLifetime {
    LibraryLifetime() {
        (void)CErrorText::For(ISP_DELIVERABLE);
        (void)ISP_DELIVERABLE_MODULE();
    }
};

const LibraryLifetime kLibraryLifetime;

}  // namespace
