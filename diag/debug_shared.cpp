/*
 * Turns request arguments and machine state into reply text for the command handlers. Short
 * answers go straight out through debug_server_send_fmt, while a ring dump grows in a DebugText
 * that debug_ring_reply_open starts and its caller finishes. No state is kept between calls:
 * results land in storage the caller passes in. A helper that answers false has already sent the
 * error line, so its caller must return without replying again.
 */
#include "diag/debug_shared.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_files.h"
#include "diag/debug_request.h"
#include "diag/debug_server.h"
#include "runtime/bus/memory.h"
#include "runtime/devices/sio_diag.h"
#include "runtime/gpu/gpu_backend.h"

// Leaves *pos on the terminator, so the next append overwrites it. The entry test reserves three
// bytes for the brackets and the terminator. A word takes at most 13 characters with its comma, so
// stopping at size - 16 keeps room for the close. With size 32 and *pos 0, two words bring p to
// 26, the third is left out, and *pos ends at 27.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, uint32_t count) {
    if (!buf || size < 3 || *pos + 3 > size) return;
    size_t p = *pos;
    buf[p++] = '[';
    for (uint32_t i = 0; i < count; ++i) {
        if (p + 16 >= size) break;
        p += static_cast<size_t>(std::snprintf(buf + p, size - p, "%s\"0x%08X\"", i ? "," : "", words[i]));
    }
    buf[p++] = ']';
    buf[p] = '\0';
    *pos = p;
}

void emit_card_txn_json(const SioCardTxnRecord* t, bool live) {
    static const char* const kEnds[] = {"open",      "success",       "abort_reselect", "abort_reset",
                                        "abort_slot", "abort_bad_cmd", "abort_other"};
    debug_server_send_fmt(
        "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        t->seq, t->slot, t->command, t->sector, t->byte_count, t->acks, t->first_byte, t->last_byte, t->opened_by,
        t->closed_by, t->end_kind < 7 ? kEnds[t->end_kind] : "unknown", t->final_state, live ? "true" : "false");
    // The "bytes" field above keeps the full count; just the two arrays stop at 256 entries, so a
    // longer transaction reports more bytes than it lists.
    const uint32_t n = t->byte_count < 256 ? t->byte_count : 256;
    for (uint32_t i = 0; i < n; ++i) debug_server_send_fmt("%s\"0x%02X\"", i ? "," : "", t->sent[i]);
    debug_server_send_fmt("],\"rx\":[");
    for (uint32_t i = 0; i < n; ++i) debug_server_send_fmt("%s\"0x%02X\"", i ? "," : "", t->replies[i]);
    debug_server_send_fmt("]}");
}

namespace {

uint32_t hex_arg(const char* line, const char* key, uint32_t fallback) {
    uint32_t v = fallback;
    return json_get_addr(line, key, &v) ? v : fallback;
}

uint64_t u64_arg(const char* line, const char* key) {
    char text[32];
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. Text without digits
    // gives 0, the same as an absent key.
    return json_get_str(line, key, text, sizeof text) ? std::strtoull(text, nullptr, 0) : 0;
}

}  // namespace

void fn_dump_parse(const char* line, FnDumpArgs* out) {
    out->seq_lo = u64_arg(line, "seq_lo");
    out->seq_hi = u64_arg(line, "seq_hi");
    out->addr_lo = hex_arg(line, "addr_lo", 0);
    out->addr_hi = hex_arg(line, "addr_hi", 0xFFFFFFFFu);
    const long count = json_get_num_or(line, "count", 256);
    // Clamped while still signed: a count of -5 becomes 1, where casting first would turn it into
    // a huge number and then 2048.
    out->count = static_cast<uint32_t>(count < 1 ? 1 : count > 2048 ? 2048 : count);
}

size_t debug_json_escape(const char* text, char* out, size_t size) {
    if (!out || size == 0) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    size_t n = 0;
    // Bytes are read unsigned so that those from 0x80 up, as in UTF-8 text, fail the
    // control-character test and pass through unchanged.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char piece[6];
        size_t len = 0;
        if (*p == '"' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(*p);
            len = 2;
        } else if (*p < 0x20) {
            const char u[6] = {'\\', 'u', '0', '0', kHex[*p >> 4], kHex[*p & 15]};
            std::memcpy(piece, u, sizeof u);
            len = 6;
        } else {
            piece[0] = static_cast<char>(*p);
            len = 1;
        }
        // Using >= keeps one byte for the terminator. With size 4, the text ab" stops after ab,
        // because the two-character escape would fill the buffer.
        if (n + len >= size) break;
        std::memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
    return n;
}

int debug_backend_kind(void) {
    const GpuBackend* b = gr_active_backend();
    const char* name = b ? b->name : nullptr;
    if (name && std::strcmp(name, "opengl") == 0) return 1;
    if (name && std::strcmp(name, "vulkan") == 0) return 2;
    return 0;
}

const char* debug_backend_name(int kind) { return kind == 1 ? "opengl" : kind == 2 ? "vulkan" : "software"; }

bool debug_text_open_or_fail(int32_t id, DebugText* t, size_t cap, const char* error) {
    if (debug_text_open(t, cap)) return true;
    debug_server_send_error(id, error);
    return false;
}

// With 100 records written and 64 slots, *oldest is 36; with 10 written it is 0. On success the
// entries array and the outer object are still open, and the caller must close both before sending
// the text.
bool debug_ring_reply_open(int32_t id, DebugText* t, size_t cap, uint64_t total, uint64_t slots, uint64_t* oldest) {
    *oldest = total > slots ? total - slots : 0;
    if (!debug_text_open_or_fail(id, t, cap, "oom")) return false;
    debug_text_put(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                   (unsigned long long)total, (unsigned long long)*oldest);
    return true;
}

uint32_t debug_peek_or_read_byte(uint32_t address) {
    uint32_t w;
    // The peek takes the aligned word, then the low address bits pick the byte in little-endian
    // order: offset 2 of 0x11223344 shifts by 16 and gives 0x22.
    if (psx_peek_word(address & ~3u, &w)) return w >> ((address & 3u) * 8) & 0xFFu;
    return psx_read_byte(address);
}

uint32_t debug_peek_or_read_word(uint32_t address) {
    uint32_t w;
    if (psx_peek_word(address, &w)) return w;
    return psx_read_word(address);
}

void send_client_file(int32_t id, const char* line, const char* fallback, size_t max_len,
                      int64_t (*write)(const char* path), const char* failure) {
    char name[512];
    // One more than max_len for the terminator, capped at the local buffer. The fallback name is
    // bounded by the buffer alone.
    const size_t size = max_len + 1 < sizeof name ? max_len + 1 : sizeof name;
    if (!json_get_str(line, "path", name, size)) std::snprintf(name, sizeof name, "%s", fallback);
    char path[1024];
    if (!debug_files_path(name, json_get_num_or(line, "overwrite", 0) != 0, path, sizeof path)) {
        debug_server_send_error(id, "bad path");
        return;
    }
    const int64_t entries = write(path);
    if (entries < 0) {
        debug_server_send_error(id, failure);
        return;
    }
    // The reply shows the name as requested, not the resolved path. Should escaping outgrow this
    // buffer, the cut falls between escapes, so the JSON string stays well formed.
    char shown[1100];
    debug_json_escape(name, shown, sizeof shown);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, shown,
                          static_cast<int>(entries));
}
