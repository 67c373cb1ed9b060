// The freeze dump writer. It runs on the watchdog thread (or a test), never inside a signal
// handler, so it may use stdio and the heap; the watched thread is stopped only for the
// stack walks.
#include "diag/freeze_dump.h"

#include <atomic>
#include <cstring>

#include "diag/diag.h"
#include "diag/frontend_links.h"
#include "diag/frame_history.h"
#include "platform/crash_signals.h"
#include "platform/file_replace.h"
#include "platform/host_clock.h"
#include "platform/stack_walk.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/bus/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/safe_point.h"

namespace {
// Writes one JSON file from a sample that the caller hands over. freeze_dump_write claims the
// single dump slot, takes a sequence number, creates the file and then streams the members in a
// fixed order: header, sample ring, trace sections, native stacks, CPU block. The last requested
// stall kind, read from the watchdog, decides how the stacks are taken. The helpers place their
// own commas and rely on what follows them, so reordering the calls can break the JSON. A write
// error is looked for once, at the end, and then the file is removed.
const ExecView& xv = exec_view();
}  // namespace

namespace {

constexpr uint32_t kWalkTimeoutMs = 100;
constexpr int kSampleWalks = 8;
constexpr uint32_t kWalkPauseMicros = 2000;

// 0 when idle, 1 while freeze_dump_write runs. It also guards the two static buffers below, which
// hold the contents of one dump at a time.
std::atomic<int> s_dump_in_progress{0};
std::atomic<uint32_t> s_dump_sequence{0};
char s_io_buf[65536];
char s_cpu_buf[6144];

// Replaces what would break the JSON string (and control characters) with "_".
void sanitize(char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == '"' || *s == '\\' || *s == 0x7F) *s = '_';
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void write_frames(FILE* f, const uint64_t* frames, int n) {
    std::fputs("[", f);
    // Both buffers are reused for each frame, so a name must be printed before the next lookup
    // overwrites it.
    static char symbol[511], module[512];
    for (int i = 0; i < n; ++i) {
        const uint64_t a = frames[i];
        std::fprintf(f, "%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i ? "," : "", (unsigned)i, (unsigned long long)a);
        uint64_t displacement = 0;
        if (psx_symbol_of(a, symbol, sizeof symbol, &displacement)) {
            sanitize(symbol);
            std::fprintf(f, ",\"symbol\":\"%s\",\"displacement\":%llu", symbol, (unsigned long long)displacement);
        }
        uint64_t base = 0;
        // A path that ends in a slash has an empty base name, and such a frame gets no module or
        // rva.
        if (psx_crash_module_of(a, module, sizeof module, &base) && base_name(module)[0]) {
            // The cast is sound because base_name points into the local module array, which is
            // writable. Only the file name goes out, so the directories of the host stay out of
            // the dump.
            char* name = const_cast<char*>(base_name(module));
            sanitize(name);
            std::fprintf(f, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", name, (unsigned long long)(a - base));
        }
        std::fputs("}", f);
    }
    std::fputs("]", f);
}

void write_header(FILE* f, const FreezeSample* v, uint32_t kind) {
    using ull = unsigned long long;
    const DiagFrontendLinks* links = diag_frontend_links();
    // The machine counters come from the sample, but the dirty-RAM, bail, TCP and present figures
    // are read live here and can be newer than frame_count. The caps object repeats the limits
    // that freeze_dump_write passes to its sections, so both lists must change together.
    std::fprintf(f,
                 "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  "
                 "\"psx_cycle_count\":%llu,\n  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  "
                 "\"total_checks\":%llu,\n  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  "
                 "\"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n  "
                 "\"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  "
                 "\"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  "
                 "\"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  "
                 "\"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n  \"bail_first\":%llu,\n  "
                 "\"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n  "
                 "\"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%u,\n  "
                 "\"wedge_kind_name\":\"%s\",\n  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,"
                 "\"thread\":%u,\"restore\":%u,\"fn_entry\":%u,\"dirty_block\":%u},\n",
                 freeze_heartbeat_backend(), (long long)v->wall, (ull)v->frame, (ull)v->cyc, v->cur_fn, v->store_pc,
                 (ull)v->total_checks, v->dispatch_count, (int)v->in_exc, (ull)v->exc_entries, (ull)v->exc_re,
                 (unsigned)v->sio_stat, (unsigned)v->sio_ctrl, v->sio_card_active, v->i_stat, v->i_mask, (int)v->mc_max,
                 (int)v->tx_writes, (ull)xv.dirty_ram_blocks_run, (ull)xv.dirty_ram_insns_run,
                 (ull)xv.dirty_pump_max_gap_insns, (ull)xv.dirty_pump_count, (ull)debug_server_get_tcp_stall_ms(),
                 debug_server_get_tcp_drops(), (ull)xv.psx_bail_first, (ull)xv.psx_bail_resolved,
                 (ull)xv.psx_bail_flattened, (ull)xv.psx_safe_point_stats.bail_anomaly, links->present_slow_count(),
                 (int)links->present_vsync_disabled(), kind, freeze_wedge_kind_name(kind), 262144u, 65536u, 3600u,
                 65536u, 65536u, 65536u, 65536u, 262144u);
}

void write_heartbeat_ring(FILE* f) {
    static FreezeSample ring[FREEZE_RING];
    static char line[512];
    // Records come oldest first. In a stall dump the last one is the sample in the header; a fatal
    // dump is written before its values' step, so its header values are not in the ring.
    const uint32_t n = freeze_heartbeat_ring(ring, FREEZE_RING);
    std::fputs("  \"heartbeat_ring\":[\n", f);
    for (uint32_t i = 0; i < n; ++i) {
        freeze_format_ring_record(line, sizeof line, &ring[i]);
        std::fprintf(f, "    %s%s\n", line, i + 1 < n ? "," : "");
    }
    std::fputs("  ],\n", f);
}

void write_section(FILE* f, const char* key, void (*writer)(FILE*, uint32_t), uint32_t limit) {
    // The trailing comma means that another member must follow. After the last section that is
    // main_stack.
    std::fprintf(f, "  \"%s\":", key);
    writer(f, limit);
    std::fputs(",\n", f);
}

void write_stacks(FILE* f, uint32_t kind) {
    std::fputs("  \"main_stack\":", f);
    // In a hard freeze no frame has completed over the window, so one walk is taken. The other
    // sampled kinds still make progress, and repeated walks show where the time goes. A fatal dump
    // leaves both arrays empty.
    if (kind == WEDGE_HARD_FREEZE) {
        freeze_dump_main_stack_json(f);
        std::fputs(",\n  \"main_stack_samples\":[]", f);
        return;
    }
    std::fputs("[],\n  \"main_stack_samples\":", f);
    const bool sampled = kind == WEDGE_REENTRY_STORM || kind == WEDGE_SLOW_FRAMES || kind == WEDGE_SPIN_FREEZE;
    // Samples are taken only from another thread. On the watched thread itself the array stays
    // empty, but the key is still written.
    if (!sampled || psx_stack_walk_is_watched_thread()) {
        std::fputs("[]", f);
        return;
    }
    std::fputs("[", f);
    // Each walk gets a 100 ms limit and is followed by a 2 ms pause, so eight of them can hold the
    // dump for roughly 0.8 s at worst.
    for (int i = 0; i < kSampleWalks; ++i) {
        if (i) std::fputs(",", f);
        freeze_dump_main_stack_json(f);
        psx_host_sleep_micros(kWalkPauseMicros);
    }
    std::fputs("]", f);
}

void write_empty(FILE* f) {
    if (f) std::fputs("[]", f);
}

}  // namespace

extern "C" {

bool freeze_dump_format_path(char* out, size_t size, const char* backend, int64_t wall, uint32_t sequence) {
    if (!out || size == 0 || !backend) return false;
    const int n = std::snprintf(out, size, "psx_freeze_dump_%s_%lld_%u.json", backend, (long long)wall, sequence);
    // snprintf answers the untruncated length without the terminator, so a 40-character name needs
    // a size of at least 41.
    return n >= 1 && (size_t)n <= size - 1;
}

void freeze_dump_main_stack_json(FILE* file) {
    uint64_t frames[PSX_STACK_WALK_MAX_FRAMES];
    const int n = psx_stack_walk(frames, PSX_STACK_WALK_MAX_FRAMES, kWalkTimeoutMs);
    // A failed walk can answer zero or less; both become an empty array, which keeps the JSON
    // valid.
    write_frames(file, frames, n > 0 ? n : 0);
}

bool freeze_dump_write(const FreezeSample* values) {
    const uint32_t kind = freeze_heartbeat_last_kind();
    int idle = 0;
    // The exchange comes after the null check, because every return past this point must give the
    // slot back. A second caller gets false at once instead of waiting.
    if (!values || !s_dump_in_progress.compare_exchange_strong(idle, 1)) return false;
    // The number is used up even when the file cannot be created, so a retry within the same
    // second gets a different name.
    const uint32_t sequence = s_dump_sequence.fetch_add(1);
    char path[128];
    bool ok = false;
    std::FILE* f = nullptr;
    if (freeze_dump_format_path(path, sizeof path, freeze_heartbeat_backend(), values->wall, sequence))
        f = psx_file_create_new(path);
    if (f) {
        // setvbuf must come before the first output on the stream. The buffer is static, so it
        // outlives the fclose that flushes it.
        std::setvbuf(f, s_io_buf, _IOFBF, sizeof s_io_buf);
        write_header(f, values, kind);
        write_heartbeat_ring(f);
        write_section(f, "wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144);
        write_section(f, "wtrace", debug_server_freeze_dump_wtrace_json, 65536);
        write_section(f, "frame_history", debug_server_freeze_dump_frame_history_json, 3600);
        write_section(f, "sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536);
        write_section(f, "thread_trace", debug_server_freeze_dump_thread_trace_json, 65536);
        write_section(f, "restore_trace", debug_server_freeze_dump_restore_trace_json, 65536);
        write_section(f, "fn_entry", debug_server_freeze_dump_fn_entry_json, 65536);
        write_section(f, "dirty_block", debug_server_freeze_dump_dirty_block_json, 262144);
        write_stacks(f, kind);
        std::fputs("\n", f);
        // The CPU block comes without a comma before or after it, so the line below supplies the
        // one that separates it from the stacks.
        hb_format_cpu_scratchpad(s_cpu_buf, sizeof s_cpu_buf);
        std::fprintf(f, ",\n%s\n}\n", s_cpu_buf);
        // The error flag has to be read before fclose ends the stream. fclose can fail as well,
        // when the last buffered bytes do not reach the disk, so both results count.
        const bool bad = std::ferror(f) != 0;
        ok = std::fclose(f) == 0 && !bad;
        if (!ok) std::remove(path);
    }
    s_dump_in_progress.store(0);
    return ok;
}

uint32_t freeze_dump_next_sequence(void) { return s_dump_sequence.load(); }

void debug_server_freeze_dump_wtrace_all_json(FILE* file, uint32_t) { write_empty(file); }
void debug_server_freeze_dump_wtrace_json(FILE* file, uint32_t) { write_empty(file); }
void debug_server_freeze_dump_sio_pc_json(FILE* file, uint32_t) { write_empty(file); }
void debug_server_freeze_dump_thread_trace_json(FILE* file, uint32_t) { write_empty(file); }
void debug_server_freeze_dump_restore_trace_json(FILE* file, uint32_t) { write_empty(file); }
void debug_server_freeze_dump_fn_entry_json(FILE* file, uint32_t) { write_empty(file); }
// The block log's latest record, when it is whole: the copy is taken while the emulation thread
// may be logging the next block, so it counts only when it carries the sequence the count names.
void debug_server_freeze_dump_dirty_block_json(FILE* file, uint32_t max) {
    if (!file) return;
    // The count is read before the record is copied. With a count of 5 the record must carry seq
    // 4; if the next block was logged in between, the numbers differ and the array stays empty.
    const uint64_t count = xv.dirty_ram_block_log_seq;
    const DirtyRamBlockLogEntry b = xv.dirty_ram_block_log;
    std::fputs("[", file);
    if (count != 0 && max != 0 && b.seq == count - 1)
        std::fprintf(file,
                     "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"frame\":%u}",
                     (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.t0, b.t1, b.sp, b.frame);
    std::fputs("]", file);
}

void freeze_dump_reset(void) { s_dump_sequence.store(0); }

}  // extern "C"
