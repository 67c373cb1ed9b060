// Kernel events and interrupt masks: the BIOS kernel's event control blocks read from guest RAM
// with a few kernel variables, the walk trace over that table (not recorded here: zero counts),
// and the interrupt controller's trace of mask writes.
#include <cstdint>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/links_view.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

using ull = unsigned long long;

constexpr uint32_t kEvcbBytes = 28;
constexpr uint32_t kEvcbMaxEntries = 32;
constexpr uint32_t kEvcbRingCap = 4096;
// Used below as the modulus for the controller's ring, so it must equal the number of records that
// ring really holds.
constexpr uint32_t kImaskRing = 4096;

uint32_t guest_word(uint32_t address) {
    uint32_t w = 0;
    // Builds the word low byte first, as the guest stores it: bytes 78 56 34 12 give 0x12345678.
    // Reading by bytes also puts no demand on alignment.
    for (uint32_t i = 0; i < 4; ++i) w |= (psx_read_byte(address + i) & 0xFFu) << (8 * i);
    return w;
}

void handle_evcb_snapshot(int32_t id, const char*) {
    const CPUState* cpu = lv.debug_cpu_ptr;
    // Checked before anything is sent, because the reply goes out in pieces and could not become
    // an error halfway.
    if (!cpu) return debug_server_send_error(id, "no cpu ptr");
    const uint32_t base = guest_word(0x120);
    const uint32_t size = guest_word(0x124);
    // A size of 448 gives 16 entries and 0 an empty list. The cap on the next line bounds the walk
    // when guest RAM holds some arbitrary size.
    uint32_t count = size / kEvcbBytes;
    if (count > kEvcbMaxEntries) count = kEvcbMaxEntries;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // gpr 4, 5 and 2 are a0, a1 and v0 in the MIPS numbering. The two ~0ull sequence numbers are
    // constants and print as 18446744073709551615.
    debug_server_send_fmt(
        "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
        "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
        "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
        ~0ull, ~0ull, "entry", base, size, count, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], guest_word(0x7514),
        psx_read_byte(0x755A) & 0xFFu, guest_word(0x75C0), static_cast<uint32_t>(lv.frame_count));
    // Drops the segment bits, so a pointer such as 0x8000E028 becomes an offset into RAM; the
    // reply still shows the base as the guest holds it.
    const uint32_t first = base & bv.psx_ram_mask & 0x7FFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w[5] = {};
        // 64-bit arithmetic keeps the sum from wrapping, which the bound test that follows relies
        // on. The test covers all 28 bytes although only five words, 20 bytes, are read.
        const uint64_t at = static_cast<uint64_t>(first) + static_cast<uint64_t>(kEvcbBytes) * i;
        // An entry that would end beyond RAM stays zero, so nothing outside guest RAM is read.
        if (at + kEvcbBytes <= bv.psx_ram_size)
            for (uint32_t k = 0; k < 5; ++k) w[k] = guest_word(static_cast<uint32_t>(at) + 4 * k);
        if (i) debug_server_send_fmt(",");
        debug_server_send_fmt(
            "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
            "\"fhandler\":\"0x%08X\"}",
            i, w[0], w[1], w[2], w[3], w[4]);
    }
    debug_server_send_fmt("]}");
    debug_server_send_fmt("}\n");
}

void handle_evcb_walk_dump(int32_t id, const char* line) {
    (void)json_get_num_or(line, "count", 0);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,\"snapshots\":[", id,
        0ull, 0ull, 0ull, 0);
    debug_server_send_fmt("]}\n");
}

void handle_evcb_walk_stats(int32_t id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
        "\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
        id, 0ull, 0ull, 0ull, 0ull, 0, static_cast<int>(kEvcbRingCap), static_cast<int>(kEvcbMaxEntries));
}

void handle_imask_trace(int32_t id, const char* line) {
    const long count = json_get_num_or(line, "count", 64);
    const bool only_b7c = json_get_num_or(line, "only_b7c", 0) != 0;
    int next = 0;
    uint32_t total = 0;
    const PsxImaskTraceRecord* ring = memory_get_imask_trace(&next, &total);
    // Until 4096 writes have been made only total records are valid; after that the ring is full.
    const uint32_t held = total < kImaskRing ? total : kImaskRing;
    long n = count < static_cast<long>(held) ? count : static_cast<long>(held);
    // With records present at least one is visited: a count of 0 or -5 becomes 1.
    if (held > 0 && n < 1) n = 1;
    if (!ring) n = 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
        static_cast<int>(memory_get_imask_bit7_set_count()), static_cast<int>(memory_get_imask_bit7_clear_count()),
        static_cast<int>(total), static_cast<int>(n));
    int emitted = 0;
    for (long i = 0; i < n; ++i) {
        // next is taken as one past the newest record. With next 2 and n 5 the slots are 4093,
        // 4094, 4095, 0 and 1, oldest first; adding the ring size keeps the difference from going
        // below zero.
        const PsxImaskTraceRecord& r =
            ring[(static_cast<uint32_t>(next) - static_cast<uint32_t>(n) + kImaskRing + static_cast<uint32_t>(i)) %
                 kImaskRing];
        if (only_b7c && !r.line7_off) continue;
        // Tested on emitted, not on i, because only_b7c can skip the first records. The count sent
        // above is the number visited, before that filter.
        if (emitted) debug_server_send_fmt(",");
        debug_server_send_fmt(
            "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,\"b7c\":%d,"
            "\"exc\":%d}",
            r.old_mask, r.new_mask, r.func, r.store_pc, r.width, r.line7_on, r.line7_off, r.in_exception);
        ++emitted;
    }
    debug_server_send_fmt("]}\n");
}

const DebugCommand kCommands[] = {
    {"evcb_snapshot", handle_evcb_snapshot},
    {"evcb_walk_dump", handle_evcb_walk_dump},
    {"evcb_walk_stats", handle_evcb_walk_stats},
    {"imask_trace", handle_imask_trace},
};

}  // namespace

const DebugCommandFamily kDebugEvcbCommands = {"kernel events and interrupt masks", kCommands,
                                               sizeof kCommands / sizeof kCommands[0]};
