// The render thread's shared pieces inside render/gl. Not for callers outside render/gl (and
// its tests).
#pragma once

#include <atomic>
#include <cstdint>

struct GpuBackend;
struct RtCmdHeader;

// Operation numbers of the render ring's records (0 is the ring's own).
enum RenderThreadOp {
    RTOP_SET_SEMI_TRANSPARENCY = 1,
    RTOP_SET_MASK_BITS = 2,
    RTOP_SET_TEXTURE_WINDOW = 3,
    RTOP_SET_COLOR_MODULATION = 4,
    RTOP_SET_PRECISE_TRIANGLE = 5,
    RTOP_SET_PERSPECTIVE_TRIANGLE = 6,
    RTOP_FILL_RECT = 7,
    RTOP_COPY_RECT = 8,
    RTOP_DRAW_FLAT_TRIANGLE = 9,
    RTOP_DRAW_GOURAUD_TRIANGLE = 10,
    RTOP_DRAW_TEXTURED_TRIANGLE = 11,
    RTOP_DRAW_SHADED_TEXTURED_TRIANGLE = 12,
    RTOP_DRAW_FLAT_RECT = 13,
    RTOP_DRAW_TEXTURED_RECT = 14,
    RTOP_DRAW_TEXTURED_RECT_SCALED = 15,
    RTOP_DRAW_LINE = 16,
    RTOP_DRAW_SHADED_LINE = 17,
    RTOP_VRAM_WRITE = 18,
    RTOP_VRAM_TRANSFER_IN = 19,
    RTOP_SET_DRAW_AREA = 20,
    RTOP_SET_DRAW_OFFSET = 21,
    RTOP_WIDE_CONFIGURE = 22,
    RTOP_WIDE_SET_VIEW = 23,
    RTOP_WIDE_SET_TARGET = 24,
    RTOP_WIDE_DISABLE_TARGET = 25,
    RTOP_WIDE_CLEAR = 26,
    RTOP_WIDE_CLEAR_MARGINS = 27,
    RTOP_PROJECTED_TRIANGLE = 28,
    RTOP_WIDE_TRIANGLE_RECOVERY = 29,
    RTOP_INTERP_SUSPEND = 30,
    RTOP_PRESENT_VRAM = 31,
    RTOP_PRESENT_WIDE_FBO = 32,
    RTOP_DISPLAY_PARAMS = 33,
    RTOP_FBO_PEEK = 34,
    RTOP_DYNRES_STEP = 36,
    RTOP_FRAME_BOUNDARY = 37,
    RTOP_FG_SOURCE = 38,
    RTOP_SET_DEPTH_TRIANGLE = 39,
    RTOP_HD_TEXTURE_NOTE = 40,
    RTOP_SET_DITHER = 41,
};

struct GlRth {
    uint16_t* vram_pub;   // the guest thread's image
    uint16_t* vram_priv;  // the render thread's copy while it runs
    std::atomic<uint64_t> presents, presents_stale;
    int skipped_last;  // render thread: the previous present record was skipped
    int a0_open;
    // Present thread.
    int pt_want, pt_slots = 3, pt_on;
    // Guest-side mirror of render-thread state.
    int m_scale, m_wide_w, m_wide_off, m_cur, m_base[4], m_area[4];
    // Last display parameters recorded (guest) and received (render thread).
    int e_flat_bd, e_vp_w, e_bg_full;
    int s_flat_bd, s_vp_w, s_bg_full;
    // Widescreen decision of the record being executed.
    int x_prim, x_tagged, x_backdrop;
};
extern GlRth g_rth;

extern const GpuBackend GL_BACKEND;
const GpuBackend* gl_rt_backend();

void gl_rth_exec(void* user, const RtCmdHeader* header, const void* payload);
// Executes one record's operation through GL_BACKEND (the executor's switch, without its
// recording and measurement; frame generation's replay uses it too).
void gl_rth_dispatch(int op, const void* payload, uint32_t bytes);
void gl_rth_ctx(void* user, int32_t take);
int gl_rth_frames_clamp(int frames);
uint64_t gl_rth_fg_tick(void* user, uint64_t now_ns);

// The widescreen layer's answers as the renderer needs them: on the render thread the values
// that travelled with the records (op 33 and the draw's flags), elsewhere the live queries.
// Without a recorded primitive the backdrop class and the tag are 0.
int rth_ws_flat_backdrop();
int rth_ws_viewport_width();
int rth_ws_full_composite();
int rth_ws_prim_in_backdrop();
int rth_ws_prim_is_tagged();

// Guest thread: 1 when the mirror predicts a native-wide target for `base` on the render thread.
int rth_mirror_has_wide(int base);

// Records a projected triangle (the 192-byte vertex record and its six words); 0 when the ring
// refused it.
int rth_record_projected(const double* tri, uint16_t page, uint16_t clut_x, uint16_t clut_y, int raw, int blend,
                         int perspective);

// Present records (gl_rth_present.cpp). Overlay pictures come from the presenter's getters
// (gl_renderer_set_present_links) on the guest thread and travel in the record.
enum { RTH_PRESENT_HEAD = 80 };
struct GlRthPlane {
    const uint32_t* pixels;
    int w, h;
};
// OSD status, volume, rewind, save-state menu.
struct GlRthOverlay {
    int active;
    uint32_t osd_present;
    GlRthPlane plane[4];
    float rewind_slide;
};
// The planes a present draws (absent ones zeroed): the replayed record's while one is active,
// else the presenter's getters.
void gl_present_gather_planes(GlRthPlane out[4], uint32_t* osd_present, float* slide);
void gl_present_osd_done();
void gl_present_set_overlay(const GlRthOverlay* ov);
uint64_t rth_present_record_bytes(const GlRthPlane planes[4]);
int rth_record_present(int op, int count, const uint32_t* args);
void rth_present_payload(int op, const uint8_t* payload, uint32_t bytes);
// The overlay planes of a present record into ov (active), without presenting.
void rth_present_overlay(const uint8_t* payload, uint32_t bytes, GlRthOverlay* ov);
void gl_rth_present_thread_begin();
void gl_rth_present_thread_end();
// The current swap slot's framebuffer (made at the window's size); 0 without a current slot.
unsigned gl_rth_pt_target_fbo();
// A new swap interval: the present thread applies it to its own context before its next swap.
void gl_rth_pt_interval_changed();
// The swap while the present thread runs.
void gl_rth_pt_swap();

// Frame-cost measurement (gl_rth_cost.cpp), on the render thread.
void rthf_open_if_wanted();
void rthf_close();
void rthf_taint();
// A new context: the old one's queries are gone.
void rthf_forget_gl();
// Around an in-between frame: its time and swap are not the real frame's.
void rthf_pause();
void rthf_resume();
// Just before a swap: the real frame's segment ends in the scene the swap draws.
void rthf_before_swap();
void rthf_add_swap_ns(uint64_t ns);
int gl_rth_measure_wanted();
