#include "server/marivel/MarivelModule.h"

#include "support/Deliverable.h"

CMyModule& MarivelModule() {
    // A function-local static: constructed after kMarivel and the error
    // table it may need, destroyed (closing the log) in reverse order.
    static CMyModule module(kMarivel);
    return module;
}
