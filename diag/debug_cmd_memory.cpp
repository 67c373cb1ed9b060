// Frame, register and guest memory commands: the frame counter, the fingerprint ring and the
// recording of one frame's accesses, the CPU registers, byte and word dumps and byte writes.
// Plain memory (RAM, scratchpad, BIOS) is read with the side-effect-free peek, so a dump neither
// brings the devices up to date nor feeds the load/store verifier; everything else is read the
// way a guest load reads it, device registers with their read effects.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/diag.h"
#include "diag/frame_history.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/links/links_view.h"

namespace {
// Serves the frame counter, recorded accesses, CPU registers and guest memory to a debug client.
// Handlers with lists follow one path: read and clamp the arguments, open a text block sized from
// the count, append rows, send the block; if the block cannot be opened they send an error
// instead. Recording takes two steps, since one command sets the target frame and two others page
// through what was captured, each with its own meaning of "offset". Memory commands go through the
// shared peek-or-read helpers for reads and the host byte write for writes.
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

using ull = unsigned long long;

const char* record_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    // The kind is an index into the names, so their order must follow the numbering of the record
    // kinds. It is unsigned, so one upper check is enough; 5 and above print "?".
    return kind < 5 ? kNames[kind] : "?";
}

void handle_frame(int32_t id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<ull>(lv.frame_count));
}

void handle_frame_fingerprint(int32_t id, const char* line) {
    // A nonzero "reset_on_load" makes this an arming request: it is acknowledged at once and no
    // entries are listed.
    if (json_get_num_or(line, "reset_on_load", 0) != 0) {
        frame_fingerprint_reset_on_load(1);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
        return;
    }
    const long count = json_get_count(line, "count", 1024, FINGERPRINT_RING);
    const int32_t lo = static_cast<int32_t>(json_get_num_or(line, "frame_lo", -1));
    const int32_t hi = static_cast<int32_t>(json_get_num_or(line, "frame_hi", -1));
    const uint64_t total = frame_fingerprint_total();
    // The smaller of the total and the ring size, so total - held below is the oldest sequence
    // number and cannot wrap.
    const uint64_t held = total < FINGERPRINT_RING ? total : FINGERPRINT_RING;
    DebugText t;
    // An entry is 284 characters at its longest, so 320 each plus 512 for the text around them
    // holds the full count.
    if (!debug_text_open(&t, static_cast<size_t>(count) * 320 + 512)) {
        debug_server_send_error(id, "oom");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, static_cast<ull>(total),
             static_cast<unsigned>(held));
    long listed = 0;
    // The walk runs from old to new and stops at count, so a small count returns the earliest
    // matches. To see recent frames a client raises frame_lo.
    for (uint64_t seq = total - held; seq < total && listed < count; ++seq) {
        FingerprintEntry e;
        // A sequence number the ring cannot supply is passed over without using up the count.
        if (!frame_fingerprint_get(seq, &e)) continue;
        const int32_t f = static_cast<int32_t>(e.frame);
        // A negative bound is off, and both bounds are inclusive: frame_lo 10 with frame_hi 12
        // lists frames 10, 11 and 12.
        if ((lo >= 0 && f < lo) || (hi >= 0 && f > hi)) continue;
        const uint64_t* w = e.words;
        debug_text_put(&t,
                 "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                 "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                 listed ? "," : "", e.frame, static_cast<ull>(w[FP_WR]), static_cast<ull>(w[FP_PC]),
                 static_cast<ull>(w[FP_WC]), static_cast<ull>(w[FP_WS]), static_cast<ull>(w[FP_MMIO]),
                 static_cast<ull>(w[FP_MC]), static_cast<ull>(w[FP_SP]), static_cast<ull>(w[FP_SC]),
                 static_cast<ull>(w[FP_QC]), static_cast<ull>(e.cycle));
        ++listed;
    }
    debug_text_put(&t, "]}\n");
    debug_text_send(&t);
}

