/*
 * Writes a JSON report on the guest machine and the host process when the program halts, crashes
 * or exits. psx_crash_trace_install_handlers leads faults, aborts and normal exit to
 * psx_crash_trace_dump, and psx_fatal_halt calls the same function directly. The dump builds its
 * text in one static buffer and writes it twice: first a short complete document, then a longer
 * one with the native stack and the dispatch histories. Once a fatal reason is set, the exit
 * handler writes nothing, so a fatal report is not replaced by an ordinary one.
 */
#include "runtime/bus/interrupts.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/safe_point.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host_clock.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/exec/stack_profile.h"
#include "runtime/links/diag_links.h"

extern "C" {
// Null until a halt or a fatal signal; on_exit tests it to decide whether to write its own report.
const char* g_psx_fatal_reason;
}

namespace {

// How long a halted run serves the debug port before it ends.
constexpr uint64_t kFatalServeMs = 10 * 60 * 1000;
constexpr const char* kReportPath = "psx_last_run_report.json";
constexpr const char* kReportTmp = "psx_last_run_report.json.tmp";
constexpr size_t kBufSize = 8388608;

// The report and its side parts use static storage, so a dump needs no heap for them. They are
// shared by all dumps, so only one may run at a time.
char s_buf[kBufSize];
uint64_t s_pos;
char s_side_re954[8192];
char s_side_stack[24576];
char s_side_xprobe[1048576];
char s_side_ce[49152];
char s_signal_reason[64];
// Where the report goes, known before any signal: the line a fatal signal prints names it.
char s_report_where[1024] = "psx_last_run_report.json";
char s_signal_line[1400];
char s_escape[1024];
// Set by the first psx_fatal_halt, so a second call does not write the reports again.
uint8_t s_halted;
const char* s_exit_origin = "unknown";

// A formatted piece is kept only when it fits whole.
void put(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void put(const char* fmt, ...) {
    if (s_pos >= kBufSize - 1) return;
    va_list ap;
    va_start(ap, fmt);
    // Room leaves out the terminator, and the extra byte passed to vsnprintf is the place for it.
    const size_t room = kBufSize - 1 - s_pos;
    const int n = std::vsnprintf(s_buf + s_pos, room + 1, fmt, ap);
    va_end(ap);
    // A piece that was cut is taken back by ending the text at its old length. A shorter piece can
    // still be added later.
    if (n >= 0 && static_cast<size_t>(n) <= room)
        s_pos += static_cast<uint64_t>(n);
    else
        s_buf[s_pos] = '\0';
}

// Adds finished text under the same whole-or-nothing rule. It does not go through a format, so
// percent signs in it are harmless.
void put_raw(const char* text, size_t len) {
    if (s_pos + len > kBufSize - 1) return;
    std::memcpy(s_buf + s_pos, text, len);
    s_pos += len;
    s_buf[s_pos] = '\0';
}

// Escapes for a JSON string: quote and backslash get a backslash; control characters are
// dropped (or become spaces, with `spaces`). Cut to `limit` bytes.
const char* esc(const char* text, size_t limit, bool spaces = false) {
    // The result lives in one shared buffer and lasts until the next call, so a single put can use
    // only one escaped string.
    size_t o = 0;
    if (limit >= sizeof s_escape) limit = sizeof s_escape - 1;
    for (const char* s = text ? text : ""; *s && o < limit; ++s) {
        // Read as unsigned so that UTF-8 bytes of 0x80 and above are not taken for control
        // characters.
        const unsigned char c = static_cast<unsigned char>(*s);
        if (spaces && c < 0x21) {
            s_escape[o++] = ' ';
            continue;
        }
        if (c < 0x20) continue;
        if (c == '"' || c == '\\') {
            // An escape pair is not split at the limit: a letter followed by a quote, cut to 2
            // bytes, gives just the letter.
            if (o + 2 > limit) break;
            s_escape[o++] = '\\';
        }
        s_escape[o++] = static_cast<char>(c);
    }
    s_escape[o] = '\0';
    return s_escape;
}

const char* sep(int i) { return i == 0 ? "" : ","; }

// Stack and code bytes are read raw: the scans walk memory the program does not own as objects.
__attribute__((no_sanitize("address", "undefined"))) uint64_t raw_u64(uint64_t address) {
    // Nothing is checked here; callers must have found the address readable first.
    return *reinterpret_cast<const volatile uint64_t*>(address);
}
__attribute__((no_sanitize("address", "undefined"))) uint8_t raw_u8(uint64_t address) {
    return *reinterpret_cast<const volatile uint8_t*>(address);
}

// A copy of guest bytes at `addr`: RAM (masked, cut at its size) or scratchpad (cut at its end).
uint32_t peek_window(uint32_t addr, uint32_t len, uint8_t* out) {
    // Drops the segment bits, so 0x80165000 and 0xA0165000 both read physical 0x00165000.
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p < 0x1F800400u) {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        const uint32_t off = p - 0x1F800000u;
        // A request for 64 bytes at 0x1F8003F0 returns the 16 that remain.
        const uint32_t n = len < 0x400u - off ? len : 0x400u - off;
        std::memcpy(out, sp + off, n);
        return n;
    }
    if (p < 0x800000u) {
        const uint8_t* ram = memory_get_ram_ptr();
        if (!ram || g_psx_ram_size == 0) return 0;
        // The mask folds mirrors onto real RAM: with a mask of 0x1FFFFF, 0x365000 reads 0x165000.
        const uint32_t off = p & g_psx_ram_mask;
        if (off >= g_psx_ram_size) return 0;
        const uint32_t n = len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
        std::memcpy(out, ram + off, n);
        return n;
    }
    return 0;
}

// The static buffer limits a request to 1024 bytes, the size of the scratchpad peek. An unreadable
// address or a zero length still writes the member, with empty hex, so the document keeps its
// form.
void put_peek(const char* name, uint32_t addr, uint32_t want, bool first) {
    static uint8_t bytes[1024];
    const uint32_t n = want ? peek_window(addr, want, bytes) : 0;
    put("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", first ? "" : ",", name, addr, n);
    for (uint32_t i = 0; i < n; ++i) put("%02x", bytes[i]);
    put("\"}");
}

// Adds a member whose JSON value comes from a producer. A result of 0 or less leaves the member
// out; a length above the buffer is cut to it. The trailing comma is valid because native_stack
// follows in both passes.
void put_side(const char* key, char* side, uint32_t cap, int32_t (*producer)(char*, uint32_t)) {
    const int32_t n = producer(side, cap);
    if (n <= 0) return;
    const size_t len = static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap;
    put("  \"%s\": ", key);
    put_raw(side, len);
    put(",\n");
}

void put_seh(const PsxCrashContext* info) {
    static char module[520];
    static const char* const kAccess[] = {"read", "write", "execute"};
    // Signal 11 is SIGSEGV; for other signals the access kind prints as "?" and the fault address
    // as 0.
    const bool segv = info->signo == 11;
    uint64_t stack_base = 0, stack_limit = 0;
    psx_crash_thread_stack(&stack_base, &stack_limit);
    put("  \"seh\": {\n");
    // Holds the signal number in hexadecimal, so SIGSEGV appears as 0x0000000B.
    put("    \"code\": \"0x%08lX\",\n", static_cast<unsigned long>(info->signo));
    put("    \"address\": \"0x%llX\",\n", static_cast<unsigned long long>(info->pc));
    put("    \"access\": \"%s\",\n", segv && info->access >= 0 && info->access <= 2 ? kAccess[info->access] : "?");
    put("    \"fault_addr\": \"0x%llX\",\n", static_cast<unsigned long long>(segv ? info->fault_addr : 0));
    put("    \"rip\": \"0x%llX\",\n", static_cast<unsigned long long>(info->pc));
    put("    \"rsp\": \"0x%llX\",\n", static_cast<unsigned long long>(info->sp));
    put("    \"stack_base\": \"0x%llX\",\n", static_cast<unsigned long long>(stack_base));
    put("    \"stack_limit\": \"0x%llX\",\n", static_cast<unsigned long long>(stack_limit));
    put("    \"thread_id\": %llu,\n", static_cast<unsigned long long>(psx_crash_thread_id()));
    put("    \"registers\": "
        "{\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\",\"r8\":\"0x%llX\",\"r9\":\"0x%llX\"},\n",
        static_cast<unsigned long long>(info->rax), static_cast<unsigned long long>(info->rcx),
        static_cast<unsigned long long>(info->rdx), static_cast<unsigned long long>(info->r8),
        static_cast<unsigned long long>(info->r9));
    uint64_t base = 0;
    if (psx_crash_module_of(info->pc, module, sizeof module, &base) ||
        psx_crash_exec_image(info->pc, module, sizeof module, &base)) {
        put("    \"module\": \"%s\",\n", esc(module, 519));
        put("    \"module_base\": \"0x%llX\",\n", static_cast<unsigned long long>(base));
        put("    \"module_offset\": \"0x%llX\",\n", static_cast<unsigned long long>(info->pc - base));
    } else {
        put("    \"module\": \"?\",\n    \"module_base\": \"0x0\",\n    \"module_offset\": \"0x0\",\n");
    }
    put("    \"stack_scan\": [");
    int emitted = 0;
    // Looks through at most 4096 bytes above the stack pointer, 512 slots of 8 bytes, and stops
    // after 24 values that point into executable images. These are candidates for return
    // addresses, not an unwound call chain.
    for (uint32_t i = 0; i < 512 && emitted < 24; ++i) {
        const uint64_t slot = info->sp + 8ull * i;
        // Tested before each raw read, so the scan ends at the edge of readable memory instead of
        // faulting inside the report.
        if (!psx_crash_readable(slot, 8)) break;
        const uint64_t v = raw_u64(slot);
        // Small numbers are skipped without the cost of an image lookup.
        if (v < 0x10000) continue;
        uint64_t img_base = 0;
        if (!psx_crash_exec_image(v, module, sizeof module, &img_base)) continue;
        const char* name = std::strrchr(module, '/');
        put("%s\n      {\"module\": \"%s\", \"offset\": \"0x%llX\"}", sep(emitted), esc(name ? name + 1 : module, 519),
            static_cast<unsigned long long>(v - img_base));
        ++emitted;
    }
    put("\n    ]\n  },\n");
}

// Scans the stack from the stack pointer to its base for values that look like return addresses
// into the main program. It needs no unwind data, but old values left in unused slots can be
// counted too. Results are given as runs in stack order and as a histogram.
void put_native_stack(const PsxCrashContext* info) {
    uint64_t base = 0, text_lo = 0, text_hi = 0;
    const bool have_text = psx_crash_main_text(&base, &text_lo, &text_hi) && text_hi > text_lo;
    uint64_t stack_base = 0, stack_limit = 0;
    const bool have_stack = psx_crash_thread_stack(&stack_base, &stack_limit) != 0;
    put("  \"native_stack\": {\n");
    put("    \"module_base\": \"0x%llX\",\n", static_cast<unsigned long long>(base));
    put("    \"text_lo_rva\": \"0x%llX\",\n", static_cast<unsigned long long>(have_text ? text_lo : 0));
    put("    \"text_hi_rva\": \"0x%llX\",\n", static_cast<unsigned long long>(have_text ? text_hi : 0));
    static uint32_t hist_rva[24];
    static uint32_t hist_n[24];
    uint32_t hist_count = 0;
    uint64_t total = 0;
    uint32_t runs = 0;
    put("    \"frames\": [");
    // Without a fault context the scan starts at the current stack pointer, so it shows the path
    // into the dump itself.
    uint64_t start = info ? info->sp : psx_crash_current_sp();
    start &= ~7ull;
    // A fault on the alternate stack has its own stack; scan it only when it is this thread's.
    if (have_text && have_stack && start >= stack_limit && start < stack_base) {
        // The call test below reads up to 6 bytes before a value, so the lower bound is raised to
        // keep those reads inside the program's text.
        const uint64_t lo = base + text_lo + 7, hi = base + text_hi;
        uint32_t run_rva = 0, run_n = 0;
        for (uint64_t slot = start; slot + 8 <= stack_base && total < 300000; slot += 8) {
            // Readability is tested at the first slot and then once per 4096-byte page.
            if (((slot & 4095) == 0 || slot == start) && !psx_crash_readable(slot, 8)) break;
            const uint64_t v = raw_u64(slot);
            if (v < lo || v >= hi) continue;
            // Return addresses follow a call: rel32, through a register, rip-relative or [reg+disp8].
            const bool call =
                raw_u8(v - 5) == 0xE8 ||
                (raw_u8(v - 3) == 0xFF && ((raw_u8(v - 2) & 0xF8) == 0x10 || (raw_u8(v - 2) & 0xF8) == 0xD0)) ||
                (raw_u8(v - 5) == 0x15 && raw_u8(v - 6) == 0xFF) ||
                ((raw_u8(v - 3) & 0xF8) == 0x50 && raw_u8(v - 4) == 0xFF);
            if (!call) continue;
            const uint32_t rva = static_cast<uint32_t>(v - base);
            ++total;
            // Equal neighbours are merged, which keeps deep recursion short: A, A, A, B becomes A
            // with 3 and B with 1.
            if (run_n && rva == run_rva) {
                ++run_n;
            } else {
                // After 256 runs nothing more is written, but the total and the histogram go on
                // counting.
                if (run_n && runs < 256)
                    put("%s{\"rva\":\"0x%X\",\"n\":%u}", sep(static_cast<int>(runs++)), run_rva, run_n);
                run_rva = rva;
                run_n = 1;
            }
            uint32_t h = 0;
            while (h < hist_count && hist_rva[h] != rva) ++h;
            // The table holds the first 24 distinct addresses met, not the 24 most frequent; later
            // new ones are counted only in the total.
            if (h < hist_count)
                ++hist_n[h];
            else if (hist_count < 24) {
                hist_rva[hist_count] = rva;
                hist_n[hist_count++] = 1;
            }
        }
        // The last run has no successor to close it, so it is written after the loop.
        if (run_n && runs < 256) put("%s{\"rva\":\"0x%X\",\"n\":%u}", sep(static_cast<int>(runs++)), run_rva, run_n);
    }
    put("],\n    \"total_frames\": %llu,\n    \"runs_emitted\": %u,\n    \"histogram\": [",
        static_cast<unsigned long long>(total), runs);
    for (uint32_t h = 0; h < hist_count; ++h)
        put("%s{\"rva\":\"0x%X\",\"n\":%u}", sep(static_cast<int>(h)), hist_rva[h], hist_n[h]);
    put("]\n  },\n");
}

}  // namespace

