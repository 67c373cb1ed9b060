// GPU command history and GTE commands: per-opcode counts, the GP0 ring (not kept: empty), the
// transfer histories to and from video memory, the shaded-quad capture, the GTE registers and
// the GTE's own rings (not kept either: empty).
#include <cstdlib>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/json_out.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gte/gte.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/links_view.h"

namespace {
// Answers debug commands about the GPU and the GTE. A handler reads its keys from the request line
// where it has any, fetches data through the gpu_ and gte_ getters, and replies with JSON that
// repeats the request id. Short replies are built in a stack buffer, while longer ones use a heap
// FixedReply, opened by fixed_open and both sent and freed by fixed_send. The four GTE dumps share
// gte_open, gte_write and gte_send, which must run in that order. The table at the end ties
// command names to handlers.
const LinksView& lv = links_view();
}  // namespace

namespace {

using ull = unsigned long long;

// A reply of fixed size: list entries go in while the text is below `limit`, so the closing
// part still fits.
struct FixedReply {
    // Owned by the reply from fixed_open until fixed_send frees it; `out` writes into this same
    // memory.
    char* buf;
    JsonOut out;
};

bool fixed_open(FixedReply* r, uint32_t cap) {
    r->buf = static_cast<char*>(std::malloc(cap));
    // A failed allocation gives the writer a capacity of 0, so the pair stays consistent. The
    // caller then sees false and has nothing to free here.
    r->out = json_out(r->buf, r->buf ? cap : 0);
    return r->buf != nullptr;
}

// Ends the reply's life: the text is sent by its length and the buffer is freed, so `r` must be
// opened again before any further use.
void fixed_send(FixedReply* r) {
    debug_server_send_text(r->buf, r->out.len);
    std::free(r->buf);
}

void handle_gpu_opcodes(int32_t id, const char*) {
    char buf[4096];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    // The longest entry, such as ,"0xFF":4294967295, takes 18 bytes, so a margin of 24 leaves room
    // for it, the closing braces and the terminator. With large counts for nearly all 256 opcodes
    // the list stops early instead of overrunning the buffer.
    for (uint32_t op = 0; op < 256 && o.len + 24 < sizeof buf; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        // Opcodes with a zero count are left out, so a client must read a missing key as 0. This
        // is also why the comma depends on `first` and not on `op`.
        if (!n) continue;
        o.add("%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    o.add("}}");
    debug_server_send_text(buf, o.len);
}

void handle_gpu_ring_stats(int32_t id, const char*) {
    uint32_t oldest = 0, newest = 0;
    // Both ends start at 0, so the reply holds defined numbers even if the call leaves them alone.
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}",
        id, static_cast<ull>(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest, newest);
}

void handle_gpu_frame_dump(int32_t id, const char* line) {
    long frame = -1;
    // Starting from -1 lets one test refuse both an absent key and a negative number; frame 0 is
    // valid.
    if (!json_get_num(line, "frame", &frame) || frame < 0) {
        debug_server_send_error(id, "missing frame");
        return;
    }
    const long count = json_get_count(line, "count", 8192, 65536);
    // The ring is not kept, so no entry ever comes back; the words are only its landing room.
    uint32_t* words = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(count), sizeof(uint32_t)));
    FixedReply r{};
    const uint32_t n = words ? gpu_gp0_ring_dump_frame(static_cast<uint32_t>(frame), words, static_cast<uint32_t>(count)) : 0;
    // The reply is sized from the number of words returned: with n = 0 it is 256 bytes, enough for
    // the header and the empty list. If either allocation fails, freeing `words` is enough, since
    // free accepts null and a failed fixed_open holds nothing.
    if (!words || !fixed_open(&r, n * 400u + 256u)) {
        std::free(words);
        debug_server_send_error(id, "alloc failed");
        return;
    }
    r.out.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
              static_cast<uint32_t>(frame), static_cast<int>(n), gpu_gp0_ring_max_words());
    r.out.add("]}");
    std::free(words);
    fixed_send(&r);
}

