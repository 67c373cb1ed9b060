// Frame generation's state in the OpenGL renderer: its settings, the guards of planning, the
// counters the statistics report, and the hooks the render-thread executor and the swap call.
// Not for callers outside render/gl.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/effects/frame_gen_fit.h"
#include "render/effects/frame_gen_plan.h"

enum { FG_SOURCE_BYTES = 84, FG_SLOTS = 4, FG_STATE_VALUES = 27 };

// The renderer's drawing state at the start of a real frame, in the order of fg_state_take.
struct FgState {
    int32_t v[FG_STATE_VALUES];
};

// One real frame: its draw list (records packed back to back: u16 op, u16 flags, u32 payload
// size, the payload padded to 4 bytes), the projection records of its triangles and where it was
// shown.
struct FgSlot {
    uint8_t* rec;
    uint64_t used, cap;
    uint32_t* off;
    uint32_t nrec, off_cap;
    FgPrimList prims;
    int32_t* map;  // per draw record: its projection record, -1 none
    uint32_t map_cap;
    FgState state;
    int32_t valid, wide;
    int32_t x, y, w, h;
    int32_t wide_w, wide_off, out_scale;
    int32_t pv1, pv2;  // the present's two trailing values
};

// A triangle of the frame being recorded, before the frame closes.
struct FgRaw {
    int32_t rec;
    uint32_t hash;
    uint32_t key[3];
    float sx[3], sy[3];
    float v[3][3];
    float dist[3];
    int32_t area[4];
};

struct GlFgRing {
    FgSlot slot[FG_SLOTS];
    int32_t cur = 2, newer = 1, older = 0, pa = -1, pb = -1;
    int32_t buf[FG_SLOTS][4];  // known display buffers: x, y, w, h
    int32_t nbuf, cur_buf = -1;
    int32_t partial, broken;
    int32_t have_last, last_dx, last_dy, vblanks;
    FgRaw* raw;
    uint32_t nraw, rawcap;
    int32_t pc_valid, pc[6];
    int32_t pending, n, k;
    uint64_t bp_seen, bp_ns_seen, last_gen_ns;
    std::atomic<int32_t> late;
    FgPacer pace;
    FgVertPlace* verts;
    uint32_t verts_cap;
    // The pending pair's schedule, nanoseconds.
    uint64_t t0, flip_ns, step_ns, due;
    // The real frame held back while its in-between frames are shown: a copy of its present
    // record, and whether the window-level swap kept its picture.
    uint8_t* real_p;
    uint32_t real_cap, real_bytes;
    int32_t real_op, capture_real, real_kept;
    // Placed positions of the frame being redrawn (three per projection record) and the
    // margins the placement left open (left, top, right, bottom per view).
    float *px, *py;
    uint32_t pxy_cap;
    float margin[16];
};
extern GlFgRing g_fgr;

struct GlFrameGen {
    // Settings (written on the emulation thread).
    std::atomic<uint32_t> on;
    int32_t force, reproject;
    std::atomic<double> refresh_hz, guest_hz;
    std::atomic<const char*> hold_reason;
    std::atomic<uint64_t> hold_until;
    // The projection source of the next triangle (render thread).
    uint8_t src[FG_SOURCE_BYTES];
    uint8_t src_valid;
    int32_t src_seen;
    // The guards of planning (render thread).
    FgBreaker brk;
    int32_t brk_init;  // method + 1 of the breaker's set-up, 0 never
    FgCostEstimator cost;
    FgCeiling ceil;
    FgCamFit fit;
    int32_t last_n, last_slots, flip_vb;
    double real_ema, real_gpu_ema, swap_ema;
    double gen_cpu_ms, gen_gpu_ms, last_match_ms;
    double fit_s;       // generation budget of the current plan
    int32_t src_older;  // the last fit's base is the older frame
    std::atomic<double> cost_ema_pub;
    // Counters.
    std::atomic<uint64_t> generated, real_presents, swaps_total;
    uint64_t flips, dups, flushed, skipped_plan, ignored_late, ignored_bp, rejected;
    uint64_t np_brk, np_stale, np_held, np_room, end_ahead, end_bp, end_phase;
    int32_t trip_late, trip_bp, trip_behind;
    std::atomic<uint64_t> gen_measured, gen_cost_ns;
    std::atomic<uint32_t> gen_cost_seq;  // odd while the pair above is written
    // Reasons are published whole: constants, or the detail buffer not being written.
    const char* reject_why;
    const char* hold_why;
    std::atomic<const char*> noplan_why;
    char noplan_text[2][96];
    int32_t noplan_next;
};
extern GlFrameGen g_fg;

