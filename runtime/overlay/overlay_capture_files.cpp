// Capture store files: the JSON of one evidence snapshot, its atomic commit over the store, the
// history folder of distinct contents beside it and the durable append-only history.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/overlay/overlay_capture.h"

namespace {

char s_capture_path[CAPTURE_PATH_MAX] = "overlay_captures.json";
PsxMutex s_commit_mutex;
PsxMutex s_history_mutex;  // durable history of writers that finish together
bool s_commit_mutex_made = false;
uint64_t s_latest_commit_seq = 0;

int s_history_enabled = 0;
char s_history_persist_dir[600];
char s_history_game_id[64] = "UNKNOWN";
char s_history_addendum[600];
char s_history_session[64];
uint32_t s_history_sequence = 0;
uint64_t s_history_last_sig = 0;
int s_history_written = 0;

constexpr size_t kBlock = 64 * 1024;
constexpr uint32_t kPage = 4096;

void make_commit_mutex(void) {
    if (s_commit_mutex_made) return;
    psx_mutex_init(&s_commit_mutex);
    psx_mutex_init(&s_history_mutex);
    s_commit_mutex_made = true;
}

bool bit(const uint32_t* map, uint32_t offset) { return (map[offset >> 7] >> ((offset >> 2) & 31)) & 1u; }

void write_b64(std::FILE* f, const uint8_t* p, size_t n) {
    static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char out[4];
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        out[0] = kAlpha[v >> 18];
        out[1] = kAlpha[(v >> 12) & 63];
        out[2] = kAlpha[(v >> 6) & 63];
        out[3] = kAlpha[v & 63];
        std::fwrite(out, 1, 4, f);
    }
    if (i < n) {
        const uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? (uint32_t)p[i + 1] << 8 : 0u);
        out[0] = kAlpha[v >> 18];
        out[1] = kAlpha[(v >> 12) & 63];
        out[2] = i + 1 < n ? kAlpha[(v >> 6) & 63] : '=';
        out[3] = '=';
        std::fwrite(out, 1, 4, f);
    }
}

// The words of [start, end) whose bit is set in `map` (and in `also` when given), "0x%08X" of
// the offset OR `base`.
void write_pc_list(std::FILE* f, const uint32_t* map, const uint32_t* also, uint32_t start, uint32_t end,
                   uint32_t base) {
    std::fputc('[', f);
    bool first = true;
    for (uint32_t off = start; off + 4 <= end; off += 4) {
        if (!bit(map, off) || (also && !bit(also, off))) continue;
        std::fprintf(f, first ? "\"0x%08X\"" : ", \"0x%08X\"", off | base);
        first = false;
    }
    std::fputc(']', f);
}

