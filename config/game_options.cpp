/*
 * Keeps a single table of option fields in g_opts and moves their values between a text file and
 * guest RAM. game_options_configure has to come first: it clears the table, fills it and reads the
 * file at once. Until then the count is 0, so stores pass through unchanged and saving does
 * nothing. The have_file flag links the paths: it lets psx_game_option_store substitute loaded
 * values and lets game_options_save_now write a set of zeros. Saving reads guest memory afresh and
 * does not write back what was loaded.
 */
#include "config/game_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_replace.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"

namespace {

// Parallel arrays: index i means the same option in each. The struct is cleared with memset, so
// its members must stay plain data.
struct ArmedOptions {
    int count;
    char path[GAME_OPTIONS_PATH_MAX + 1];
    uint32_t addr[GAME_OPTIONS_MAX];
    uint8_t size[GAME_OPTIONS_MAX];
    char name[GAME_OPTIONS_MAX][32];
    int32_t vmin[GAME_OPTIONS_MAX];
    int32_t vmax[GAME_OPTIONS_MAX];
    uint32_t loaded[GAME_OPTIONS_MAX];
    uint8_t loaded_valid[GAME_OPTIONS_MAX];
    // Set when at least one value was accepted; a file that opens but matches nothing leaves it 0.
    uint8_t have_file;
    uint8_t dbg_fopen;
    int dbg_matched;
    int dbg_rejected;
    uint8_t dbg_ver_bad;
};

ArmedOptions g_opts;

// Joins the bytes lowest address first: bytes 0x34, 0x12 of a 2-byte field give 0x1234.
uint32_t current_value(int i) {
    uint32_t v = 0;
    for (uint32_t b = 0; b < g_opts.size[i]; ++b) v |= (psx_read_byte(g_opts.addr[i] + b) & 0xFF) << (8 * b);
    return v;
}

void read_options_file() {
    FILE* f = std::fopen(g_opts.path, "r");
    if (!f) return;
    g_opts.dbg_fopen = 1;
    char line[256];
    int matched = 0;
    while (std::fgets(line, sizeof(line), f)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // Base 0 lets the file use decimal or 0x hex; a text that is not a number gives 0, which
        // then has to pass the range check.
        long v = std::strtol(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            if (v > 1) {
                // A newer format: nothing of this file may be used, also lines read before.
                g_opts.dbg_ver_bad = 1;
                // Leaving here skips the assignment of have_file below, so it stays 0 and values
                // already put in loaded are never offered to the guest.
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < g_opts.count; ++i) {
            // The name must match exactly, so a space before '=' makes it a different name.
            if (std::strcmp(line, g_opts.name[i]) != 0) continue;
            if (v >= g_opts.vmin[i] && v <= g_opts.vmax[i]) {
                g_opts.loaded[i] = (uint32_t)v;
                g_opts.loaded_valid[i] = 1;
                // Counts accepted lines, not options: a name given twice counts twice and the
                // later accepted value stands.
                ++matched;
            } else {
                ++g_opts.dbg_rejected;
            }
            break;
        }
    }
    std::fclose(f);
    g_opts.dbg_matched = matched;
    g_opts.have_file = matched > 0;
}

// Appends `s` as a JSON string body: quotes, backslashes and control bytes escaped.
void json_escape(std::string& out, const char* s) {
    for (; *s; ++s) {
        // The unsigned copy keeps bytes from 0x80 up out of the control range where char is
        // signed, so UTF-8 text passes unchanged.
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
}

}  // namespace

int game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                           const int32_t* vmin, const int32_t* vmax, int count) {
    // Cleared before the arguments are checked, so a refused call also disarms what an earlier
    // call had armed.
    std::memset(&g_opts, 0, sizeof(g_opts));
    if (!path || count <= 0 || !addrs || !sizes) return 0;
    if (std::strlen(path) > GAME_OPTIONS_PATH_MAX) return 0;
    std::snprintf(g_opts.path, sizeof(g_opts.path), "%s", path);
    int n = count < GAME_OPTIONS_MAX ? count : GAME_OPTIONS_MAX;
    for (int i = 0; i < n; ++i) {
        g_opts.addr[i] = addrs[i];
        g_opts.size[i] = sizes[i] == 2 ? 2 : 1;
        // Names are cut to 31 bytes. The cut name is also the one saved, so a written file matches
        // again on the next run.
        std::snprintf(g_opts.name[i], sizeof(g_opts.name[i]), "%s", (names && names[i]) ? names[i] : "f");
        g_opts.vmin[i] = vmin ? vmin[i] : INT32_MIN;
        g_opts.vmax[i] = vmax ? vmax[i] : INT32_MAX;
    }
    g_opts.count = n;
    read_options_file();
    return n;
}

uint32_t psx_game_option_store(uint32_t address, uint32_t value) {
    if (!g_opts.have_file) return value;
    for (int i = 0; i < g_opts.count; ++i) {
        // Compares physical addresses: 0x80012340 and 0xA0012340 differ only in bits that the mask
        // drops, so they are the same field.
        if (((g_opts.addr[i] ^ address) & 0x1FFFFFFFu) != 0) continue;
        return g_opts.loaded_valid[i] ? g_opts.loaded[i] : value;
    }
    return value;
}

void game_options_save_now(void) {
    if (g_opts.count <= 0) return;
    // Before the guest has run, RAM holds nothing of the game: saving would put zeros over
    // the player's values.
    if (psx_cycle_count == 0) return;
    uint32_t values[GAME_OPTIONS_MAX];
    bool any = false;
    for (int i = 0; i < g_opts.count; ++i) {
        values[i] = current_value(i);
        any |= values[i] != 0;
    }
    // All zeros with no values loaded looks like a game that never set its options; once values
    // were loaded, zeros count as real choices and are written.
    if (!any && !g_opts.have_file) return;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=1\n";
    char line[64];
    for (int i = 0; i < g_opts.count; ++i) {
        text += g_opts.name[i];
        std::snprintf(line, sizeof(line), "=%u\n", values[i]);
        text += line;
    }
    psx_file_replace(g_opts.path, text.data(), text.size(), nullptr, 0);
}

int game_options_debug_json(char* buf, size_t capacity) {
    std::string path;
    for (const char* p = g_opts.path; *p; ++p) path += *p == '\\' ? '/' : *p;
    std::string out;
    char num[160];
    std::snprintf(num, sizeof(num),
                  "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,"
                  "\"version_rejected\":%d,\"format_version\":1,\"path\":\"",
                  g_opts.count, g_opts.have_file, g_opts.dbg_fopen, g_opts.dbg_matched, g_opts.dbg_rejected,
                  g_opts.dbg_ver_bad);
    out += num;
    json_escape(out, path.c_str());
    out += "\",\"fields\":[";
    std::string fitted = out;  // the text as far as whole fields fit
    for (int i = 0; i < g_opts.count; ++i) {
        std::string field = i ? "," : "";
        field += "{\"name\":\"";
        json_escape(field, g_opts.name[i]);
        std::snprintf(num, sizeof(num),
                      "\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                      "\"valid\":%d,\"cur\":%u}",
                      g_opts.addr[i], g_opts.size[i], g_opts.vmin[i], g_opts.vmax[i], g_opts.loaded[i],
                      g_opts.loaded_valid[i], current_value(i));
        field += num;
        out += field;
        // The strict comparison leaves room for the terminating zero. The text only grows, so
        // after one field fails to fit no later one is taken, while out goes on to give the full
        // length.
        if (out.size() < capacity) fitted = out;
    }
    out += "]}";
    if (out.size() < capacity)
        fitted = out;
    else
        fitted += "]}";
    // A null buffer or zero capacity skips the copy, so a caller can ask for the length alone.
    if (buf && capacity) {
        size_t n = fitted.size() < capacity ? fitted.size() : capacity - 1;
        std::memcpy(buf, fitted.data(), n);
        buf[n] = '\0';
    }
    return (int)out.size();
}