// Render-ring operation 38: the source record of the next recorded triangle.
void gl_fg_exec_source(const void* payload);
// Every render-ring record, before it is executed, while frame generation is on: drawing and
// drawing-state records join the draw list of the frame being recorded (a draw into another
// known display buffer closes it first), triangles keep their positions and projections.
void gl_fg_record(int op, int flags, const void* payload, uint32_t bytes);
// A present record while frame generation is on: flips, repeats and the buffers displayed are
// tracked, the newest two real frames paired and planned; the present is then shown, or dropped
// when it is stale.
void gl_fg_on_present(int op, const uint8_t* payload, uint32_t bytes);
// Every slot invalid, nothing recorded or remembered.
void gl_fg_ring_reset();
// The recorded frames can no longer be trusted (the context was lent, the video-memory mode
// changed): a pending pair ends, and the next present starts the ring again.
void gl_fg_break();
// The guest thread's frame boundary: a guest frame that came late is noted for the planner.
void gl_fg_frame_boundary();
// A buffer swap of `ns` nanoseconds.
void gl_fg_note_swap(uint64_t ns);
// The window-level swap while a real frame is being kept: its picture is copied aside instead
// of swapped (or was drawn aside already); 1 when that happened.
int gl_fg_keep_real();
// Around the present of a real frame that is to be kept: framebuffer 0 binds the kept surface
// meanwhile (without the present thread), so the picture is drawn there and not copied there
// from the window afterwards. Mesa's software renderer copies between the window and a surface
// through a shader pass over every pixel.
void gl_fg_capture_begin();
void gl_fg_capture_end();
// The kept surface framebuffer 0 stands for, or 0.
extern uint32_t g_fg_window_stand_in;
// Shows the kept real frame, if any, and ends the pending pair.
void gl_fg_present_real();
// The render thread's tick: the next in-between frame when it is due; the next due time, or 0.
uint64_t gl_fg_tick(uint64_t now);
// Copies a w x h colour rectangle, nearest, scissor off; both framebuffer bindings end at 0.
void gl_fg_blit2(uint32_t src, uint32_t dst, int sx, int sy, int dx, int dy, int w, int h);
// 1 while an in-between frame is being swapped.
int gl_fg_presenting();
// An in-between frame's picture is whole and goes to the swap: its timing ends in the scene
// that drew it, not in the next one, which would count the time between their passes.
void gl_fg_before_swap();
// The finished timings of in-between frames join the cost estimate (planning step).
void gl_fg_harvest_costs();
// Tests: the kept real frame's surface comes out incomplete while on.
void gl_fg_test_refuse_real(int on);
// Tests: the depth values of the in-between frame's stand-in surface over a rectangle; 0 when it
// has none.
int gl_fg_test_stand_in_depth(int x, int y, int w, int h, float* out);
// A new context: the old one's surfaces and queries are gone.
void gl_fg_forget_gl();
// Frees the in-between frames' surfaces (frame generation off, context gone).
void gl_fg_free_surfaces();
// The renderer's drawing state, taken and put back.
void gl_fg_state_take(FgState* st);
void gl_fg_state_apply(const FgState* st, uint32_t wide_target);
// Redraws base's draw list at f (0: other's moment, 1: base's own) into the surfaces the
// renderer draws to now.
void gl_fg_replay(const FgSlot* other, const FgSlot* base, double f, uint32_t wide_fbo);
// Publishes a formatted reason why the last present could not be paired.
void gl_fg_set_noplan(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
