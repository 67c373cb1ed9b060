// The renderer's part of planning render passes: from temporal blending's schedule, the time the
// presents left idle and the measured cost per pass, how many in-between pictures the next guest
// frames may get and at which phases.
#include <cstdlib>

#include "platform/sdl_compat.h"
#include "render/effects/interp_schedule.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_table.h"

namespace {

// Carries the budget setting and the last interval's figures from one plan to the next.
// gl_renderer_pass_plan moves the interpolation counters into the three tick fields and clears
// them at their source, then works in raw counter ticks; only diag holds milliseconds, and
// gl_renderer_pass_plan_diag copies it out.
struct PlanState {
    int budget_pct;  // -1 until read
    uint64_t idle_last, pass_last, present_last;
    RenderPassPlanDiag diag;
};
PlanState s_plan = {-1, 0, 0, 0, {}};

int budget_pct() {
    if (s_plan.budget_pct < 0) {
        const char* e = env_get("PSX_RENDER_PASS_BUDGET");
        const long v = e && e[0] ? std::strtol(e, nullptr, 10) : 0;
        // Unset, non-numeric and out-of-range values all give 80 rather than the nearest bound, so
        // both 4 and 150 mean 80.
        s_plan.budget_pct = v >= 5 && v <= 100 ? (int)v : 80;
    }
    return s_plan.budget_pct;
}

}  // namespace

extern "C" {

uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity,
                               uint32_t* wanted) {
    gl_rth_acquire("pass_plan");
    GlPassState& p = g_glp;
    GlInterpTicks* t = gl_interp_ticks();
    uint32_t want = 0;
    if (wanted) *wanted = 0;
    s_plan.idle_last = t->idle;
    s_plan.pass_last = t->pass;
    s_plan.present_last = t->present;
    // Cleared before any early return, so a refused call still uses up its interval and the next
    // plan sees only newer time.
    t->idle = t->pass = t->present = 0;
    const uint64_t intervals = t->intervals_since_plan;
    t->intervals_since_plan = 0;
    const FrameInterpolationSchedule* sch = gl_interp_schedule();
    if (!capacity || !phases || !gl_renderer_pass_ready() || !intervals || sch->interval <= 0.0 || sch->anchor <= 0.0)
        return 0;
    const double pct = budget_pct() / 100.0;
    GlInterpInfo ip{};
    gl_interp_info(&ip);
    const uint32_t m = render_pass_image_limit(ip.w, ip.h);
    // Picture 0 is the guest frame, so one image leaves no room for a pass: 4096 x 4096 takes
    // 201326592 bytes, giving m = 1 and no plan.
    if (m < 2) return 0;
    const double f = (double)psx_sdl_perf_frequency();
    const double per_frame = ip.source_hz > 0.0 ? f / ip.source_hz : 0.0;
    const bool cost_known = p.cost_w == ip.w && p.cost_h == ip.h;
    RenderPassPlanInput in{};
    in.next = sch->next;
    in.interval = sch->interval;
    in.start = sch->anchor + offset * per_frame;
    in.span = period * per_frame;
    in.cost = cost_known ? render_pass_cost_estimate(&p.cost) : 0.0;
    // Twice the average present cost is held back: idle 10, present 3 and an average of 2 leave 10
    // + 3 - 4 = 9 ticks.
    const double reserve = 2.0 * t->present_cost_ema;
    double spare = (double)s_plan.idle_last + (double)s_plan.present_last - reserve;
    if (spare < 0.0) spare = 0.0;
    in.budget = render_pass_budget(spare, (double)s_plan.pass_last, in.span, pct);
    in.max_count = capacity < m - 1 ? capacity : m - 1;
    uint32_t count = render_pass_plan_phases(&in, phases, &want);
    // The second plan runs at cost 0 and overwrites phases; passing nullptr keeps want from the
    // first.
    if (want && cost_known && render_pass_cost_note_plan(&p.cost)) {
        ++p.cost_rewarms;
        in.cost = 0.0;
        count = render_pass_plan_phases(&in, phases, nullptr);
    }
    RenderPassPlanDiag& d = s_plan.diag;
    const double ms = f > 0.0 ? 1000.0 / f : 0.0;
    ++d.plans;
    d.frame = gl_present_frame_count();
    d.idle_ms = (double)s_plan.idle_last * ms;
    d.present_ms = (double)s_plan.present_last * ms;
    d.prior_pass_ms = (double)s_plan.pass_last * ms;
    d.present_reserve_ms = reserve * ms;
    d.spare_ms = spare * ms;
    d.frame_ms = in.span * ms;
    d.cost_ms = in.cost * ms;
    d.budget_ms = in.budget * ms;
    d.wanted = want;
    d.planned = count;
    if (want && !count && in.budget <= 0.0) ++d.zero_credit_refusals;
    if (wanted) *wanted = want;
    return count;
}

void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out) {
    if (out) *out = s_plan.diag;
}

}  // extern "C"
