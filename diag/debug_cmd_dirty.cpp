// Dirty-RAM reports: the executor's counters and per-address table, its last unsupported
// instruction, the text guard's page bitmaps, and the executor's one-record logs of the last
// block entry, control transfer and marked instruction with their dump files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/exec_view.h"

namespace {
// Bound once during start-up and then shared by the handlers below, which only read through it.
const ExecView& xv = exec_view();
}  // namespace

namespace {

using ull = unsigned long long;

// Keeps the low 29 bits, which drops the MIPS segment bits: 0x80010000 and 0xA0010000 both become
// 0x00010000.
constexpr uint32_t kAddrMask = 0x1FFFFFFFu;

// Returns the fallback whenever the key cannot be read, whatever the failed call may have left in
// v.
uint32_t hex_arg(const char* line, const char* key, uint32_t fallback) {
    uint32_t v = fallback;
    return json_get_addr(line, key, &v) ? v : fallback;
}

// Lists words fetched by index through the given function, so one routine serves three bitmaps.
// The limit of 65471 is tied to the 65,536-byte buffer of the statistics reply. An entry takes at
// most 13 characters, so one begun at the limit ends at 65,484. The first word is written
// regardless, a count of 0 writes nothing, and a list cut short is still valid JSON.
void put_words(DebugText* t, uint32_t (*word)(uint32_t), uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (i && t->len > 65471) break;
        debug_text_put(t, "%s\"0x%08X\"", i ? "," : "", word(i));
    }
}

// Reports the executor's counters, then the table rows whose physical address lies in the
// half-open range from lo to hi, then the three page bitmaps. A client pages through a large table
// with skip.
void handle_dirty_ram_stats(int32_t id, const char* line) {
    // Only a bound given in the request is masked. The default hi stays at 0xFFFFFFFF, above any
    // masked address, so the unfiltered report also includes the last one, 0x1FFFFFFF.
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    if (json_get_addr(line, "lo", &lo)) lo &= kAddrMask;
    if (json_get_addr(line, "hi", &hi)) hi &= kAddrMask;
    long skip = json_get_num_or(line, "skip", 0);
    if (skip < 0) skip = 0;
    DebugText t;
    if (!debug_text_open(&t, 65536)) return debug_server_send_error(id, "oom");
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                   "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                   id, static_cast<ull>(xv.dirty_ram_blocks_run), static_cast<ull>(xv.dirty_ram_insns_run),
                   static_cast<ull>(xv.dirty_ram_aborts), static_cast<ull>(xv.dirty_ram_guard_yields),
                   static_cast<ull>(xv.dirty_ram_native_handoffs), dirty_ram_get_bitmap());
    long matching = 0, emitted = 0;
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i) {
        const DirtyRamPcEntry& e = xv.dirty_ram_pc_table[i];
        // Rows with no address or no dispatches are treated as empty and are left out of the
        // matching count too.
        if (!e.phys || !e.dispatches) continue;
        const uint32_t a = e.phys & kAddrMask;
        if (a < lo || a >= hi) continue;
        // The increment comes first, so every match is counted even when it isn't written. With
        // skip 2, the first two matches are passed over and the third is listed. Past 63,487 bytes
        // rows stop but counting goes on, which tells the client how much is left: 500 matching
        // and 300 emitted from skip 0 means the next request uses skip 300, provided the table has
        // not changed meanwhile.
        if (matching++ < skip || t.len > 63487) continue;
        debug_text_put(&t,
                       "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                       "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                       emitted ? "," : "", e.phys, static_cast<ull>(e.dispatches), static_cast<ull>(e.instructions),
                       static_cast<ull>(e.cold_entries), e.overlay_crc, e.overlay_flag, e.cold_ra);
        ++emitted;
    }
    // This one count is used for all three bitmap lists, so it must be a valid length for the two
    // text bitmaps as well.
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    // The skipped figure is the smaller of the two numbers: skip 10 with 4 matches reports 4.
    debug_text_put(&t, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
                   static_cast<int>(matching), static_cast<int>(matching < skip ? matching : skip),
                   static_cast<int>(emitted));
    put_words(&t, dirty_ram_get_bitmap_word, words);
    // Zeroed first, so a field that the call leaves alone prints as 0.
    PsxTextExactMismatchStats m{};
    dirty_ram_text_exact_mismatch_stats(&m);
    debug_text_put(&t,
                   "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                   "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
                   "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
                   static_cast<ull>(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(),
                   static_cast<ull>(m.mismatches), m.range_lo, m.range_len, m.mismatch, m.live, m.ref);
    put_words(&t, dirty_ram_text_modified_bitmap_word, words);
    debug_text_put(&t, "],\"text_diverged_bitmap_words\":[");
    put_words(&t, dirty_ram_text_diverged_bitmap_word, words);
    debug_text_put(&t, "]}\n");
    debug_text_send(&t);
}

