// Stereo pairs, local views and render views over the transaction, and the small entries of the
// mod interface that need nothing above the renderer.
#include <cstdio>
#include <cstring>

#include "render/effects/render_pass_links.h"
#include "render/effects/render_pass_txn.h"
#include "render/effects/render_pass_views.h"
#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/gte/gte_projection.h"

namespace {

// The guest CPU clock of 33.8688 MHz as cycles per millisecond, used to turn vblank cycles into a
// time budget for a pair.
constexpr double kCyclesPerMs = 33868.8;
// While pairs run over budget, 29 attempts in a row are shed and the 30th is drawn, so that a new
// measurement can bring the average down.
constexpr uint32_t kShedLimit = 29;
constexpr uint64_t kSpanInstructions = 1000000;

// Carries the mod's callback and user pointer through the transaction's single user pointer, along
// with the eye to draw.
struct EyeContext {
    RenderPassCallback callback;
    void* user;
    uint32_t eye;
};

// pair_busy is set while a pair is drawn and published; pair_retry counts the attempts shed since
// one was last let through. The average time that decides on shedding is kept in the stereo
// record, so clearing this struct leaves it alone.
struct Views {
    bool pair_busy;
    uint32_t pair_retry;
};
Views s_views{};

// Cuts text that is too long and still terminates it. dst and text must not overlap.
void set_text(char* dst, size_t cap, const char* text) { std::snprintf(dst, cap, "%s", text); }

// Ignores the transaction's own argument and hands the callback the eye number from the context.
int stereo_eye_draw(CPUState* cpu, void* context, uint32_t) {
    const EyeContext* e = (const EyeContext*)context;
    return e->callback(cpu, e->user, e->eye);
}

bool within(int32_t v, int32_t limit) { return v >= -limit && v <= limit; }

}  // namespace

extern "C" {

void render_pass_views_reset(void) { s_views = Views{}; }

uint32_t psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback,
                             void* user) {
    return render_transaction(cpu, request, callback, user, RENDER_PASS_KIND_PASS);
}

// The open generation is cleared even when the arguments are then refused. Only a plan that passes
// the checks reaches note_plan.
uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity) {
    render_pass_clear_open_generation();
    if (offset > 8 || period < 1 || period > 8 || !phases || capacity == 0 ||
        transaction_status(RENDER_PASS_STATUS_PASS) != 0)
        return 0;
    uint32_t wanted = 0;
    const uint32_t count = g_render_pass_links.pass_plan(period, offset, phases, capacity, &wanted);
    render_pass_note_plan(wanted, count, period);
    return count;
}

int psx_mod_set_render_pass_netplay(int allowed) {
    render_pass_set_netplay_allowed(allowed);
    return 1;
}

int psx_mod_set_render_pass_flip(uint32_t flag) {
    if (flag > 1) return 0;
    g_render_pass_links.pass_set_flip_shown(flag == 1);
    return 1;
}

// Refused outside a pass, because only there is the guest rolled back afterwards. Refusals are not
// counted, while a span that ran and failed is.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop) {
    if (!cpu || !g_psx_render_pass_active) return 0;
    const bool ok = dirty_ram_run_span(cpu, start, stop, kSpanInstructions);
    render_pass_note_span(ok);
    return ok ? 1 : 0;
}