void handle_record_frame(int32_t id, const char* line) {
    long frame = json_get_num_or(line, "frame", -1);
    // A missing frame and any negative one become the same -1 before they reach the recorder.
    if (frame < 0) frame = -1;
    debug_server_set_record_frame(frame);
    // The armed frame is read back from the recorder rather than echoed, so the reply shows the
    // target now in force.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          static_cast<long long>(debug_server_record_frame_target()), static_cast<ull>(lv.frame_count));
}

void handle_record_frame_dump(int32_t id, const char* line) {
    long offset = json_get_num_or(line, "offset", 0);
    // The offset is cast to an unsigned index below, where -1 would become 4294967295 and the
    // listing would come out empty.
    if (offset < 0) offset = 0;
    const long count = json_get_count(line, "count", 1500, 4000);
    const long kind = json_get_num_or(line, "kind", -1);
    const RamReadRecord* rec = nullptr;
    uint32_t overflow = 0;
    uint32_t total = debug_server_ram_reads(&rec, &overflow);
    DebugText t;
    if (!debug_text_open(&t, static_cast<size_t>(count) * 160 + 512)) {
        debug_server_send_error(id, "oom");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
             static_cast<long long>(debug_server_record_frame_target()), total, overflow, static_cast<int>(offset));
    long listed = 0;
    // The offset is a raw record index, counted before the kind filter, so the next page starts at
    // the last printed "i" plus 1. Pointer and total are fetched again after each step, so the
    // loop works on the recorder's current buffer; the "total" in the header stays the one read at
    // the start.
    for (uint32_t i = static_cast<uint32_t>(offset); i < total && listed < count;
         ++i, total = debug_server_ram_reads(&rec, &overflow)) {
        const RamReadRecord& r = rec[i];
        // Kinds 0 to 4 follow the name table above; a negative value lists them all.
        if (kind >= 0 && r.kind != kind) continue;
        debug_text_put(&t,
                 "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"cyc\":%llu}",
                 listed ? "," : "", i, record_kind_name(r.kind), r.address, r.value, r.pc, r.ra,
                 static_cast<ull>(r.cycle));
        ++listed;
    }
    debug_text_put(&t, "]}\n");
    debug_text_send(&t);
}

void handle_record_reads_dump(int32_t id, const char* line) {
    long offset = json_get_num_or(line, "offset", 0);
    if (offset < 1) offset = 0;
    const long count = json_get_count(line, "count", 1500, 4000);
    const RamReadRecord* rec = nullptr;
    uint32_t overflow = 0;
    uint32_t total = debug_server_ram_reads(&rec, &overflow);
    DebugText t;
    if (!debug_text_open(&t, static_cast<size_t>(count) * 112 + 512)) {
        debug_server_send_error(id, "oom");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
             static_cast<long long>(debug_server_record_frame_target()), total, static_cast<int>(offset));
    long skipped = 0, listed = 0;
    // The scan starts at record 0 because the offset here counts device reads, not raw records. If
    // those sit at indices 4, 9, 12 and 20, offset 2 lists from 12. The next page is the old
    // offset plus the rows received, while "i" still shows the raw index.
    for (uint32_t i = 0; i < total && listed < count; ++i, total = debug_server_ram_reads(&rec, &overflow)) {
        const RamReadRecord& r = rec[i];
        if (r.kind != RAM_REC_MMIOR) continue;
        // Placed after the kind test, so that other kinds do not use up the offset.
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        debug_text_put(&t, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed ? "," : "", i,
                 r.address, r.value, r.pc);
        ++listed;
    }
    debug_text_put(&t, "]}\n");
    debug_text_send(&t);
}

void handle_get_registers(int32_t id, const char*) {
    const CPUState* cpu = lv.debug_cpu_ptr;
    // Fails outright without a CPU, since a reply full of zeros would look like real register
    // contents.
    if (!cpu) {
        debug_server_send_error(id, "no cpu");
        return;
    }
    DebugText t;
    if (!debug_text_open(&t, 4096)) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, static_cast<ull>(lv.frame_count));
    for (int r = 0; r < 32; ++r) debug_text_put(&t, "%s\"0x%08X\"", r ? "," : "", cpu->gpr[r]);
    // Coprocessor 0 registers 12, 13 and 14 are status, cause and exception return address. The
    // interrupt status and mask come from the bus view, not from the CPU.
    debug_text_put(&t,
             "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
             "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
             cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], bv.i_stat, bv.i_mask, cpu->pc);
    debug_text_send(&t);
}