void write_entry(std::FILE* f, int* first_entry, uint32_t start, uint32_t end, uint32_t guard, const uint32_t* dispatch,
                 const uint32_t* segments, const uint32_t* executed, const uint8_t* ram) {
    const uint32_t mask = g_psx_ram_size - 1;
    const uint32_t stop = end + guard;
    if (!*first_entry) std::fputs(",\n", f);
    *first_entry = 0;
    std::fputs("  {\n    \"schema\": \"morvex overlay capture v3\",\n", f);
    std::fprintf(f, "    \"load_addr\": \"0x%08X\",\n", (start & mask & 0x7FF000u) | 0x80000000u);
    std::fprintf(f, "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"", stop - start, guard);
    write_b64(f, ram + start, stop - start);
    std::fputs("\",\n    \"executed_pcs\": ", f);
    write_pc_list(f, executed, nullptr, start, stop, 0x80000000u);
    std::fputs(",\n    \"dispatch_entry_pcs\": ", f);
    write_pc_list(f, dispatch, nullptr, start, stop, 0x80000000u);
    std::fputs(",\n    \"dispatch_entry_segments\": {\"kuseg\": ", f);
    write_pc_list(f, dispatch, segments, start, stop, 0);
    std::fputs(", \"kseg0\": ", f);
    write_pc_list(f, dispatch, segments + CAPTURE_BITMAP_WORDS, start, stop, 0x80000000u);
    std::fputs(", \"kseg1\": ", f);
    write_pc_list(f, dispatch, segments + 2 * CAPTURE_BITMAP_WORDS, start, stop, 0xA0000000u);
    std::fputs("},\n    \"function_entry_pcs\": [],\n    \"seeds\": ", f);
    write_pc_list(f, dispatch, nullptr, start, stop, 0x80000000u);
    std::fputs("\n  }", f);
}

// A candidate run of pages [p0, p1): written when some word of it (guard word included) was
// executed or entered.
void emit_run(std::FILE* f, int* first_entry, uint32_t p0, uint32_t p1, const uint32_t* dispatch,
              const uint32_t* segments, const uint32_t* executed, const uint8_t* ram) {
    const uint64_t start = (uint64_t)p0 * kPage;
    uint64_t end = (uint64_t)p1 * kPage;
    if (start >= g_psx_ram_size) return;
    if (end > g_psx_ram_size) end = g_psx_ram_size;
    const uint32_t guard = end + 4 <= g_psx_ram_size ? 4u : 0u;
    bool evidence = false;
    for (uint32_t off = (uint32_t)start; off < end + guard && !evidence; off += 4)
        evidence = bit(executed, off) || bit(dispatch, off);
    if (evidence) write_entry(f, first_entry, (uint32_t)start, (uint32_t)end, guard, dispatch, segments, executed, ram);
}

bool copy_file_synced(const char* from, const char* to) {
    std::FILE* in = std::fopen(from, "rb");
    if (!in) return false;
    std::FILE* out = std::fopen(to, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    std::vector<char> buf(kBlock);
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
        if (std::fwrite(buf.data(), 1, n, out) != n) ok = false;
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (psx_file_sync(out) != 0) ok = false;
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

// 1 identical, 0 different, -1 unreadable.
int same_bytes(const char* a, const char* b) {
    std::FILE* fa = std::fopen(a, "rb");
    std::FILE* fb = fa ? std::fopen(b, "rb") : nullptr;
    if (!fa || !fb) {
        if (fa) std::fclose(fa);
        return -1;
    }
    std::vector<char> ba(kBlock), bb(kBlock);
    int result = 1;
    for (;;) {
        const size_t na = std::fread(ba.data(), 1, kBlock, fa);
        const size_t nb = std::fread(bb.data(), 1, kBlock, fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
            result = 0;
            break;
        }
        if (na == 0) break;
    }
    if (std::ferror(fa) || std::ferror(fb)) result = -1;
    std::fclose(fa);
    std::fclose(fb);
    return result;
}

bool hash_file(const char* path, uint64_t* hash) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<char> buf(kBlock);
    uint64_t h = CAPTURE_FNV_START;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) h = capture_fnv64(h, buf.data(), n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    *hash = h;
    return ok;
}

// The history file's JSON with white space outside strings removed; false when it cannot be
// read or ends inside a string.
bool compact_json(const char* path, std::string* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool in_string = false, escaped = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (in_string) {
            out->push_back((char)c);
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        } else {
            if (c == '"') in_string = true;
            out->push_back((char)c);
        }
    }
    const bool ok = !std::ferror(f) && !in_string;
    std::fclose(f);
    return ok;
}

std::string escape_path(const char* s) {
    std::string out;
    for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out.push_back('\\');
            out.push_back((char)*p);
        } else if (*p < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04X", *p);
            out += b;
        } else {
            out.push_back((char)*p);
        }
    }
    return out;
}

