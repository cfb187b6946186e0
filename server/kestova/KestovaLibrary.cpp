// Load and unload of libkestova: the error text table is built first, then
// the module opens its log (which starts the settings watcher). At unload the
// function-local statics go in reverse order: the module closes its log, then
// the table is released.
#include "server/kestova/KestovaModule.h"
#include "support/Deliverable.h"
#include "support/ErrorText.h"

namespace {

struct KestovaLoad {
    KestovaLoad() {
        (void)CErrorText::For(kKestova);
        (void)KestovaModule();
    }
};

const KestovaLoad kOpenAtLoad;

}  // namespace
