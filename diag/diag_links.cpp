// What the diagnostics give the layers below them. The debug server and the trace rings are
// stand-ins in this build, so only the latency ring fills its slot; the rest answer through the
// table's defaults until they land.
#include "diag/diag.h"
#include "diag/latency_ring.h"

namespace {

constexpr DiagLinks kDiagLinks = {
    .latency_ring_mark = latency_ring_mark,
};

}  // namespace

void diag_install_links(void) { diag_set_links(&kDiagLinks); }