// Appends one line to the addendum (a line feed first when its last byte is not one).
bool append_addendum(const std::string& line) {
    bool needs_lf = false;
    if (std::FILE* r = std::fopen(s_history_addendum, "rb")) {
        if (std::fseek(r, -1, SEEK_END) == 0) needs_lf = std::fgetc(r) != '\n';
        std::fclose(r);
    }
    std::FILE* f = std::fopen(s_history_addendum, "ab");
    if (!f) return false;
    bool ok = true;
    if (needs_lf && std::fputc('\n', f) == EOF) ok = false;
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) ok = false;
    if (psx_file_sync(f) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

std::string addendum_head(const char* schema, const char* reason, uint64_t hash) {
    char b[512];
    std::snprintf(b, sizeof b,
                  "{\"schema\":\"%s\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,\"reason\":\"%s\","
                  "\"fnv64\":\"%016" PRIX64 "\",",
                  schema, s_history_game_id, s_history_session, s_history_sequence, reason, hash);
    return b;
}

void durable_record(const char* history_file, const char* reason, uint64_t hash) {
    PsxMutexGuard guard(&s_history_mutex);
    if (!s_history_enabled || (s_history_written && s_history_last_sig == hash)) return;
    ++s_history_sequence;
    if (!reason) reason = "snapshot";
    bool record = true;
    std::string line;
    if (s_history_persist_dir[0]) {
        char copy[1024], tmp[1100];
        std::snprintf(copy, sizeof copy, "%s/%s_%s_%04u_%016" PRIX64 ".json", s_history_persist_dir, s_history_game_id,
                      s_history_session, s_history_sequence, hash);
        std::snprintf(tmp, sizeof tmp, "%s.tmp-p%d", copy, psx_process_id());
        if (copy_file_synced(history_file, tmp) && psx_file_rename_durable(tmp, copy) == 0) {
            line = addendum_head("morvex overlay capture addendum v2", reason, hash) + "\"snapshot\":\"" +
                   escape_path(copy) + "\"}\n";
        } else {
            std::remove(tmp);
            std::fprintf(stderr, "morvex: failed to persist overlay capture snapshot %s\n", copy);
            record = false;
        }
    }
    if (line.empty()) {
        std::string compact;
        if (compact_json(history_file, &compact))
            line =
                addendum_head("morvex overlay capture addendum v1", reason, hash) + "\"captures\":" + compact + "}\n";
    }
    if (line.empty() || !append_addendum(line)) {
        std::fprintf(stderr, "morvex: failed to append overlay capture history %s\n", s_history_addendum);
        return;
    }
    if (record) {
        s_history_last_sig = hash;
        s_history_written = 1;
    }
}

}  // namespace