void handle_read_ram(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (!json_get_addr(line, "addr", &addr)) {
        debug_server_send_error(id, "missing addr");
        return;
    }
    long len = json_get_num_or(line, "len", 1);
    // The length is held between 1 and the size of RAM wherever addr points. The address itself is
    // not clamped, and adding the index wraps at 32 bits.
    if (len < 2) len = 1;
    if (len > static_cast<long>(bv.psx_ram_size)) len = static_cast<long>(bv.psx_ram_size);
    DebugText t;
    // Two hex digits per byte plus 256 for the rest. The loop below stores into the block
    // directly, without a room check, so it depends on this size: 16 bytes reserve 288.
    if (!debug_text_open(&t, static_cast<size_t>(len) * 2 + 256)) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, static_cast<int>(len));
    static const char kHex[] = "0123456789abcdef";
    for (long i = 0; i < len; ++i) {
        const uint32_t b = debug_peek_or_read_byte(addr + static_cast<uint32_t>(i));
        // High digit first: 0xA7 becomes "a7". The table lookup relies on the helper returning a
        // value of at most 255.
        t.buf[t.len++] = kHex[b >> 4];
        t.buf[t.len++] = kHex[b & 15];
    }
    // The direct stores leave no terminator, so it is put back before formatted text is appended.
    t.buf[t.len] = '\0';
    debug_text_put(&t, "\"}");
    debug_text_send(&t);
}

void handle_write_ram(int32_t id, const char* line) {
    uint32_t addr = 0, val = 0;
    if (!json_get_addr(line, "addr", &addr)) {
        debug_server_send_error(id, "missing addr");
        return;
    }
    if (!json_get_addr(line, "val", &val)) {
        debug_server_send_error(id, "missing val");
        return;
    }
    // The low eight bits are stored, so 0x1234 writes 0x34. The value was parsed with the address
    // reader, which gives it the same number forms as addr.
    psx_host_write_byte(addr, val & 0xFFu);
    send_ok(id);
}

void handle_mem_words(int32_t id, const char* line) {
    uint32_t addr = 0;
    if (!json_get_addr(line, "addr", &addr)) {
        debug_server_send_error(id, "missing addr");
        return;
    }
    const long count = json_get_count(line, "count", 16, 256);
    DebugText t;
    if (!debug_text_open(&t, static_cast<size_t>(count) * 32 + 256)) {
        debug_server_send_error(id, "oom");
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    // Addresses advance by 4 from addr exactly as given, with no alignment applied here. The room
    // test ends the list early while leaving space for the closing brackets.
    for (long i = 0; i < count && t.cap - t.len >= 32; ++i)
        debug_text_put(&t, "%s\"0x%08X\"", i ? "," : "", debug_peek_or_read_word(addr + static_cast<uint32_t>(i) * 4));
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// "read_ram" and "dump_ram" are two names for the same handler.
const DebugCommand kCommands[] = {
    {"frame", handle_frame},
    {"frame_fingerprint", handle_frame_fingerprint},
    {"record_frame", handle_record_frame},
    {"record_frame_dump", handle_record_frame_dump},
    {"record_reads_dump", handle_record_reads_dump},
    {"get_registers", handle_get_registers},
    {"read_ram", handle_read_ram},
    {"dump_ram", handle_read_ram},
    {"write_ram", handle_write_ram},
    {"mem_words", handle_mem_words},
};

}  // namespace

// Exposes the table as one family; the count follows the array when rows are added.
const DebugCommandFamily kDebugMemoryCommands = {"frame, registers and guest memory", kCommands,
                                                 sizeof kCommands / sizeof kCommands[0]};
