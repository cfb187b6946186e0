#include "support/Module.h"

#include "support/Deliverable.h"

namespace {

// One function-local static per deliverable: constructed after the
// deliverable's identity and the error table it may need, destroyed in
// reverse order. Internal linkage keeps each module a plain local of its
// library (no symbol shared between two loaded libraries).
template <const Deliverable& kDeliverable>
CMyModule& ModuleOf() {
    static CMyModule module(kDeliverable);
    return module;
}

}  // namespace

CMyModule& KestovaModule() {
    return ModuleOf<kKestova>();
}

CMyModule& MarivelModule() {
    return ModuleOf<kMarivel>();
}
