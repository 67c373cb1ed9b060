/*
 * Handles guest system calls, and the faults and jump targets that compiled code cannot carry on
 * from. A system call is either finished in place or raised as an exception into the guest's
 * vector. An unknown jump target is checked for special addresses first, then for alignment, then
 * for known trampoline shapes; what is left is recorded and, unless the fail-fast switch is off,
 * stops the run. Fatal paths leave a crash file and end in the fatal halt. Separate diagnostics
 * latch the first bail and the first bad return address and count repeated bails in a hash table.
 */
#include "runtime/exec/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/bus/bios_image.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/diag_links.h"

extern "C" {
uint32_t g_pc0_reason;
uint64_t g_sentinel_reach_traps;
uint32_t g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp, g_bail_first_frame,
    g_bail_first_in_exc;
// The other values mean something only while g_ra_tw_latched is non-zero.
uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;
}

namespace {

constexpr uint32_t kSr = PSX_COP0_SR, kCause = PSX_COP0_CAUSE, kEpc = PSX_COP0_EPC;
// Must stay a power of two, because slots are found by masking with kLedgerSize - 1.
constexpr uint32_t kLedgerSize = 1024;

// The site and wild_target pair is the key. The stack pointers and the frame come from the pair's
// first bail; later ones change only count.
struct BailRecord {
    uint32_t site, wild_target, site_sp, guest_sp;
    uint64_t count;
    uint32_t frame;
    uint8_t in_use;
};

BailRecord s_bail_ledger[kLedgerSize];
uint32_t s_bail_unique;
uint8_t s_bail_first_latched;
// -1 means the switch has not been read yet; after that 0 or 1 is kept for the run.
int32_t s_fail_fast = -1;

bool fail_fast() {
    if (s_fail_fast < 0) {
        s_fail_fast = env_switch_read("PSX_FAIL_FAST_UNKNOWN_DISPATCH", true) ? 1 : 0;
    }
    return s_fail_fast == 1;
}

// 0x7FFF stays 0x7FFF, while 0xFFF0 becomes 0xFFFFFFF0.
uint32_t sext16(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFFu))); }

// The mask drops only the source register field, so all other bits must match a plain JR.
// 0x03E00008 passes with r = 31.
bool is_jr(uint32_t w, uint32_t r) { return (w & 0xFC1FFFFFu) == 8u && ((w >> 21) & 31u) == r; }

