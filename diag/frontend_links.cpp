/*
 * Holds the single table of function pointers through which diagnostics reach the frontend, with a
 * do-nothing fallback behind each slot. Installing a table copies it whole and then puts the
 * fallback into each slot left null, so callers can call through a slot without testing it first.
 * The table starts out as the fallbacks, so it also answers before anything is installed. There is
 * no lock: install before other threads call through it.
 */
#include "diag/frontend_links.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

uint32_t no_count(void) { return 0; }
int32_t no_flag(void) { return 0; }
int no_shot(const char*) { return 0; }
unsigned no_unsigned(void) { return 0; }
int no_image(const uint32_t** pixels, int* w, int* h) {
    if (pixels) *pixels = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}
// The answer is -1 because the table's contract uses it for "switched off"; 0 would read as a
// level that was reached.
int no_dynres_force(int) { return -1; }
void no_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
    for (int* p : {enabled, level, floor, ceiling})
        if (p) *p = 0;
}
// Answers the full text length as snprintf does, not the bytes stored: 11 for this text, even with
// a size of 8, where 7 characters and the terminator fit. A null buffer or a size of 0 or less
// answers 0.
int no_dynres_status(char* buffer, int size) {
    return buffer && size > 0 ? std::snprintf(buffer, static_cast<size_t>(size), "\"enabled\":0") : 0;
}
void no_video_info(int* internal_res, int* ref_lines, int* requested_scale, int* hidpi, int* win_w, int* win_h,
                   int* pixel_w, int* pixel_h) {
    for (int* p : {internal_res, ref_lines, requested_scale, hidpi, win_w, win_h, pixel_w, pixel_h})
        if (p) *p = 0;
}
// Writes through all five pointers without testing them, so a caller must pass valid ones. The
// path is a string literal: nobody may free or change it.
void no_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold, const char** config_path) {
    *auto_skip = *no_xa_hold = 0;
    *total_table = *movie_id = 0;
    *config_path = "(null)";
}
// std::exit runs the atexit handlers and static destructors and does not return, which keeps the
// slot's promise that the caller is not resumed.
void plain_exit(const char*) { std::exit(0); }
void no_turbo(DiagTurboState* out) { *out = DiagTurboState{}; }
void no_turbo_set(int, int) {}
uint64_t no_total(void) { return 0; }
int no_record(uint64_t, DiagLoadTransition*) { return 0; }

int no_int(void) { return 0; }
void no_native_wide(int) {}
int no_aspect(unsigned, unsigned, int) { return 0; }
int no_window(int, int) { return 0; }
// Empties the text as well as refusing, so a caller that prints the state after a 0 finds a
// terminated string.
int no_toggle(int, char* state, size_t size) {
    if (state && size) state[0] = '\0';
    return 0;
}
int no_scanlines_get(float* strength) {
    if (strength) *strength = 0;
    return 0;
}
int no_scanlines_set(int, float) { return 0; }
int no_present(uint64_t, DiagPresentRecord*) { return 0; }
// The assignment zeroes every count and flag first; the two texts must follow it, or it would wipe
// them.
void no_netplay(DiagNetplayStatus* out) {
    *out = DiagNetplayStatus{};
    std::strcpy(out->architecture, "off");
    std::strcpy(out->stall, "off");
}
int no_source(int) { return 0; }

// A slot omitted here would be null, and filling from it would leave null in the installed table.
// A new slot therefore needs an entry here, in declaration order, and a fill line in
// diag_set_frontend_links.
constexpr DiagFrontendLinks kNoLinks = {
    .present_slow_count = no_count,
    .present_vsync_disabled = no_flag,
    .present_shot_request = no_shot,
    .present_shot_seq = no_unsigned,
    .present_shot_ok = no_unsigned,
    .host_osd_image = no_image,
    .dynres_force = no_dynres_force,
    .dynres_summary = no_dynres_summary,
    .dynres_status_json = no_dynres_status,
    .video_resolution_info = no_video_info,
    .native_wide_get = no_int,
    .native_wide_set = no_native_wide,
    .display_aspect = no_aspect,
    .window_size = no_window,
    .toggle_key = no_toggle,
    .scanlines_get = no_scanlines_get,
    .scanlines_set = no_scanlines_set,
    .present_ring_total = no_total,
    .present_ring_get = no_present,
    .netplay_status = no_netplay,
    .controller_source_present = no_source,
    .fmv_config = no_fmv_config,
    .quit_exit = plain_exit,
    .turbo_get = no_turbo,
    .turbo_set = no_turbo_set,
    .load_transition_total = no_total,
    .load_transition_get = no_record,
};

DiagFrontendLinks s_links = kNoLinks;

// Slot and fallback share one type parameter, so pairing functions of different signatures does
// not compile. Slots of equal signature, such as present_shot_seq and present_shot_ok, can still
// be swapped unnoticed.
template <typename F>
void fill(F* slot, F fallback) {
    if (!*slot) *slot = fallback;
}

}  // namespace

void diag_set_frontend_links(const DiagFrontendLinks* links) {
    // A whole copy: the caller's table may go away afterwards, and nothing from an earlier install
    // survives. A slot left null now returns to its fallback even if the last table had set it.
    s_links = links ? *links : kNoLinks;
    fill(&s_links.present_slow_count, kNoLinks.present_slow_count);
    fill(&s_links.present_vsync_disabled, kNoLinks.present_vsync_disabled);
    fill(&s_links.present_shot_request, kNoLinks.present_shot_request);
    fill(&s_links.present_shot_seq, kNoLinks.present_shot_seq);
    fill(&s_links.present_shot_ok, kNoLinks.present_shot_ok);
    fill(&s_links.host_osd_image, kNoLinks.host_osd_image);
    fill(&s_links.dynres_force, kNoLinks.dynres_force);
    fill(&s_links.dynres_summary, kNoLinks.dynres_summary);
    fill(&s_links.dynres_status_json, kNoLinks.dynres_status_json);
    fill(&s_links.video_resolution_info, kNoLinks.video_resolution_info);
    fill(&s_links.native_wide_get, kNoLinks.native_wide_get);
    fill(&s_links.native_wide_set, kNoLinks.native_wide_set);
    fill(&s_links.display_aspect, kNoLinks.display_aspect);
    fill(&s_links.window_size, kNoLinks.window_size);
    fill(&s_links.toggle_key, kNoLinks.toggle_key);
    fill(&s_links.scanlines_get, kNoLinks.scanlines_get);
    fill(&s_links.scanlines_set, kNoLinks.scanlines_set);
    fill(&s_links.present_ring_total, kNoLinks.present_ring_total);
    fill(&s_links.present_ring_get, kNoLinks.present_ring_get);
    fill(&s_links.netplay_status, kNoLinks.netplay_status);
    fill(&s_links.controller_source_present, kNoLinks.controller_source_present);
    fill(&s_links.fmv_config, kNoLinks.fmv_config);
    fill(&s_links.quit_exit, kNoLinks.quit_exit);
    fill(&s_links.turbo_get, kNoLinks.turbo_get);
    fill(&s_links.turbo_set, kNoLinks.turbo_set);
    fill(&s_links.load_transition_total, kNoLinks.load_transition_total);
    fill(&s_links.load_transition_get, kNoLinks.load_transition_get);
}

// The address stays the same for the whole run, so a kept pointer sees the functions of a later
// install.
const DiagFrontendLinks* diag_frontend_links(void) { return &s_links; }