extern "C" {

void psx_crash_trace_set_exit_origin(const char* origin) {
    // Keeps the pointer, not a copy, so the text must live until the program ends. Null leaves the
    // former origin in place.
    if (origin) s_exit_origin = origin;
}
const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

// A null info means there is no fault context: the seh member is left out and the stack scan
// starts here.
void psx_crash_trace_dump(const char* reason, const PsxCrashContext* info) {
    s_pos = 0;
    s_buf[0] = '\0';
    psx_crash_maps_refresh();
    const char* why = (reason && reason[0]) ? reason : "(unknown)";
    const char* degraded = g_core_overlay_links.autocompile_degraded_reason();
    put("{\n");
    put("  \"reason\": \"%s\",\n", esc(why, 383));
    put("  \"exit_origin\": \"%s\",\n", esc(s_exit_origin, 383));
    put("  \"autocompile_degraded\": %d,\n", degraded ? 1 : 0);
    // Here control characters become spaces, so a reason of several lines keeps its words apart.
    put("  \"autocompile_degraded_reason\": \"%s\",\n", esc(degraded ? degraded : "", 639, true));
    put("  \"build\": \"unknown (%s %s)\",\n", __DATE__, __TIME__);
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    if (const std::tm* utc = std::gmtime(&now)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", utc);
    put("  \"timestamp\": \"%s\",\n", stamp);
    put("  \"frame\": %llu,\n", static_cast<unsigned long long>(s_frame_count));
    put("  \"dispatch_depth\": %d,\n", g_psx_dispatch_depth);
    put("  \"last_func_addr\": \"0x%08X\",\n", g_debug_current_func_addr);
    put("  \"last_store_pc\": \"0x%08X\",\n", g_debug_last_store_pc);

    const PsxInterpUnsupported& iu = g_interp_unsupported;
    put("  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n    \"pc\": \"0x%08X\",\n"
        "    \"insn\": \"0x%08X\",\n",
        static_cast<unsigned long long>(iu.midblock_count), iu.pc, iu.insn);
    put("    \"reason\": \"%s\",\n", esc(iu.reason ? iu.reason : "(none)", 383));
    put("    \"block_entry\": \"0x%08X\",\n    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n"
        "    \"insns_into_block\": %u\n  },\n",
        iu.block_entry, iu.entry_ra, iu.entry_sp, iu.insns_into_block);

    if (info) put_seh(info);

    const CPUState* cpu = debug_cpu_ptr;
    if (cpu) {
        put("  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n", cpu->pc,
            cpu->hi, cpu->lo);
        put("    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n", cpu->cop0[PSX_COP0_SR],
            cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]);
        put("    \"iec\": %u,\n    \"im2\": %u,\n    \"gpr\": [", cpu->cop0[PSX_COP0_SR] & 1u,
            (cpu->cop0[PSX_COP0_SR] >> 10) & 1u);
        for (int i = 0; i < 32; ++i) put("%s\"0x%08X\"", sep(i), cpu->gpr[i]);
        put("]\n  },\n");
    } else {
        put("  \"cpu\": null,\n");
    }

    const uint32_t ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t s0 = cpu ? cpu->gpr[16] : 0;
    put("  \"ram_peeks\": {");
    const uint32_t ra_al = ra & ~3u, s0_al = s0 & ~3u;
    // The window is centred on the return address: for 0x80012348 it covers 0x80012328 up to
    // 0x80012368. Addresses too low to step back from are used as they are.
    put_peek("ra", ra_al >= 32 ? ra_al - 32 : ra_al, 64, true);
    put_peek("s0", s0_al >= 16 ? s0_al - 16 : s0_al, 48, false);
    uint32_t jal_target = 0;
    bool jal = false;
    if (cpu && ra >= 8) {
        uint8_t w[4];
        // A MIPS call returns past its delay slot, so the call instruction lies 8 bytes before ra.
        const uint32_t at = ra_al - 8;
        if (peek_window(at, 4, w) == 4) {
            uint32_t word;
            std::memcpy(&word, w, 4);
            // Opcodes 2 and 3 are J and JAL, which carry their target in the word; after a JALR
            // the target cannot be read here and the peek stays empty.
            if ((word >> 26) == 2 || (word >> 26) == 3) {
                jal = true;
                // The top four address bits come from the call site: the word 0x0C006A55 at
                // 0x80012340 gives 0x8001A954.
                jal_target = (at & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2);
            }
        }
    }
    put_peek("jal_target", jal ? jal_target : 0, jal ? 64 : 0, false);
    put_peek("overlay_80165000", 0x80165000u, 64, false);
    put_peek("scratchpad", 0x1F800000u, 1024, false);
    put("},\n");

    OverlayCrashStatus o;
    g_core_overlay_links.crash_status(&o);
    put("  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n"
        "    \"resimulating\": 0,\n    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %d,\n"
        "    \"registered\": %d,\n    \"regions_checked\": %d,\n    \"last_crc\": \"0x%08X\",\n"
        "    \"last_file_found\": %d,\n    \"loads\": %d,\n    \"invalidations\": %d,\n    \"revalidations\": %llu,\n"
        "    \"stale_blocked\": %llu,\n    \"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
        o.inprogress, o.load_frozen, o.load_frozen == 0 ? 1 : 0, o.active, o.valid, o.registered, o.regions_checked,
        o.last_crc, o.file_found, o.loads, o.invalidations, static_cast<unsigned long long>(o.revalidations),
        static_cast<unsigned long long>(o.stale_blocked), static_cast<unsigned long long>(o.disp_native),
        static_cast<unsigned long long>(o.disp_interp));

    put("  \"recursion_func\": \"0x%08X\",\n", 0u);
    put("  \"recent_fn\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"addrs\": [");
    put("]\n  },\n");

    // This text already consists of whole members with their own keys and commas, so it is added
    // without put_side.
    const int32_t re954 = dirty_ram_re954_json(s_side_re954, sizeof s_side_re954);
    if (re954 > 0)
        put_raw(s_side_re954,
                static_cast<size_t>(re954) < sizeof s_side_re954 ? static_cast<size_t>(re954) : sizeof s_side_re954);
    put_side("stack_profile", s_side_stack, sizeof s_side_stack, stack_profile_json);
    put_side("xprobe", s_side_xprobe, sizeof s_side_xprobe, dirty_ram_xprobe_json);
    put_side("ce_profile", s_side_ce, sizeof s_side_ce, g_diag_links.ce_profile_json);

    // First pass: a short, complete document.
    static const char kEnd[] = "  \"native_stack\": null\n}\n";
    const uint64_t keep = s_pos;
    if (s_pos + sizeof kEnd - 1 <= kBufSize - 1) {
        std::memcpy(s_buf + s_pos, kEnd, sizeof kEnd - 1);
        psx_crash_write_file(kReportPath, s_buf, s_pos + sizeof kEnd - 1);
    }
    // Cuts the short ending off again, so the second pass continues after the members both
    // versions share.
    s_pos = keep;
    s_buf[s_pos] = '\0';

    // Reads raw stack memory and can itself fault, which is why the short report is already on
    // disk by now.
    put_native_stack(info);

    const uint64_t dtotal = g_diag_links.crash_trace_dispatch_seq_get();
    const uint64_t dcount = dtotal < 256 ? dtotal : 256;
    put("  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [",
        static_cast<unsigned long long>(dtotal), static_cast<unsigned long long>(dcount));
    // Lists the newest dispatches, oldest first: with a total of 300, numbers 44 to 299. The index
    // is reduced to the ring's 65536 slots.
    for (uint64_t i = 0; i < dcount; ++i)
        put("%s\"0x%08X\"", sep(static_cast<int>(i)),
            g_diag_links.crash_trace_dispatch_ring_get(static_cast<uint16_t>((dtotal - dcount + i) % 65536)));
    put("]\n  },\n");

    const uint64_t utotal = g_diag_links.crash_trace_unknown_seq_get();
    const uint64_t ucount = utotal < 50 ? utotal : 50;
    put("  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [",
        static_cast<unsigned long long>(utotal), static_cast<unsigned long long>(ucount));
    for (uint64_t i = 0; i < ucount; ++i) {
        // Cleared first, so a record the getter does not fill prints zeros.
        PsxUnknownDispatchRecord r{};
        g_diag_links.crash_trace_unknown_get(&r, utotal - ucount + i);
        put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"frame\":%u}",
            sep(static_cast<int>(i)), static_cast<unsigned long long>(r.seq), r.target, r.physical, r.ra, r.a0, r.a1,
            r.frame);
    }
    put("]\n  },\n");

    static uint32_t pcs[50], homes[50], kinds[50];
    static uint64_t counts[50];
    const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
    put("  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
        static_cast<unsigned long long>(psx_segment_miss_total()), psx_segment_miss_unique());
    for (uint32_t i = 0; i < n; ++i)
        put("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", sep(static_cast<int>(i)),
            pcs[i], homes[i], static_cast<unsigned long long>(counts[i]), psx_segment_miss_kind_name(kinds[i]));
    put("]\n  },\n");

    put("  \"dirty_block_tail\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"entries\": [");
    put("]\n  }\n}\n");

    // Second pass through a temporary name, so a crash while writing leaves the first pass whole.
    if (psx_crash_write_file(kReportTmp, s_buf, s_pos)) psx_crash_replace_file(kReportTmp, kReportPath);
}

