// What the diagnostics give the layers below them: the debug server's status and hooks, the trace
// rings, the crash trace, the parity and device traces, the freeze watchdog's fatal dump and the
// latency ring; and the debug server's poll among the safe point's maintenance polls.
#include "diag/crash_trace.h"
#include "diag/device_trace.h"
#include "diag/diag.h"
#include "diag/event_ring.h"
#include "diag/frame_history.h"
#include "diag/gpu_timeline.h"
#include "diag/latency_ring.h"
#include "diag/parity_trace.h"
#include "runtime/exec/safe_point.h"

namespace {

constexpr DiagLinks kDiagLinks = {
    .debug_server_get_status = debug_server_get_status,
    .debug_server_trace_dispatch = debug_server_trace_dispatch,
    .debug_server_trace_ram_read_watch = debug_server_trace_ram_read_watch,
    .debug_server_trace_mmio_read = debug_server_trace_mmio_read,
    .debug_server_trace_mmio_write = debug_server_trace_mmio_write,
    .debug_server_log_sio_write = debug_server_log_sio_write,
    .debug_server_log_thread_event = debug_server_log_thread_event,
    .debug_server_log_restore_event = debug_server_log_restore_event,
    .device_trace_note = device_trace_note,
    .event_ring_record = event_ring_record,
    .event_ring_record_aux = event_ring_record_aux,
    .gpu_timeline_note = gpu_timeline_note,
    .card_data_writes_arm = card_data_writes_arm,
    .card_data_writes_check = card_data_writes_check,
    .card_read_summary_record = card_read_summary_record,
    .parity_trace_is_armed = parity_trace_is_armed,
    .parity_trace_note_write = parity_trace_note_write,
    .parity_trace_record = parity_trace_record,
    .psx_unknown_dispatch_record = psx_unknown_dispatch_record,
    .crash_trace_unknown_seq_get = crash_trace_unknown_seq_get,
    .crash_trace_unknown_get = crash_trace_unknown_get,
    .crash_trace_dispatch_seq_get = crash_trace_dispatch_seq_get,
    .crash_trace_dispatch_ring_get = crash_trace_dispatch_ring_get,
    .ce_profile_json = ce_profile_json,
    .freeze_heartbeat_fatal_dump = freeze_heartbeat_fatal_dump,
    .latency_ring_mark = latency_ring_mark,
};

}  // namespace

void diag_install_links(void) {
    diag_set_links(&kDiagLinks);
    // Returns at once unless --debug-port started the server and a client posted a request.
    psx_safe_point_add_maintenance_poll(debug_server_poll);
}