// The reason is free text placed between JSON quotes, so it is escaped first; a quote mark in it
// would otherwise end the string.
void handle_dirty_ram_unsupported(int32_t id, const char*) {
    char reason[256];
    debug_json_escape(xv.dirty_ram_last_unsupported_reason, reason, sizeof reason);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
        "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
        id, static_cast<ull>(xv.dirty_ram_aborts), static_cast<ull>(xv.dirty_ram_unsupported_midblock),
        xv.dirty_ram_last_unsupported_entry, xv.dirty_ram_last_unsupported_entry_ra, xv.dirty_ram_last_unsupported_entry_sp,
        xv.dirty_ram_last_unsupported_insns, xv.dirty_ram_last_unsupported_pc, xv.dirty_ram_last_unsupported_insn, reason);
}

// A log listing: `head`, the record's text when there is one, and the count of records shown.
void send_log(int32_t id, size_t cap, const char* head, const char* record) {
    DebugText t;
    if (!debug_text_open(&t, cap)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    // The head must end inside an open "entries" array, because the bracket written here closes
    // it. A null record gives an empty array and an emitted count of 0. Head and record are passed
    // as arguments, so a percent sign in them is not taken as a format.
    debug_text_put(&t, "%s%s],\"emitted\":%d}\n", head, record ? record : "", record ? 1 : 0);
    debug_text_send(&t);
}

// Both branches print the same values and differ only in where sp stands, so moving a field means
// changing the format and the argument list together. The text is at most 231 characters, well
// within the 512 bytes that the callers provide.
void format_block(char* out, size_t size, const DirtyRamBlockLogEntry& b, bool file_order) {
    // The reply shows sp before t0; the dump file after t2.
    if (file_order)
        std::snprintf(out, size,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                      "\"sp\":\"0x%08X\",\"frame\":%u}",
                      static_cast<ull>(b.seq), b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.t0, b.t1, b.t2, b.sp, b.frame);
    else
        std::snprintf(out, size,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                      "\"t2\":\"0x%08X\",\"frame\":%u}",
                      static_cast<ull>(b.seq), b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.sp, b.t0, b.t1, b.t2, b.frame);
}

// Adds the pc to the target and carries no t registers, as the block record does. It needs at most
// 195 characters.
void format_flow(char* out, size_t size, const DirtyRamFlowLogEntry& f) {
    std::snprintf(out, size,
                  "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  static_cast<ull>(f.seq), f.pc, f.target, f.ra, f.a0, f.a1, f.a2, f.a3, f.sp, f.frame);
}

// Serves both the block and the flow log, with blocks choosing the record, its counter and its
// format. Since each log keeps a single record, total can grow without limit while available is
// only 0 or 1.
void handle_target_log(int32_t id, const char* line, size_t cap, bool blocks) {
    // No address mask is applied here, unlike in the statistics report: a record with target
    // 0x80010000 does not match a range written around 0x00010000.
    const uint32_t lo = hex_arg(line, "target_lo", 0);
    const uint32_t hi = hex_arg(line, "target_hi", 0xFFFFFFFFu);
    (void)json_get_num_or(line, "count", 0);
    const uint64_t total = blocks ? xv.dirty_ram_block_log_seq : xv.dirty_ram_flow_log_seq;
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
                  "\"entries\":[",
                  id, static_cast<ull>(total), total ? 1ull : 0ull, lo, hi);
    char record[512];
    const uint32_t target = blocks ? xv.dirty_ram_block_log.target : xv.dirty_ram_flow_log.target;
    // A total of 0 means nothing has been logged, so the record's target is not considered. The
    // upper bound is exclusive: 0x80010000 to 0x80010004 matches the first address but not the
    // second.
    const bool shown = total && target >= lo && target < hi;
    if (shown && blocks) format_block(record, sizeof record, xv.dirty_ram_block_log, false);
    if (shown && !blocks) format_flow(record, sizeof record, xv.dirty_ram_flow_log);
    // The record buffer is filled only when shown is true, so the null pointer also keeps unset
    // bytes out of the reply.
    send_log(id, cap, head, shown ? record : nullptr);
}

// The reply buffer is 4 MiB here and 2 MiB for the flow log below.
void handle_dirty_block_log(int32_t id, const char* line) { handle_target_log(id, line, 4u << 20, true); }

void handle_dirty_flow_log(int32_t id, const char* line) { handle_target_log(id, line, 2u << 20, false); }

// The instruction log keeps its latest records in a ring; the reports show the newest. A marker
// carries its pc, target, frame and transferred value; the registers it has no room for read 0.
const DirtyRamInsnLogEntry* latest_insn(uint64_t total) {
    // The total is one past the newest sequence number. In a ring of 8 slots, a total of 9 would
    // select slot 0. The test for 0 matters because total - 1 would wrap to a huge number.
    return total ? &xv.dirty_ram_insn_log[(total - 1) % DIRTY_RAM_INSN_LOG_SIZE] : nullptr;
}

// Builds the record in two pieces, because the reply and the file differ only in its second half.
// The longest result, the reply form, is 560 characters, and both callers give it 1024 bytes.
void format_insn(char* out, size_t size, const DirtyRamInsnLogEntry& e, bool reply) {
    const int n = std::snprintf(out, size,
                                "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x00000000\",\"next_pc\":\"0x00000000\","
                                "\"target\":\"0x%08X\",\"before_s0\":\"0x00000000\",\"after_s0\":\"0x00000000\","
                                "\"sp\":\"0x00000000\",\"ra\":\"0x00000000\",\"v0\":\"0x00000000\",\"v1\":\"0x00000000\","
                                "\"a0\":\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\","
                                "\"t0\":\"0x00000000\",\"t1\":\"0x00000000\",\"t2\":\"0x00000000\"",
                                static_cast<ull>(e.seq), e.a, e.b);
    // A result of size or more means the text was cut. Going on would put the second piece outside
    // the buffer and wrap the remaining size.
    if (n < 0 || static_cast<size_t>(n) >= size) return;
    // The file leaves out the registers and task words the reply carries after t2.
    std::snprintf(out + n, size - static_cast<size_t>(n), "%s,\"frame\":%u,\"transferred\":%u}",
                  reply ? ",\"at\":\"0x00000000\",\"k0\":\"0x00000000\",\"k1\":\"0x00000000\","
                          "\"current_tcb\":\"0x00000000\",\"task_ptr\":\"0x00000000\",\"task_mode\":\"0x00000000\","
                          "\"task_submode\":\"0x00000000\""
                        : "",
                  e.frame, static_cast<unsigned>(e.marker));
}

// Tests only the newest record against the pc range. When it falls outside, the list is empty even
// if older records in the ring would match, while available still reports 1.
void handle_dirty_insn_log(int32_t id, const char* line) {
    const uint32_t lo = hex_arg(line, "pc_lo", 0);
    const uint32_t hi = hex_arg(line, "pc_hi", 0xFFFFFFFFu);
    const long changed_only = json_get_num_or(line, "changed_only", 0);
    (void)json_get_num_or(line, "count", 0);
    const uint64_t total = xv.dirty_ram_insn_log_seq;
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                  "\"changed_only\":%d,\"entries\":[",
                  id, static_cast<ull>(total), total ? 1ull : 0ull, lo, hi, static_cast<int>(changed_only));
    // A marker keeps no s0, so it never shows an s0 that changed.
    const DirtyRamInsnLogEntry* e = latest_insn(total);
    // The null test must come first, since an empty log has no record to read.
    const bool shown = e && e->a >= lo && e->a < hi && !changed_only;
    char record[1024];
    if (shown) format_insn(record, sizeof record, *e, true);
    send_log(id, 16u << 20, head, shown ? record : nullptr);
}