// The first call writes the reports; a repeated call keeps the first reason and goes straight on.
// With the debug server running, the process stays up so the rings can be queried; otherwise it
// ends at once with status 1.
void psx_fatal_halt(const char* reason) {
    if (!s_halted) {
        s_halted = 1;
        g_psx_fatal_reason = reason ? reason : "(fatal)";
        psx_crash_trace_dump(g_psx_fatal_reason, nullptr);
        g_diag_links.freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
    }
    int32_t running = 0, port = 0, err = 0;
    g_diag_links.debug_server_get_status(&running, &port, &err);
    if (!running) {
        std::fflush(stderr);
        psx_crash_exit_now(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n",
                 g_psx_fatal_reason, port);
    std::fflush(stderr);
    // The rings stay readable for a while, not for ever: a halted run must still end by itself.
    const uint64_t until = psx_host_mono_ms() + kFatalServeMs;
    // A soft exit signal ends the wait early, and the status is still 1.
    while (!psx_crash_soft_exit_flag && psx_host_mono_ms() < until) {
        psx_safe_point_maintenance();
        psx_host_sleep_micros(1000);
    }
    std::fflush(stderr);
    psx_crash_exit_now(1);
}

}  // extern "C"

namespace {

// The one line a fatal signal leaves on standard error, so that a crash is never silent.
void say_signal(int signo) {
    const int n = std::snprintf(s_signal_line, sizeof s_signal_line,
                                "morvex: fatal signal %d (%s); crash report written to %s\n", signo,
                                psx_crash_signal_name(signo), s_report_where);
    // Uses strlen because snprintf returns the length before cutting, which can exceed the buffer.
    if (n > 0) psx_crash_write_stderr(s_signal_line, std::strlen(s_signal_line));
}

// The report is written before the line on standard error that announces it. A reason set earlier,
// such as by a halt, is kept in g_psx_fatal_reason.
void on_fatal_signal(const PsxCrashContext* info) {
    psx_crash_trace_dump("seh", info);
    if (!g_psx_fatal_reason) g_psx_fatal_reason = "seh";
    g_diag_links.freeze_heartbeat_fatal_dump("seh");
    say_signal(info ? info->signo : 0);
}

void on_abort_signal(int signo) {
    // An abort gives "signal_6" as its reason. No register context comes with it, so the report
    // has no seh member.
    std::snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", signo);
    psx_crash_trace_dump(s_signal_reason, nullptr);
    if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
    g_diag_links.freeze_heartbeat_fatal_dump(s_signal_reason);
    say_signal(signo);
}

// An ordinary exit leaves a report too, which carries the exit origin set before it.
void on_exit() {
    if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit", nullptr);
}

}  // namespace