uint64_t capture_fnv64(uint64_t hash, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

int overlay_capture_set_path(const char* path) {
    if (!path || !*path) path = "overlay_captures.json";
    const size_t n = std::strlen(path);
    if (n >= CAPTURE_PATH_MAX) {
        std::fprintf(stderr, "morvex: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    std::memcpy(s_capture_path, path, n + 1);
    make_commit_mutex();
    preserve_writer_start();
    return 1;
}

int overlay_capture_init(const char* dir) {
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s/overlay_captures.json", dir && *dir ? dir : ".");
    make_commit_mutex();
    return preserve_writer_start();
}

int overlay_capture_set_out_dir(const char* dir) { return overlay_capture_init(dir); }

const char* overlay_capture_path(void) { return s_capture_path; }

void overlay_capture_configure_history(int on, const char* persist_dir, const char* game_id) {
    make_commit_mutex();
    PsxMutexGuard guard(&s_history_mutex);
    s_history_enabled = on ? 1 : 0;
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = 0;
    if (game_id && *game_id) {
        size_t i = 0;
        for (; game_id[i] && i < sizeof s_history_game_id - 1; ++i) {
            const char c = game_id[i];
            const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
            s_history_game_id[i] = safe ? c : '_';
        }
        s_history_game_id[i] = '\0';
    } else {
        std::strcpy(s_history_game_id, "UNKNOWN");
    }
    s_history_persist_dir[0] = '\0';
    if (persist_dir && *persist_dir)
        std::snprintf(s_history_persist_dir, sizeof s_history_persist_dir, "%s", persist_dir);
    const char* slash = std::strrchr(s_capture_path, '/');
    const char* back = std::strrchr(s_capture_path, '\\');
    if (back && (!slash || back > slash)) slash = back;
    if (slash) {
        size_t n = (size_t)(slash - s_capture_path);
        if (n > 511) n = 511;
        std::snprintf(s_history_addendum, sizeof s_history_addendum, "%.*s/overlay_captures.addendum.jsonl", (int)n,
                      s_capture_path);
    } else {
        std::snprintf(s_history_addendum, sizeof s_history_addendum, "./overlay_captures.addendum.jsonl");
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    const std::tm* utc = std::gmtime(&now);  // set-up runs once, before the writers
    if (!utc || !std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", utc)) std::strcpy(stamp, "19700101T000000Z");
    std::snprintf(s_history_session, sizeof s_history_session, "%s-p%d", stamp, psx_process_id());
    if (on)
        std::printf("morvex: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum,
                    s_history_persist_dir[0] ? "; immutable dir=" : "", s_history_persist_dir);
}

int write_json_window(std::FILE* f, uint32_t first_page, uint32_t end_page, int* first_entry, const uint32_t* page_mask,
                      uint32_t mask_words, const uint32_t* dispatch, const uint32_t* segments, const uint32_t* executed,
                      const uint8_t* ram) {
    if (end_page > mask_words * 32) end_page = mask_words * 32;
    uint32_t run = UINT32_MAX;
    for (uint32_t p = first_page; p < end_page; ++p) {
        const bool marked = (page_mask[p >> 5] >> (p & 31)) & 1u;
        if (marked && run == UINT32_MAX) run = p;
        if (!marked && run != UINT32_MAX) {
            emit_run(f, first_entry, run, p, dispatch, segments, executed, ram);
            run = UINT32_MAX;
        }
    }
    if (run != UINT32_MAX) emit_run(f, first_entry, run, end_page, dispatch, segments, executed, ram);
    return std::ferror(f) ? -1 : 0;
}

uint64_t write_and_commit_snapshot(uint32_t mask_words, const uint32_t* page_mask, const uint32_t* dispatch,
                                   const uint32_t* segments, const uint32_t* executed, const uint8_t* ram,
                                   const char* reason, uint64_t sequence) {
    make_commit_mutex();
    char tmp[CAPTURE_PATH_MAX + 64];
    std::snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", s_capture_path, (unsigned long)psx_process_id(),
                  (unsigned long long)sequence);
    std::FILE* f = std::fopen(tmp, "wb");
    if (!f) return 0;
    // No entry spans the first 64 KiB or the start of the overlay region.
    const uint32_t pages = mask_words * 32;
    uint32_t floor_page = g_overlay_region_floor / kPage;
    if (floor_page < 16) floor_page = 16;
    if (floor_page > pages) floor_page = pages;
    int first = 1;
    std::fputs("[\n", f);
    write_json_window(f, 0, 16, &first, page_mask, mask_words, dispatch, segments, executed, ram);
    write_json_window(f, 16, floor_page, &first, page_mask, mask_words, dispatch, segments, executed, ram);
    write_json_window(f, floor_page, pages, &first, page_mask, mask_words, dispatch, segments, executed, ram);
    std::fputs("\n]\n", f);
    bool ok = !std::ferror(f) && psx_file_sync(f) == 0;
    if (std::fclose(f) != 0) ok = false;
    uint64_t hash = 0;
    if (!ok || !hash_file(tmp, &hash) || hash == 0) {
        std::remove(tmp);
        return 0;
    }

    char hist[CAPTURE_PATH_MAX + 64];
    bool history_ok = true;
    bool committed = false;
    {
        PsxMutexGuard guard(&s_commit_mutex);
        char dir[CAPTURE_PATH_MAX + 4];
        std::snprintf(dir, sizeof dir, "%s.d", s_capture_path);
        std::string err;
        psx_make_dirs_private(dir, &err);
        std::snprintf(hist, sizeof hist, "%s/%016" PRIX64 ".json", dir, hash);
        for (uint32_t suffix = 1; psx_path_exists(hist) && same_bytes(hist, tmp) != 1; ++suffix)
            std::snprintf(hist, sizeof hist, "%s/%016" PRIX64 "-%u.json", dir, hash, suffix);
        if (!psx_path_exists(hist)) {
            char htmp[CAPTURE_PATH_MAX + 128];
            std::snprintf(htmp, sizeof htmp, "%s.%lu.%llu.tmp", hist, (unsigned long)psx_process_id(),
                          (unsigned long long)sequence);
            if (!copy_file_synced(tmp, htmp) || psx_file_rename_durable(htmp, hist) != 0) {
                std::remove(htmp);
                std::fprintf(stderr, "morvex: ERROR: additive capture history write failed: %s\n", hist);
                history_ok = false;
            }
        }
        if (sequence < s_latest_commit_seq) {
            std::remove(tmp);
            committed = true;  // a newer snapshot already holds the store
        } else if (psx_file_rename_durable(tmp, s_capture_path) == 0) {
            s_latest_commit_seq = sequence;
            committed = true;
        } else {
            std::remove(tmp);
            std::fprintf(stderr, "morvex: ERROR: latest capture write failed: %s\n", s_capture_path);
        }
    }
    // A store that was not committed is reported as a failure so its writer tries again.
    if (!history_ok || !committed) return 0;
    durable_record(hist, reason, hash);
    return hash;
}

void overlay_capture_files_reset(void) {
    make_commit_mutex();
    std::strcpy(s_capture_path, "overlay_captures.json");
    s_latest_commit_seq = 0;
    s_history_enabled = 0;
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = 0;
    s_history_persist_dir[0] = '\0';
}
