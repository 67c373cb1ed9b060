// Screenshot hand-over and the presentation rings.
#include "main/frontend/present_shots.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diag/png_write.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/present_cadence.h"
#include "platform/sdl_compat.h"
#include "runtime/gpu/gpu_ws_report.h"
#include "runtime/links/diag_links.h"

namespace {

constexpr size_t SHOT_PATH_BYTES = 512;
// Both ring sizes must stay powers of two, because slots are picked with seq & (size - 1); record
// 4097 lands in slot 1.
constexpr uint32_t PRES_RING = 4096;
constexpr uint32_t LOAD_RING = 512;

// Guards the path and the pending flag together, so a taker cannot see the flag set with a
// half-written path.
std::mutex s_present_shot_mtx;
char s_present_shot_path[SHOT_PATH_BYTES];
uint8_t s_present_shot_pending;
std::atomic<uint32_t> s_present_shot_seq{0};
int s_present_shot_ok;

PresRecord s_pres_ring[PRES_RING];
std::atomic<uint64_t> s_pres_ring_total{0};
LoadTransitionRecord s_load_transitions[LOAD_RING];
std::atomic<uint64_t> s_load_transition_total{0};

// Saturates rather than wraps: 70000 is stored as 65535, where a plain cast would give 4464.
uint16_t cap16(uint64_t v) { return v > 65535 ? 65535 : (uint16_t)v; }

}  // namespace

int present_shot_request(const char* path) {
    if (!path || !path[0] || g_headless || g_vk_active) return 0;
    // A cut path would write somewhere the caller did not ask for.
    if (std::strlen(path) >= SHOT_PATH_BYTES) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::strcpy(s_present_shot_path, path);
    s_present_shot_pending = 1;
    return 1;
}

int present_shot_take(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    const size_t n = std::strlen(s_present_shot_path);
    // One byte is held back for the terminator, so a path longer than the buffer is cut.
    // present_shot_take_from_renderer passes the full 512 bytes, which any queued path fits.
    const size_t keep = n < (size_t)size - 1 ? n : (size_t)size - 1;
    std::memcpy(buffer, s_present_shot_path, keep);
    buffer[keep] = '\0';
    s_present_shot_pending = 0;
    return 1;
}

void present_shot_done(int ok) {
    // The result is stored before the sequence advances, so a caller that waits for a new number
    // then reads the outcome belonging to it.
    s_present_shot_ok = ok != 0;
    s_present_shot_seq.fetch_add(1);
}

unsigned present_shot_seq(void) { return s_present_shot_seq.load(); }
unsigned present_shot_ok(void) { return (unsigned)s_present_shot_ok; }

void present_shot_take_from_renderer(SDL_Renderer* renderer) {
    char path[SHOT_PATH_BYTES];
    // Once the request is taken it is no longer pending, so every later outcome, failed readback
    // and failed open included, has to reach present_shot_done.
    if (!present_shot_take(path, (int)sizeof path)) return;
    int ok = 0, w = 0, h = 0;
    uint8_t* rgb = psx_sdl_render_read_rgb24(renderer, &w, &h);
    if (rgb && w > 0 && h > 0) {
        if (FILE* f = std::fopen(path, "wb")) {
            ok = png_write_rgb(f, rgb, (uint32_t)w, (uint32_t)h);
            // Closing flushes buffered data, so a full disk may show up here even though the
            // writer reported success.
            if (std::fclose(f) != 0) ok = 0;
            if (!ok) std::remove(path);  // a cut picture would pass for a whole one
        }
    }
    std::free(rgb);
    present_shot_done(ok);
}

const char* pres_path_name(uint8_t kind) {
    static const char* const kNames[4] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? kNames[kind] : "unknown";
}

// Fills the next slot and returns it. The fallback field stays zero here unless the caller sets it
// through the returned pointer.
PresRecord* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t height, uint16_t present_width) {
    GpuWsDebug ws;
    gpu_ws_get_debug(&ws);
    const uint64_t seq = s_pres_ring_total.load(std::memory_order_relaxed);
    PresRecord* r = &s_pres_ring[seq & (PRES_RING - 1)];
    *r = PresRecord{};
    r->frame = (uint32_t)ws.cur_frame;
    r->display_width = display_width;
    r->height = height;
    r->present_width = present_width;
    // A negative value is turned to zero before the unsigned cast, which would otherwise saturate
    // to 65535.
    r->nw_extra = ws.nw_extra < 0 ? 0 : cap16((uint64_t)ws.nw_extra);
    r->kind = kind;
    r->game_mode = (uint8_t)ws.game_mode;
    r->native43_request = (uint8_t)ws.present_native_43;
    // Frame stamps are 32-bit; their difference is the age.
    r->tag_age = (int32_t)((uint32_t)ws.cur_frame - ws.last_tag_frame);
    r->gte_verts = cap16(ws.gte_verts);
    r->ovh_prims = cap16(ws.ovh_prims);
    r->backdrop_veto = ws.backdrop.veto ? 1 : 0;
    // The count is raised after the fields are written; the release store pairs with the acquire
    // load in present_ring_total, so readers find a filled slot.
    s_pres_ring_total.store(seq + 1, std::memory_order_release);
    return r;
}

uint64_t present_ring_total(void) { return s_pres_ring_total.load(std::memory_order_acquire); }

int present_ring_get(uint64_t seq, PresRecord* out) {
    const uint64_t total = present_ring_total();
    // With a total of 5000, sequences 904 to 4999 can be read: 903 has been overwritten and 5000
    // is not written yet.
    if (seq >= total || total - seq > PRES_RING) return 0;
    *out = s_pres_ring[seq & (PRES_RING - 1)];
    // The main thread may have lapped the record while it was copied.
    return present_ring_total() - seq <= PRES_RING ? 1 : 0;
}

void load_transition_append(uint16_t load_run, uint8_t read, uint8_t load, uint8_t turbo) {
    const uint64_t seq = s_load_transition_total.load(std::memory_order_relaxed);
    LoadTransitionRecord& r = s_load_transitions[seq & (LOAD_RING - 1)];
    r = LoadTransitionRecord{(uint32_t)s_frame_count, (uint32_t)present_ticks_ms(), load_run, read, load, turbo};
    s_load_transition_total.store(seq + 1, std::memory_order_release);
}

uint64_t load_transition_total(void) { return s_load_transition_total.load(std::memory_order_acquire); }

// Follows present_ring_get with 512 slots: the age is checked before the copy and again after it,
// and on 0 the contents of out must not be used.
int load_transition_get(uint64_t seq, LoadTransitionRecord* out) {
    const uint64_t total = load_transition_total();
    if (seq >= total || total - seq > LOAD_RING) return 0;
    *out = s_load_transitions[seq & (LOAD_RING - 1)];
    return load_transition_total() - seq <= LOAD_RING ? 1 : 0;
}