void handle_a0_history(int32_t id, const char*) {
    FixedReply r{};
    if (!fixed_open(&r, 65536)) {
        debug_server_send_error(id, "OOM");
        return;
    }
    // This is the count the GPU side reports, not the number of entries listed: the loop can end
    // sooner when the text nears its limit or a lookup fails.
    const int32_t count = gpu_get_a0_count();
    r.out.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    // Stopping at 65036 keeps 500 bytes of the 65536 free. One entry with its ten stack words
    // takes at most about 425 bytes, so the last one and the closing brackets still fit.
    for (int32_t i = 0; i < count && r.out.len < 65036; ++i) {
        // Declared inside the loop so that each entry starts from zeros. Values that the two later
        // getters do not fill then show as 0 and not as those of the previous entry.
        uint32_t x = 0, y = 0, w = 0, h = 0, w0 = 0, w1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0,
                 a0 = 0, a1 = 0, frame = 0, stk[10] = {};
        // A failed lookup ends the list instead of skipping an entry, so `i` can also decide the
        // comma: only entry 0 goes without one.
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &w0, &w1, &words)) break;
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        r.out.add("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
                  "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
                  i ? "," : "", i, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h), w0,
                  w1, static_cast<int>(words), func, sp, ra, s1, s2, a0, a1, frame);
        for (int k = 0; k < 10; ++k) r.out.add("%s\"0x%08X\"", k ? "," : "", stk[k]);
        r.out.add("]}");
    }
    r.out.add("]}");
    fixed_send(&r);
}

void handle_c0_history(int32_t id, const char*) {
    FixedReply r{};
    if (!fixed_open(&r, 65536)) {
        debug_server_send_error(id, "OOM");
        return;
    }
    // `count` bounds the entries that can be listed, while `total` comes from a separate counter
    // and is only reported.
    const uint32_t count = gpu_get_c0_count();
    r.out.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, static_cast<int>(count),
              static_cast<ull>(gpu_get_c0_total()));
    // These entries have no stack words and stay below about 220 bytes, so the 300 bytes kept free
    // here are enough.
    for (uint32_t i = 0; i < count && r.out.len < 65236; ++i) {
        uint32_t x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, w0 = 0, w1 = 0, words = 0;
        const int32_t at = static_cast<int32_t>(i);
        if (!gpu_get_c0_history(at, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &words)) break;
        r.out.add("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
                  "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
                  i ? "," : "", at, gpu_get_c0_frame(at), static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                  static_cast<int>(h), func, sp, s1, w0, w1, static_cast<int>(words));
    }
    r.out.add("]}");
    fixed_send(&r);
}

// Only arms the capture and confirms; the quads themselves are fetched with get_quads, so a client
// needs both commands.
void handle_capture_quads(int32_t id, const char*) {
    gpu_arm_shaded_quad_capture();
    send_ok(id);
}

void handle_get_quads(int32_t id, const char*) {
    const SqCapRecord* rec = nullptr;
    const uint32_t n = gpu_get_shaded_quad_capture(&rec);
    char buf[8192];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, static_cast<int>(n));
    // The pointer is tested as well as the count, so a null record list yields an empty array. The
    // 256 bytes kept free cover one quad of eight coordinates and four colours plus the closing
    // part.
    for (uint32_t i = 0; i < n && rec && o.len < 7936; ++i) {
        const SqCapRecord& q = rec[i];
        // Vertices are written as x, y pairs in index order. Masking keeps the low 24 bits of a
        // colour, so it prints as exactly six digits: 0x12FF8000 becomes 0xFF8000.
        o.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
              q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.c[0] & 0xFFFFFFu, q.c[1] & 0xFFFFFFu,
              q.c[2] & 0xFFFFFFu, q.c[3] & 0xFFFFFFu);
    }
    o.add("]}");
    debug_server_send_text(buf, o.len);
}

void handle_gte_state(int32_t id, const char*) {
    const CPUState* cpu = lv.debug_cpu_ptr;
    // The CPU state is reached through a pointer in the links view, which must be tested before
    // the registers are read.
    if (!cpu) {
        debug_server_send_error(id, "no cpu");
        return;
    }
    // Fixed size without a check in the loops: 64 registers at up to 13 bytes each make 832 bytes,
    // and the text around them is far shorter than the rest.
    char buf[1536];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, static_cast<ull>(gte_get_exec_count()));
    for (int r = 0; r < 32; ++r) o.add("%s\"0x%08X\"", r ? "," : "", cpu->gte_ctrl[r]);
    o.add("],\"gte_data\":[");
    for (int r = 0; r < 32; ++r) o.add("%s\"0x%08X\"", r ? "," : "", cpu->gte_data[r]);
    o.add("]}");
    debug_server_send_text(buf, o.len);
}

// The GTE rings: entries written by their writer into one buffer, the reply around them in
// another, both sized per entry as the rings' records are.
typedef int (*GteRingWriter)(char* out, uint32_t capacity);

struct GteRingBuffers {
    char* entries;
    FixedReply reply;
};