extern "C" {

void psx_crash_trace_install_handlers(void) {
    char dir[900];
    // Reports are opened by their relative name, so the announced path holds only while the
    // working directory stays the same. A directory of "/" gets no second slash; if the directory
    // is unknown, the bare name remains.
    if (psx_crash_working_dir(dir, sizeof dir) && dir[0] == '/')
        std::snprintf(s_report_where, sizeof s_report_where, "%s%s%s", dir, dir[1] ? "/" : "", kReportPath);
    psx_crash_signals_install(on_fatal_signal, on_abort_signal);
    std::atexit(on_exit);
}

// Turns a noted soft signal into a normal exit, outside the signal handler, so that the atexit
// report runs. The origin is set first because that report prints it.
void psx_crash_trace_poll_soft_exit(void) {
    const int sig = psx_crash_soft_exit_signal();
    if (sig == 0) return;
    // SIGHUP is the terminal going away, the counterpart of closing the console window.
    psx_crash_trace_set_exit_origin(sig == 2    ? "signal_sigint"
                                    : sig == 15 ? "signal_sigterm"
                                    : sig == 1  ? "console_close"
                                                : "signal_soft");
    std::fflush(stderr);
    // Follows the shell convention: SIGINT ends with 130 and SIGTERM with 143.
    std::exit(128 + sig);
}

}  // extern "C"
