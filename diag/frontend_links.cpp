#include "diag/frontend_links.h"

#include <cstdio>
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
int no_dynres_force(int) { return -1; }
void no_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
    for (int* p : {enabled, level, floor, ceiling})
        if (p) *p = 0;
}
int no_dynres_status(char* buffer, int size) {
    return buffer && size > 0 ? std::snprintf(buffer, static_cast<size_t>(size), "\"enabled\":0") : 0;
}
void no_video_info(int* internal_res, int* ref_lines, int* requested_scale, int* hidpi, int* win_w, int* win_h,
                   int* pixel_w, int* pixel_h) {
    for (int* p : {internal_res, ref_lines, requested_scale, hidpi, win_w, win_h, pixel_w, pixel_h})
        if (p) *p = 0;
}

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
};

DiagFrontendLinks s_links = kNoLinks;

template <typename F>
void fill(F* slot, F fallback) {
    if (!*slot) *slot = fallback;
}

}  // namespace

void diag_set_frontend_links(const DiagFrontendLinks* links) {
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
}

const DiagFrontendLinks* diag_frontend_links(void) { return &s_links; }
