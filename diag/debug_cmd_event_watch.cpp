// Event ring and instruction watch commands: the device event ring saved, read and cleared, and
// the watches of the interpreter of code found in RAM (instruction gate, instruction-log freeze,
// freeze target, s3 changes, the call/return ring and loads into ra) armed and read.
#include <cstdlib>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/event_ring.h"
#include "runtime/bus/json_out.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/exec_view.h"

namespace {
// The gate, freeze and target commands read this view again after their setter, so their replies
// show the state as stored, not the request.
const ExecView& xv = exec_view();
}  // namespace

namespace {

using ull = unsigned long long;

// Indexed by MIPS register number, so the order is fixed: 0 is zero, 29 sp and 31 ra. put_regs
// pairs entry r with gpr[r].
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

int64_t write_event_ring(const char* path) { return event_ring_dump_file(path); }

void handle_event_ring_dump(int32_t id, const char* line) {
    send_client_file(id, line, "event_ring.json", 255, write_event_ring, "event_ring file open failed");
}

void handle_event_ring_tail(int32_t id, const char* line) {
    const long n = json_get_count(line, "n", 64, 4000);
    // 256 bytes per event plus 512: the default 64 events take 16896 bytes and the limit of 4000
    // takes 1024512.
    const size_t size = static_cast<size_t>(n) * 256 + 512;
    DebugText t{};
    char* ring = static_cast<char*>(std::malloc(size));
    // The order of the test matters: the text block is opened only when the ring buffer exists, so
    // on failure the ring buffer is all there is to free here, and free accepts null.
    if (!ring || !debug_text_open(&t, size + 64)) {
        std::free(ring);
        debug_server_send_error(id, "alloc failed");
        return;
    }
    // An empty string in place before the call means %s below has a terminated string to read even
    // if nothing is written.
    ring[0] = '\0';
    event_ring_dump_json(ring, static_cast<int>(size), static_cast<int>(n));
    // Inserted without quotes, since the dump is JSON itself. The wrapper around it is at most 36
    // characters, within the 64 added when the block was opened.
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring);
    std::free(ring);
    debug_text_send(&t);
}

void handle_event_ring_clear(int32_t id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void handle_dirty_insn_gate(int32_t id, const char* line) {
    // Starting from the present bounds means a key left out keeps its bound; with no keys the same
    // gate is applied again.
    uint32_t lo = xv.insn_gate_lo, hi = xv.insn_gate_hi;
    json_get_addr(line, "lo", &lo);
    json_get_addr(line, "hi", &hi);
    exec_watch_set_insn_gate(lo, hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, xv.insn_gate_lo,
                          xv.insn_gate_hi);
}

void handle_insn_freeze(int32_t id, const char* line) {
    uint32_t addr = 0;
    // Masked to a physical address: 0x80012340 and 0xA0012340 both become 0x00012340. Without addr
    // the present address is armed again, with nth back at 1 unless given.
    const uint32_t freeze_addr = json_get_addr(line, "addr", &addr) ? addr & 0x1FFFFFFFu : xv.insn_freeze_addr;
    exec_watch_arm_insn_freeze(freeze_addr, static_cast<uint32_t>(json_get_num_or(line, "nth", 1)));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, xv.insn_freeze_addr,
                          xv.insn_freeze_nth);
}

void handle_insn_freeze_status(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}\n",
        id, xv.insn_freeze_addr, xv.insn_freeze_nth, xv.insn_freeze_hits, xv.insn_log_frozen,
        static_cast<ull>(xv.dirty_ram_insn_log_seq));
}

void handle_insn_freeze_target(int32_t id, const char* line) {
    // Unlike the address in insn_freeze, the target is passed on with its segment bits.
    uint32_t target = xv.insn_freeze_on_target;
    json_get_addr(line, "target", &target);
    exec_watch_arm_freeze_on_target(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, xv.insn_freeze_on_target);
}

