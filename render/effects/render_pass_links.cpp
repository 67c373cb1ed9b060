#include "render/effects/render_pass_links.h"

#include "platform/host_clock.h"
#include "runtime/links/links_table.h"

namespace {

uint32_t no_renderer(void) { return 1; }
int refuse_begin(int, int, int, int, int, uint32_t, int) { return 0; }
int refuse_rect(int, int, int, int) { return 0; }
int refuse_stereo_begin(int, int, int, int, int) { return 0; }
void no_end(uint32_t, int) {}
int refuse_end(int) { return 0; }
int refuse_eye(int, int) { return 0; }
void no_withdraw(uint32_t) {}
void empty_diag(RenderPassGlDiag* out) {
    if (out) *out = RenderPassGlDiag{};
}
uint64_t zero_u64(void) { return 0; }
// Answers 1 so that a missing renderer does not show up as a verification mismatch.
int verified(void) { return 1; }
void no_cost(uint64_t) {}
void nothing(void) {}
// Clears *wanted as well, so a caller never reads an unset count.
uint32_t no_plan(uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t* wanted) {
    if (wanted) *wanted = 0;
    return 0;
}
int flag_as_bit(int flag) { return flag != 0; }
int refuse_publish(uint64_t, uint64_t, const int32_t[2][3]) { return 0; }
int refuse_mode(int) { return 0; }
uint64_t host_ns(void) { return psx_host_mono_ns(); }
// Must match the unit of host_ns: with 1000000000 ticks a second, one tick is 0.000001 ms.
uint64_t ns_per_second(void) { return 1000000000ull; }
int no(void) { return 0; }

constexpr RenderPassLinks kAbsent = {
    .pass_unavailable = no_renderer,
    .local_view_unavailable = no_renderer,
    .stereo_unavailable = no_renderer,
    .pass_begin = refuse_begin,
    .local_view_begin = refuse_rect,
    .stereo_begin = refuse_stereo_begin,
    .pass_end = no_end,
    .local_view_end = refuse_end,
    .stereo_end = refuse_eye,
    .pass_withdraw = no_withdraw,
    .pass_begin_diag = empty_diag,
    .pass_leaks = zero_u64,
    .pass_verify_vram = verified,
    .pass_note_cost = no_cost,
    .pass_service_presents = nothing,
    .pass_plan = no_plan,
    .pass_set_flip_shown = flag_as_bit,
    .stereo_publish = refuse_publish,
    .stereo_stage_reset = nothing,
    .stereo_reset = nothing,
    .stereo_set_presentation = refuse_mode,
    .perf_ticks = host_ns,
    .perf_frequency = ns_per_second,
    .presentation_fast_forward = no,
    .rewind_open = no,
    .selfcheck_resim_active = no,
    .netplay_local_view_shed = no,
    .netplay_local_view_clear = nothing,
};

}  // namespace

// Starts from a constant expression, so the table is already filled when constructors of other
// globals run.
RenderPassLinks g_render_pass_links = kAbsent;

void render_pass_set_links(const RenderPassLinks* links) { g_render_pass_links = links_complete(links, kAbsent); }

void render_pass_set_renderer_links(const RenderPassLinks* links) {
    // A null argument becomes a table of empty slots, which puts the renderer half back to its
    // defaults.
    RenderPassLinks merged = links ? *links : RenderPassLinks{};
    merged.presentation_fast_forward = g_render_pass_links.presentation_fast_forward;
    merged.rewind_open = g_render_pass_links.rewind_open;
    merged.selfcheck_resim_active = g_render_pass_links.selfcheck_resim_active;
    merged.netplay_local_view_shed = g_render_pass_links.netplay_local_view_shed;
    merged.netplay_local_view_clear = g_render_pass_links.netplay_local_view_clear;
    render_pass_set_links(&merged);
}

void render_pass_set_host_links(const RenderPassLinks* links) {
    // Here the live table is the base and just the five host slots are replaced. A new host slot
    // has to be added to both setters, or installing one half loses it.
    RenderPassLinks merged = g_render_pass_links;
    const RenderPassLinks in = links ? *links : RenderPassLinks{};
    merged.presentation_fast_forward = in.presentation_fast_forward;
    merged.rewind_open = in.rewind_open;
    merged.selfcheck_resim_active = in.selfcheck_resim_active;
    merged.netplay_local_view_shed = in.netplay_local_view_shed;
    merged.netplay_local_view_clear = in.netplay_local_view_clear;
    render_pass_set_links(&merged);
}