// Follows the trampoline shapes that generated code leaves to the dispatcher; true when pc
// now names the resolved target.
bool follow_trampoline(CPUState* ctx, uint32_t target) {
    auto rd = [ctx](uint32_t a) { return ctx->read_word(a); };
    const uint32_t w0 = rd(target), w1 = rd(target + 4), w2 = rd(target + 8);
    const uint32_t op = w0 >> 26;
    const uint32_t rs0 = (w0 >> 21) & 31u, rt0 = (w0 >> 16) & 31u;
    // JR: the target is already in a register.
    if (op == 0 && (w0 & 0x3Fu) == 8u) {
        ctx->pc = ctx->gpr[rs0];
        return true;
    }
    if (op == 2) {
        // J carries a word index and keeps the top four address bits: 0x08000400 at 0x80010000
        // leads to 0x80001000.
        ctx->pc = (target & 0xF0000000u) | ((w0 & 0x3FFFFFFu) << 2);
        return true;
    }
    if (op == 9 && rs0 == 0) {
        if (!is_jr(w1, rt0)) return false;
        // The delay slot may load a constant that the callee needs, such as a BIOS function
        // number, so it is applied here. For the words 0x240A00A0, 0x01400008, 0x24090033, pc
        // becomes 0xA0 and register 9 becomes 0x33. Register 0 is skipped because it must stay
        // zero.
        if ((w2 & 0xFFE00000u) == 0x24000000u) {
            const uint32_t r = (w2 >> 16) & 31u;
            if (r != 0) ctx->gpr[r] = sext16(w2);
        }
        ctx->pc = sext16(w0);
        return true;
    }
    if (op == 15) {
        const uint32_t op1 = w1 >> 26;
        if ((op1 != 13 && op1 != 9) || ((w1 >> 21) & 31u) != rt0 || ((w1 >> 16) & 31u) != rt0) return false;
        // ADDIU sign-extends its half and ORI does not: LUI 0x8002 with a low half of 0x8000 gives
        // 0x80018000 for ADDIU and 0x80028000 for ORI.
        const uint32_t c = op1 == 13 ? ((w0 << 16) | (w1 & 0xFFFFu)) : ((w0 << 16) + sext16(w1));
        if (is_jr(w2, rt0)) {
            ctx->pc = c;
            return true;
        }
        // LUI/ADDIU base, SLL index by 2, ADD(U) base+index, LW base,0(base), JR base: a jump table.
        const uint32_t w3 = rd(target + 12), w4 = rd(target + 16), w5 = rd(target + 20);
        if ((w2 & 0xFC0007FFu) != 0x80u) return false;
        const uint32_t sll_rt = (w2 >> 16) & 31u, sll_rd = (w2 >> 11) & 31u;
        // The mask ignores the lowest function bit, so ADD and ADDU both match.
        if ((w3 & 0xFC0007FEu) != 0x20u || ((w3 >> 21) & 31u) != rt0 || ((w3 >> 16) & 31u) != sll_rd ||
            ((w3 >> 11) & 31u) != rt0)
            return false;
        if ((w4 & 0xFFFF0000u) != (0x8C000000u | (rt0 << 21) | (rt0 << 16))) return false;
        // A zero word is a NOP filling the load delay slot, in which case the JR is one word
        // further on.
        const uint32_t jr = w5 != 0 ? w5 : rd(target + 24);
        if (!is_jr(jr, rt0)) return false;
        // The index register is read before any scaling, so index 3 loads the entry at c + 12.
        ctx->pc = rd(c + 4u * ctx->gpr[sll_rt]);
        return true;
    }
    // No failing path has changed pc or a register, so the caller can still report the original
    // state.
    return false;
}

void append(std::string& out, size_t limit, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Adds a piece whole or not at all: one that would pass the limit is dropped, and one longer than
// 511 characters is cut to that first.
void append(std::string& out, size_t limit, const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    const size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (out.size() + len > limit) return;
    out.append(line, len);
}

void ram_scan(std::string& out, uint32_t value) {
    append(out, 16384, "\n  RAM scan for 0x%08X:\n", value);
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t size = g_psx_ram_size;
    uint32_t hits = 0;
    if (ram && size >= 4) {
        // Only aligned words are compared. The scan ends after 16 hits or when the report is
        // nearly full.
        for (uint32_t off = 0; off + 4 <= size && hits < 16 && out.size() <= 16319; off += 4) {
            uint32_t w;
            std::memcpy(&w, ram + off, 4);
            if (w == value) {
                append(out, 16384, "    RAM[0x%08X] = 0x%08X\n", off + 0x80000000u, w);
                ++hits;
            }
        }
    }
    if (hits == 0) append(out, 16384, "    (not found in live PSX RAM)\n");
}

[[noreturn]] void misaligned_stop(CPUState* ctx, uint32_t target, uint32_t physical) {
    std::string r;
    r.reserve(16384);
    const uint32_t* g = ctx->gpr;
    append(r, 16384,
           "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
           "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
           "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
           "  $a2:          0x%08X\n  $a3:          0x%08X\n",
           target, target & ~3u, physical, ctx->pc, g[31], g[25], g[2], g[4], g[5], g[6], g[7]);
    append(r, 16384, "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n", ctx->cop0[kEpc],
           ctx->cop0[kSr], ctx->cop0[kCause]);
    const uint64_t total = g_diag_links.crash_trace_dispatch_seq_get();
    const uint64_t n = total < 32 ? total : 32;
    append(r, 16384, "\n  dispatch_tail (last %d of %llu):\n", static_cast<int>(n),
           static_cast<unsigned long long>(total));
    for (uint64_t i = 0; i < n && r.size() < 16336; ++i) {
        // With 100 dispatches so far, n is 32 and the sequence numbers run from 68 to 99, oldest
        // first.
        const uint64_t seq = total - n + i;
        append(r, 16384, "    [%3d] 0x%08X\n", static_cast<int>(i),
               g_diag_links.crash_trace_dispatch_ring_get(static_cast<uint16_t>(seq % 65536)));
    }
    // Both forms are searched, since guest memory may hold the pointer with or without its low
    // bits.
    ram_scan(r, target);
    ram_scan(r, target & ~3u);
    std::fputs(r.c_str(), stderr);
    std::fflush(stderr);
    trap_crash(r.c_str());
}

}  // namespace

