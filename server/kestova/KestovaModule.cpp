#include "server/kestova/KestovaModule.h"

#include "support/Deliverable.h"

CMyModule& KestovaModule() {
    static CMyModule module(kKestova);
    return module;
}