void handle_s3_smear_watch(int32_t id, const char* line) {
    uint32_t lo = 0;
    // Only lo arms; without it the command is a plain report. A missing hi is sent as 0, which
    // makes the window empty, and armed then reads false.
    if (json_get_addr(line, "lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        json_get_addr(line, "hi", &hi);
        json_get_addr(line, "excl", &excl);
        exec_watch_arm_s3_smear(lo, hi, excl);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                          "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, xv.s3_smear_lo < xv.s3_smear_hi ? "true" : "false", xv.s3_smear_lo, xv.s3_smear_hi,
                          xv.s3_smear_excl, static_cast<int>(xv.s3_smear_valid), xv.s3_smear_pc, xv.s3_smear_insn,
                          xv.s3_smear_old, xv.s3_smear_new, xv.s3_smear_tgt, xv.s3_smear_frame);
}

void callret_disarm() {
    // An empty window is the off state: the replies here judge armed as lo < hi.
    exec_watch_arm_callret(0, 0);
}

// "disarm" as a number, or the word true the refusal note suggests.
bool disarm_asked(const char* line) {
    char text[8];
    // Both spellings are tried: the text true, then any non-zero number. Eight bytes hold the word
    // and its terminator.
    if (json_get_str(line, "disarm", text, sizeof text) && std::strcmp(text, "true") == 0) return true;
    return json_get_num_or(line, "disarm", 0) != 0;
}

void callret_list(int32_t id) {
    const uint64_t total = xv.callret_seq;
    // With fewer than CALLRET_RING records so far, only total of them are real; later the ring is
    // full and the older ones have been overwritten.
    const uint32_t n = total < CALLRET_RING ? static_cast<uint32_t>(total) : CALLRET_RING;
    const size_t cap = static_cast<size_t>(n) * 512 + 512;
    DebugText t{};
    if (!debug_text_open(&t, cap)) {
        debug_server_send_error(id, "oom");
        return;
    }
    const bool armed = xv.callret_lo < xv.callret_hi;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
                   id, armed ? "true" : "false", xv.callret_lo, xv.callret_hi, static_cast<ull>(total));
    // Leaves 600 bytes of the block for the last record and the closing. For n 0 the subtraction
    // would wrap to a huge size, hence the separate case.
    const size_t limit = n ? static_cast<size_t>(n) * 512 - 88 : 0;
    for (uint32_t k = 0; k < n && t.len < limit; ++k) {
        // Oldest first: with total at CALLRET_RING + 3 the walk starts at slot 3 and ends at slot
        // 2.
        const CallretRecord& r = xv.callret_ring[(total - n + k) % CALLRET_RING];
        debug_text_put(&t,
                       "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                       "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                       "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                       "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                       "\"last_func\":\"0x%08X\"}",
                       k ? "," : "", static_cast<ull>(r.cycle), r.frame, r.site, r.target, r.outcome, r.sp, r.ra, r.s0,
                       r.s3, r.pc_after, r.ra_after, r.sp_after, r.s0_after, r.s3_after, r.v0_after, r.bail,
                       r.rfe_pending, r.escape_reason, r.in_exception, r.static_hits, r.blocks_run, r.checks,
                       r.func_after);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

void handle_callret_watch(int32_t id, const char* line) {
    // The order of the cases decides the meaning: disarm wins over any window, then both bounds,
    // then lo alone. hi alone matches none of them and falls through to the listing.
    if (disarm_asked(line)) {
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
        return;
    }
    uint32_t lo = 0, hi = 0;
    const bool has_lo = json_get_addr(line, "lo", &lo) != 0;
    const bool has_hi = json_get_addr(line, "hi", &hi) != 0;
    if (has_lo && has_hi) {
        // An empty window such as lo 0x2000, hi 0x1000 is still passed on to the setter; the reply
        // then says that nothing is being recorded.
        exec_watch_arm_callret(lo, hi);
        const bool armed = lo < hi;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                              armed ? "true" : "false",
                              armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return;
    }
    // Refused without calling the setter, so a running capture goes on; the reply carries the
    // window still in force.
    if (has_lo && lo != 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                              "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; "
                              "window left unchanged\"}\n",
                              id, xv.callret_lo < xv.callret_hi ? "true" : "false", xv.callret_lo, xv.callret_hi);
        return;
    }
    if (has_lo) {
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                              "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                              id);
        return;
    }
    callret_list(id);
}

void put_regs(JsonOut* o, const uint32_t* gpr) {
    // Starts with a comma, so the caller must have left its object open after at least one field.
    // All 32 registers take 577 characters, well within the callers' 2048-byte blocks.
    o->add(",\"regs\":{");
    for (int r = 0; r < 32; ++r) o->add("%s\"%s\":\"0x%08X\"", r ? "," : "", kRegNames[r], gpr[r]);
    // The closing braces go in even when the registers filled the block.
    if (o->len + 4 > o->cap) o->len = o->cap - 4;
    o->add("}}\n");
}

void handle_insn_freeze_snapshot(int32_t id, const char*) {
    char buf[2048];
    JsonOut o = json_out(buf, sizeof buf);
    // The fields are sent even when no snapshot was taken; a reader must look at valid first.
    o.add("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\",\"target\":\"0x%08X\"",
          id, static_cast<int>(xv.freeze_snap_valid), xv.freeze_snap_pc, xv.freeze_snap_insn, xv.freeze_snap_tcb,
          xv.insn_freeze_on_target);
    put_regs(&o, xv.freeze_snap_gpr);
    debug_server_send_text(buf, o.len);
}

void handle_ra_load_watch(int32_t id, const char* line) {
    uint32_t value = 0;
    // Arms only when a value is given; a call without one reads the last capture and leaves the
    // watch alone.
    if (json_get_addr(line, "value", &value)) {
        exec_watch_arm_ra_load(value);
    }
    char buf[2048];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
          "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\"",
          id, xv.ra_load_watch, static_cast<int>(xv.ra_load_snap_valid), xv.ra_load_snap_pc, xv.ra_load_snap_insn,
          xv.ra_load_snap_before_ra, xv.ra_load_snap_srcaddr);
    put_regs(&o, xv.ra_load_snap_gpr);
    debug_server_send_text(buf, o.len);
}

const DebugCommand kCommands[] = {
    {"event_ring_dump", handle_event_ring_dump},
    {"event_ring_tail", handle_event_ring_tail},
    {"event_ring_clear", handle_event_ring_clear},
    {"dirty_insn_gate", handle_dirty_insn_gate},
    {"insn_freeze", handle_insn_freeze},
    {"insn_freeze_status", handle_insn_freeze_status},
    {"insn_freeze_target", handle_insn_freeze_target},
    {"s3_smear_watch", handle_s3_smear_watch},
    {"callret_watch", handle_callret_watch},
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot},
    {"ra_load_watch", handle_ra_load_watch},
};

}  // namespace

const DebugCommandFamily kDebugEventWatchCommands = {"event ring and instruction watches", kCommands,
                                                 sizeof kCommands / sizeof kCommands[0]};