extern "C" {

int psx_is_dispatchable(uint32_t address) { return address != 0 && address != PSX_EXCEPTION_RETURN_SENTINEL; }

int psx_syscall(CPUState* ctx, uint32_t) {
    uint32_t& sr = ctx->cop0[kSr];
    switch (ctx->gpr[4]) {
    case 1:  // EnterCriticalSection
        // $v0 reports whether interrupts were enabled before, so the guest can tell if it has to
        // leave the section again.
        ctx->gpr[2] = sr & 1u;
        sr &= ~1u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        // Bit 0 enables interrupts and bit 10 unmasks the line that the console's interrupt
        // controller drives.
        sr |= 0x401u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 3:  // ChangeThreadSubFunction
        return psx_sched_change_thread(ctx);
    default:
        break;
    }
    // Every other service is the guest kernel's: enter its exception handler as the hardware would.
    if (ctx->read_word(0x80000080u) == 0) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "SYSCALL %u with no handler @ PC=0x%08X", ctx->gpr[4], ctx->pc);
        trap_crash(reason);
    }
    ctx->cop0[kEpc] = ctx->pc;
    // Replaces only the exception code field, with code 8 for a system call (8 << 2 = 0x20).
    ctx->cop0[kCause] = (ctx->cop0[kCause] & 0xFFFFFF83u) | 0x20u;
    // Pushes the status register's stack of mode and interrupt bits: the low four move up by two,
    // and the cleared low pair means kernel mode with interrupts off. Low bits 0x01 become 0x04.
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    const uint32_t vector = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
    psx_exception_run_raised(ctx, vector);
    return 1;
}

void psx_break(CPUState*, uint32_t code, uint32_t pc) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(reason);
}

void psx_arith_overflow(CPUState* ctx) {
    char reason[128];
    std::snprintf(reason, sizeof reason, "OVERFLOW @ PC=0x%08X", ctx->pc);
    trap_crash(reason);
}

void psx_unaligned_access(CPUState* ctx, uint32_t address, uint32_t pc) {
    char report[1024];
    const uint32_t* g = ctx->gpr;
    int n = std::snprintf(report, sizeof report,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                          "  Callback table at 0x800DFEE0:",
                          address, pc, g[31], g[2], g[4], g[25], 1);
    for (int i = 0; i < 11 && n > 0 && n < static_cast<int>(sizeof report); ++i)
        n += std::snprintf(report + n, sizeof report - static_cast<size_t>(n), " [%d]=0x%08X", i,
                           ctx->read_word(0x800DFEE0u + 4u * static_cast<uint32_t>(i)));
    if (n > 0 && n < static_cast<int>(sizeof report))
        std::snprintf(report + n, sizeof report - static_cast<size_t>(n),
                      "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", ctx->read_word(0x800DFF0Cu), g[16], g[17],
                      g[18]);
    if (FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", report);
        std::fclose(f);
    }
    psx_fatal_halt(report);
}

// Failing to open the file does not prevent the halt, and a null reason writes just an empty line.
void trap_crash(const char* reason) {
    if (FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", reason ? reason : "");
        std::fclose(f);
    }
    psx_fatal_halt(reason);
}