// Draws both eyes as two transactions from one guest state and publishes them only as a complete
// pair. A nested call from an eye's callback returns at once, before it can touch the record of
// the pair in progress.
uint32_t psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback,
                               void* user) {
    if (s_views.pair_busy) return 0;
    RenderStereoStats& st = *render_pass_stereo_record();
    ++st.attempts;
    // Stays -1 when the attempt is refused or shed before an eye is started.
    st.last_eye = -1;
    // Here alpha_q16 is the period in guest frames. The 16-bit coordinates are added as int, so x
    // + w cannot wrap past the 1024 check.
    const bool ok = cpu && request && callback && request->struct_size >= 16 && request->w && request->h &&
                    request->alpha_q16 >= 1 && request->alpha_q16 <= 8 && request->x + request->w <= 1024 &&
                    request->y + request->h <= 512;
    if (!ok) {
        ++st.refused;
        set_text(st.last_failure, sizeof st.last_failure, "arguments");
        return 0;
    }
    if (transaction_status(RENDER_PASS_STATUS_STEREO) != 0) {
        ++st.refused;
        set_text(st.last_failure, sizeof st.last_failure, "status");
        return 0;
    }
    // A pair may take 80% of its period. With 564480 cycles per vblank and a period of 2 that is
    // about 33.3 ms * 0.8 = 26.7 ms.
    const double budget_ms = (double)bus_view().psx_vblank_cycles * request->alpha_q16 / kCyclesPerMs * 0.8;
    if (st.avg_pair_ms > budget_ms) {
        ++s_views.pair_retry;
        if (s_views.pair_retry <= kShedLimit) {
            ++st.shed;
            return 0;
        }
    }
    s_views.pair_retry = 0;
    // Runs before the counters below are sampled, so that its effects belong to the baseline and
    // do not look like a change between the eyes.
    if (g_bus_hooks.flush_before_store) g_bus_hooks.flush_before_store();
    // Each eye must start at this cycle and store count; otherwise the two pictures would show
    // different guest moments.
    const uint64_t cycle = psx_cycle_count, stores = g_guest_store_count;
    RenderPassStats before{};
    render_pass_get_stats(&before);
    // Emptied so that any text found after a failed eye was written during this pair.
    st.last_failure[0] = '\0';
    std::memset(st.eye_cycles, 0, sizeof st.eye_cycles);
    std::memset(st.eye_hashes, 0, sizeof st.eye_hashes);
    g_render_pass_links.stereo_stage_reset();
    // The period is not a blend phase, so the eyes get 0 in that field.
    const RenderPassRequest eye_request = {16, 0, request->x, request->y, request->w, request->h};
    EyeContext eye{callback, user, 0};
    s_views.pair_busy = true;
    render_pass_bump_plan_serial();
    const uint64_t t0 = g_render_pass_links.perf_ticks();
    const char* reason = nullptr;
    // The first failure ends the loop, so a failed left eye means the right one is not drawn.
    for (uint32_t e = 0; e < 2 && !reason; ++e) {
        st.last_eye = (int32_t)e;
        eye.eye = e;
        if (psx_cycle_count != cycle || g_guest_store_count != stores) {
            reason = "checkpoint_changed";
            break;
        }
        if (render_transaction(cpu, &eye_request, stereo_eye_draw, &eye, (int)e)) continue;
        RenderPassStats now{};
        render_pass_get_stats(&now);
        // reason may now point into st.last_failure itself. Without a text, a raised abort count
        // tells an abort from a refused or discarded picture.
        if (st.last_failure[0])
            reason = st.last_failure;
        else
            reason = now.aborted == before.aborted ? "eye_refused_or_discarded" : "eye_abort";
    }
    RenderPassStats after{};
    render_pass_get_stats(&after);
    // Without verification both digests are 0, so they only differ when it is on.
    if (!reason && (after.verify_mismatch != before.verify_mismatch || st.eye_cycles[0] != st.eye_cycles[1] ||
                    st.eye_hashes[0] != st.eye_hashes[1]))
        reason = "eye_checkpoint_mismatch";
    // The frequency guard avoids a division by zero.
    const uint64_t f = g_render_pass_links.perf_frequency();
    st.last_pair_ms = (double)(g_render_pass_links.perf_ticks() - t0) * 1000.0 / (double)(f ? f : 1);
    // The first time seeds the average and later ones weigh a tenth: 10 ms followed by a 20 ms
    // pair gives 11 ms. Failed pairs count too, since they also cost time.
    st.avg_pair_ms = st.avg_pair_ms > 0.0 ? 0.1 * st.last_pair_ms + 0.9 * st.avg_pair_ms : st.last_pair_ms;
    if (!reason) {
        // The attempt number serves as the pair id, so ids rise but skip attempts that were
        // refused, shed or failed.
        if (g_render_pass_links.stereo_publish(st.attempts, cycle, st.eye_view)) {
            ++st.pairs;
            st.last_pair_id = st.attempts;
            st.last_guest_cycle = cycle;
            s_views.pair_busy = false;
            return 1;
        }
        reason = "pair_publish";
    }
    // Compares pointers, not text: when reason already is this buffer, copying it onto itself
    // would be an overlapping snprintf.
    if (reason != st.last_failure) set_text(st.last_failure, sizeof st.last_failure, reason);
    ++st.failed;
    st.last_failed_attempt = st.attempts;
    st.last_failed_eye = st.last_eye;
    set_text(st.last_failed_reason, sizeof st.last_failed_reason, st.last_failure);
    // The failed pair replaces nothing: the last published id stays the current one, and only the
    // staged eyes are dropped.
    st.retained_pair_id = st.last_pair_id;
    g_render_pass_links.stereo_stage_reset();
    s_views.pair_busy = false;
    return 0;
}

// A pair in progress takes precedence over whatever the transaction would answer.
uint32_t psx_mod_render_stereo_status(void) {
    return s_views.pair_busy ? RENDER_PASS_BUSY : transaction_status(RENDER_PASS_STATUS_STEREO);
}

void render_stereo_get_stats(RenderStereoStats* out) {
    if (out) *out = *render_pass_stereo_record();
}

int psx_mod_set_stereo_presentation(int mode) {
    if (mode != 0 && mode != 1) return 0;
    return g_render_pass_links.stereo_set_presentation(mode);
}

// The attempt is counted before the checks, so refused ones are included. A null request is passed
// on to the refusal as it is.
uint32_t psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback,
                                   void* user) {
    render_pass_note_local_attempt();
    if (!request || request->struct_size < 16 || request->x + request->w > 1024 || request->y + request->h > 512) {
        render_pass_refuse_arguments(request, RENDER_PASS_STATUS_LOCAL);
        return 0;
    }
    // Works on a copy, so that clearing the phase leaves the caller's request untouched.
    RenderPassRequest local = *request;
    local.alpha_q16 = 0;
    return render_transaction(cpu, &local, callback, user, RENDER_PASS_KIND_LOCAL);
}

int psx_mod_local_view_scope(void) { return render_pass_local_scope(); }

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
    if (!g_psx_render_pass_active) return 0;
    const GteRenderView v{x, y, z};
    gte_render_view_set(&v);
    return 1;
}

// Takes a pose only during a pass and only as a whole: one value out of range leaves the current
// view unchanged. Rotation entries are fixed point with 4096 as 1.0, and mode 1 needs positive
// scales. The results of vr_pose_to_view fit these limits.
int psx_mod_render_view(const GteRenderPose* pose) {
    if (!pose || !g_psx_render_pass_active) return 0;
    if (pose->size < 76 || pose->projection_mode >= 2 || pose->h_divisor > 65535) return 0;
    for (int32_t r : pose->rotation)
        if (!within(r, 4096)) return 0;
    if (!within(pose->view_x, 65536) || !within(pose->view_y, 65536) || !within(pose->view_z, 65536)) return 0;
    if (pose->projection_mode == 1 && (pose->x_scale <= 0 || pose->y_scale <= 0)) return 0;
    gte_render_pose_set(pose);
    return 1;
}

}  // extern "C"