// Writes a log's dump file: "[", its record when it holds one, "]\n". A file that cannot be
// written in full is removed, so a failed dump never leaves a partial file.
void dump_log_file(int32_t id, const char* line, const char* fallback, const char* record) {
    char name[512];
    if (!json_get_str(line, "path", name, sizeof name)) std::snprintf(name, sizeof name, "%s", fallback);
    char path[1024];
    // Only an overwrite value of exactly 1 asks for replacement. From here on the resolved path is
    // used, never the requested name.
    if (!debug_files_path(name, json_get_num_or(line, "overwrite", 0) == 1, path, sizeof path)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"bad path\"}\n", id);
        return;
    }
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
        return;
    }
    // The chain stops at the first failed write. With no record the file holds an empty JSON
    // array.
    const bool wrote = std::fputs("[", f) >= 0 && (!record || std::fputs(record, f) >= 0) && std::fputs("]\n", f) >= 0;
    // The stream has to be closed whether or not the writes worked, and the close result counts
    // because buffered text may reach the disk only then, which is where a full disk can show up.
    // Closing first also lets the removal work on Windows, where an open file cannot normally be
    // deleted.
    if ((std::fclose(f) != 0) | !wrote) {
        std::remove(path);
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"write failed\"}\n", id);
        return;
    }
    // Twice the size of path, so a path whose characters all double when escaped still fits: 1023
    // backslashes become 2046 characters.
    char shown[2048];
    debug_json_escape(path, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, shown, record ? 1 : 0);
}