// On return, pc is either 0, which ends the transfer, or the target found behind a trampoline.
void psx_unknown_dispatch(CPUState* ctx, uint32_t target, uint32_t physical) {
    if (target == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    // During an exception this address means the handler is done, and the longjmp leaves without
    // returning here. Outside one it is counted and then treated like an ordinary target.
    if (target == PSX_EXCEPTION_RETURN_SENTINEL) {
        if (psx_get_in_exception()) {
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        g_sentinel_reach_traps += 1;
    }
    // The segment bits are masked off, so every mirror of the address matches, 0x80000E10 as well
    // as 0xA0000E10.
    if ((physical & 0x1FFFFFFFu) == 0x00000E10u) {
        ctx->pc = 0;
        return;
    }
    // Must come before the trampoline check, which reads instruction words at the target.
    if (target & 3u) misaligned_stop(ctx, target, physical);
    if (follow_trampoline(ctx, target)) return;

    const uint32_t* g = ctx->gpr;
    g_diag_links.psx_unknown_dispatch_record(target, physical, g[31], g[4], g[5]);
    if (!fail_fast()) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
    const char* fmt =
        "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
        "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
        "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n";
    // The first call only measures. The second may write size() + 1 bytes because a string keeps
    // room for its terminator.
    const int n = std::snprintf(nullptr, 0, fmt, target, physical, g[31], g[4], g[5]);
    std::string msg(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(msg.data(), msg.size() + 1, fmt, target, physical, g[31], g[4], g[5]);
    std::fputs(msg.c_str(), stderr);
    trap_crash(msg.c_str());
}

void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t wild_target, uint32_t guest_sp) {
    const uint32_t frame = static_cast<uint32_t>(s_frame_count);
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = site;
        g_bail_first_wild_pc = wild_target;
        g_bail_first_site_sp = site_sp;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = frame;
        g_bail_first_in_exc = psx_get_in_exception();
    }
    const uint32_t h = (site * 433u) ^ (wild_target * 567u);
    const uint32_t home = h & (kLedgerSize - 1);
    // Tries 16 slots and wraps at the end: from home 1020 it visits 1020 to 1023, then 0 to 11.
    // Entries are never removed one by one, so a free slot proves that the pair is not stored
    // further along.
    for (uint32_t i = 0; i < 16; ++i) {
        BailRecord& r = s_bail_ledger[(home + i) & (kLedgerSize - 1)];
        if (!r.in_use) {
            r = BailRecord{site, wild_target, site_sp, guest_sp, 1, frame, 1};
            s_bail_unique += 1;
            return;
        }
        if (r.site == site && r.wild_target == wild_target) {
            r.count += 1;
            return;
        }
    }
    // All 16 slots belong to other pairs. The bail is added to the home slot, so the counts still
    // sum to all bails, but that entry's count then includes foreign ones.
    s_bail_ledger[home].count += 1;
}

void psx_bail_ledger_top(uint32_t* site, uint32_t* wild_target, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* unique) {
    const BailRecord* best = nullptr;
    for (uint32_t i = 0; i < kLedgerSize; ++i) {
        const BailRecord& r = s_bail_ledger[i];
        // The strict comparison keeps the lowest slot on a tie. An empty ledger reports zeros.
        if (r.in_use && (!best || r.count > best->count)) best = &r;
    }
    if (site) *site = best ? best->site : 0;
    if (wild_target) *wild_target = best ? best->wild_target : 0;
    if (site_sp) *site_sp = best ? best->site_sp : 0;
    if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
    if (count) *count = best ? best->count : 0;
    if (unique) *unique = s_bail_unique;
}

void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site) {
    // Fires once, when $ra has just turned into 1 from some other value; a value that was already
    // 1 is not the moment of change.
    if (g_ra_tw_latched || prev_ra == 1 || ctx->gpr[31] != 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_pc = pc;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_frame = static_cast<uint32_t>(s_frame_count);
    g_ra_tw_in_exc = psx_get_in_exception();
    g_ra_tw_sp = ctx->gpr[29];
}

void psx_traps_reset_for_tests(void) {
    std::memset(s_bail_ledger, 0, sizeof s_bail_ledger);
    s_bail_unique = 0;
    s_bail_first_latched = 0;
    s_fail_fast = -1;
    g_pc0_reason = 0;
    g_sentinel_reach_traps = 0;
    g_ra_tw_latched = 0;
}

}  // extern "C"
