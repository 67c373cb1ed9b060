// Overlay capture and background compilation: the changed RAM regions saved as files named by
// their CRC-32, the overlay capture file written now, the automatic capture's and the compile
// service's status, and a compile run asked of the active code provider.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "runtime/bus/json_out.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/digest.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_compile.h"

namespace {

using ull = unsigned long long;

// One bit of the dirty bitmap stands for this many bytes, so a page index times kPage is an offset
// into RAM. The default start 0x98000 is page 152.
constexpr uint32_t kPage = 4096;

// Each bitmap word holds 32 pages, lowest bit first: page 152 is bit 24 of word 4. The caller
// keeps page below the word count times 32.
bool page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u; }

// Writes one region's bytes to its file under the folder; false when the file is kept (it
// exists and no overwrite was asked) or cannot be written.
bool write_region(const char* dir, const char* file, bool overwrite, const uint8_t* bytes, size_t size) {
    char path[1200];
    const std::string name = std::string(dir) + "/" + file;
    if (!debug_files_path(name.c_str(), overwrite, path, sizeof path)) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes, 1, size, f) == size;
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result matters because buffered bytes may fail to reach the disk only at that point. The
    // partial file is then removed, so a name made from a CRC does not stand for cut-off contents.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(path);
        return false;
    }
    return true;
}

// Walks the bitmap upward from "lo", joins neighbouring dirty pages into one region, names each
// region by the CRC-32 of its bytes and lets write_region save it. The reply lists the regions in
// address order and marks those whose file was not written.
void handle_overlay_dump(int32_t id, const char* line) {
    char text[32];
    // The address comes as text and base 0 lets strtoul accept both "0x98000" and "622592". Text
    // without a number gives 0, which starts the walk at the first page.
    const uint32_t lo =
        json_get_str(line, "lo", text, sizeof text) ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0x98000u;
    char dir[512];
    if (!json_get_str(line, "dir", dir, sizeof dir)) std::strcpy(dir, "overlays");
    const bool overwrite = json_get_num_or(line, "overwrite", 0) != 0;
    char folder[1024];
    // A refused folder ends the command before any region is read. The resolved folder is not used
    // further: write_region builds each file's path from dir again.
    if (!debug_files_folder(dir, folder, sizeof folder)) {
        debug_server_send_error(id, "bad path");
        return;
    }
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t end = dirty_ram_get_bitmap_word_count() * 32;
    // Static to keep 64 KiB off the stack. Every call reuses it, so two calls must not overlap.
    static char buf[64u * 1024];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    // Identical runs share one file: a name this call wrote already counts as written.
    uint32_t written_crcs[256];
    // Up to 256 CRCs are remembered. Beyond that a region is still saved, but a later identical
    // one goes through write_region again.
    uint32_t written_n = 0;
    bool first = true;
    // The division rounds "lo" down to its page, so 0x98123 also starts at 0x98000. A null RAM
    // pointer or a start past the bitmap gives an empty list.
    for (uint32_t page = lo / kPage; ram && page < end;) {
        if (!page_dirty(page)) {
            ++page;
            continue;
        }
        // Extends the run to its last dirty page, with the bound tested before the bitmap is read.
        // With pages 152, 153 and 155 dirty, the regions are 0x98000 with 8192 bytes and 0x9B000
        // with 4096.
        uint32_t last = page;
        while (last + 1 < end && page_dirty(last + 1)) ++last;
        const uint32_t offset = page * kPage, size = (last - page + 1) * kPage;
        const uint32_t crc = crc32_compute(ram + offset, size);
        char file[16];
        std::snprintf(file, sizeof file, "%08X.bin", crc);
        bool written = false;
        for (uint32_t k = 0; k < written_n && !written; ++k) written = written_crcs[k] == crc;
        if (!written && write_region(dir, file, overwrite, ram + offset, size)) {
            written = true;
            if (written_n < 256) written_crcs[written_n++] = crc;
        }
        // Entries stop short of the end so that the list still closes.
        if (o.len + 160 < sizeof buf) {
            // An entry stays under 160 bytes even with its "written" mark. Regions that no longer
            // fit in the list are still saved to their files.
            o.add("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"%s}", first ? "" : ",", offset,
                  size, crc, file, written ? "" : ",\"written\":false");
            first = false;
        }
        page = last + 1;
    }
    o.add("]}\n");
    debug_server_send_text(buf, o.len);
}

// The write happens within the command, before the reply is sent. The reply gives the number of
// capture entries and not the outcome of the write.
void handle_overlay_capture_dump(int32_t id, const char*) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id,
                          static_cast<int>(overlay_capture_count()));
}

// Collects the state through several getters, so the values are read one after another and not as
// a single snapshot.
void handle_autocompile_status(int32_t id, const char*) {
    int enabled = 0;
    uint32_t triggers = 0, futile = 0, mult = 0;
    uint64_t last_delta = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &last_delta);
    overlay_autocapture_get_futility(&mult, &futile);
    const uint64_t since = overlay_autocapture_ms_since_sample();
    int active = 0, write_state = 0, job_pending = 0, provider_pending = 0;
    uint32_t job_attempts = 0, provider_attempts = 0;
    overlay_autocapture_get_gates(&active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                  &provider_attempts);
    char compile[4096];
    compile[0] = '\0';
    // The text goes into the reply unquoted as a JSON value, so an empty or failed status is
    // replaced by an empty object to keep the reply parseable.
    if (autocompile_status_json(compile, sizeof compile) <= 0 || !compile[0]) std::strcpy(compile, "{}");
    const char* gate = overlay_autocapture_gate_name();
    // "wedged" is 1 when automatic capture is enabled and more than 30000 ms have passed since its
    // last sample; exactly 30000 still gives 0, and so does a disabled capture however old the
    // sample is.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
        id, enabled, triggers, futile, mult, static_cast<ull>(last_delta),
        static_cast<ull>(overlay_autocapture_last_insns_delta()), enabled && since > 30000 ? 1 : 0, gate ? gate : "none",
        static_cast<ull>(since), active, write_state, job_pending, job_attempts, provider_pending, provider_attempts,
        compile);
}

void handle_autocompile_run(int32_t id, const char*) {
    const CodeProvider* p = code_provider_active();
    // A provider may lack a request function, and there may be no provider at all; both report
    // started 0 with "ok" still true. A missing name is sent as an empty string.
    const int started = p && p->request ? p->request() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                          p && p->name ? p->name : "");
}

// Maps command names to handlers, which share one signature; those that take no arguments leave
// the line parameter unnamed.
const DebugCommand kCommands[] = {
    {"overlay_dump", handle_overlay_dump},
    {"overlay_capture_dump", handle_overlay_capture_dump},
    {"autocompile_status", handle_autocompile_status},
    {"autocompile_run", handle_autocompile_run},
};

}  // namespace

// The count comes from the array itself, so a new command needs just its row in the table.
const DebugCommandFamily kDebugOverlayCaptureCommands = {"overlay capture and compilation", kCommands,
                                                          sizeof kCommands / sizeof kCommands[0]};