// Dumps the newest instruction record in its shorter file form, without the reply's range filters.
// An empty log still produces a file.
void handle_dirty_insn_dump_file(int32_t id, const char* line) {
    char record[1024];
    const DirtyRamInsnLogEntry* e = latest_insn(xv.dirty_ram_insn_log_seq);
    if (e) format_insn(record, sizeof record, *e, false);
    dump_log_file(id, line, "dirty_insn_log.json", e ? record : nullptr);
}

void handle_dirty_block_dump_file(int32_t id, const char* line) {
    char record[512];
    // This test and the one on the next line must agree, or an unset buffer would be written to
    // the file.
    if (xv.dirty_ram_block_log_seq) format_block(record, sizeof record, xv.dirty_ram_block_log, true);
    dump_log_file(id, line, "dirty_block_log.json", xv.dirty_ram_block_log_seq ? record : nullptr);
}

const DebugCommand kCommands[] = {
    {"dirty_ram_stats", handle_dirty_ram_stats},
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},
    {"dirty_block_log", handle_dirty_block_log},
    {"dirty_flow_log", handle_dirty_flow_log},
    {"dirty_insn_log", handle_dirty_insn_log},
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},
    {"dirty_block_dump_file", handle_dirty_block_dump_file},
};

}  // namespace

// The anonymous namespace hides each file's kCommands, so the same table name can be used in
// several files without a clash; only the family is meant to be reached from outside.
const DebugCommandFamily kDebugDirtyCommands = {"dirty RAM", kCommands, sizeof kCommands / sizeof kCommands[0]};