bool gte_open(int32_t id, long count, uint32_t per_entry, uint32_t reply_extra, GteRingBuffers* b) {
    // The largest request from the callers here is 4096 entries of 720 bytes, 2949120 in all, well
    // within 32 bits. Keep that in mind when raising a count limit or an entry size.
    const uint32_t base = static_cast<uint32_t>(count) * per_entry;
    b->entries = static_cast<char*>(std::malloc(base + 256u));
    // The reply must hold all of the entries text plus its wrapper. The smallest `reply_extra`
    // used is 384, which leaves 128 bytes beyond the 256 spare ones of the entries buffer.
    if (b->entries && fixed_open(&b->reply, base + reply_extra)) {
        // Makes the buffer an empty string, so the later %s is valid even when the writer puts
        // nothing in it.
        b->entries[0] = '\0';
        return true;
    }
    // Reached when either allocation failed; freeing null does nothing, so one path serves both.
    // The error reply is already sent here, so callers just return.
    std::free(b->entries);
    debug_server_send_error(id, "oom");
    return false;
}

int gte_write(GteRingWriter writer, GteRingBuffers* b, long count, uint32_t per_entry) {
    // The capacity repeats the size allocated in gte_open, so `count` and `per_entry` must be the
    // same in both calls; a larger value here would let the writer run past the buffer.
    const int n = writer(b->entries, static_cast<uint32_t>(count) * per_entry + 256u);
    // A negative result from the writer is reported as 0 entries emitted.
    return n < 0 ? 0 : n;
}

void gte_send(GteRingBuffers* b) {
    // Entries may be freed only now, after the caller has formatted them into the reply.
    std::free(b->entries);
    fixed_send(&b->reply);
}

// The selection keys the ring writers would take; the rings are not kept, so only the offset
// shows in a reply.
long gte_offset(const char* line) {
    const long offset = json_get_num_or(line, "offset", 0);
    return offset < 0 ? 0 : offset;
}

void handle_gte_ring_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 64, 4096);
    GteRingBuffers b{};
    if (!gte_open(id, count, 720, 512, &b)) return;
    const int n = gte_write(gte_rtp_ring_dump_json, &b, count, 720);
    b.reply.out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                    static_cast<ull>(gte_rtp_ring_total()), n, b.entries);
    gte_send(&b);
}

void handle_gte_intpl_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 64, 512);
    const long offset = gte_offset(line);
    GteRingBuffers b{};
    if (!gte_open(id, count, 420, 512, &b)) return;
    const int n = gte_write(gte_intpl_ring_dump_json, &b, count, 420);
    // The offset is echoed to the client but not handed to the writer, whose signature takes just
    // a buffer and its capacity.
    b.reply.out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                    static_cast<ull>(gte_intpl_ring_total()), n, static_cast<int>(offset), b.entries);
    gte_send(&b);
}

void handle_gte_frame_stats(int32_t id, const char* line) {
    const long frames = json_get_count(line, "frames", 120, 512);
    GteRingBuffers b{};
    if (!gte_open(id, frames, 96, 384, &b)) return;
    const int n = gte_write(gte_fstat_dump_json, &b, frames, 96);
    b.reply.out.add("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, n, b.entries);
    gte_send(&b);
}

void handle_gte_latch_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 64, 256);
    GteRingBuffers b{};
    if (!gte_open(id, count, 720, 384, &b)) return;
    const int n = gte_write(gte_latch_dump_json, &b, count, 720);
    b.reply.out.add("{\"id\":%d,\"ok\":true,\"latch_total\":%llu,\"emitted\":%d,\"entries\":[%s]}", id,
                    static_cast<ull>(gte_latch_total()), n, b.entries);
    gte_send(&b);
}

// Command names are what clients send, so renaming one changes the protocol. The unnamed namespace
// lets the other command files have their own kCommands.
const DebugCommand kCommands[] = {
    {"gpu_opcodes", handle_gpu_opcodes},
    {"gpu_ring_stats", handle_gpu_ring_stats},
    {"gpu_frame_dump", handle_gpu_frame_dump},
    {"a0_history", handle_a0_history},
    {"c0_history", handle_c0_history},
    {"capture_quads", handle_capture_quads},
    {"get_quads", handle_get_quads},
    {"gte_state", handle_gte_state},
    {"gte_ring_dump", handle_gte_ring_dump},
    {"gte_intpl_dump", handle_gte_intpl_dump},
    {"gte_frame_stats", handle_gte_frame_stats},
    {"gte_latch_dump", handle_gte_latch_dump},
};

}  // namespace

// The row count is computed from the array, so adding a command needs only a new table row.
const DebugCommandFamily kDebugGpuHistoryCommands = {"GPU command history and GTE", kCommands,
                                                      sizeof kCommands / sizeof kCommands[0]};
