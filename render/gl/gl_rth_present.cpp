// Presents through the render thread: the present record (head and overlay pictures) written on
// the guest thread and unpacked on the render thread, and the present thread's shared context,
// swap slots and callbacks.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/thread/present_thread.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

// Little-endian head of a present record.
struct RthPresentHead {
    // Each field is four bytes wide, so the struct has no padding and comes to 80 bytes. The
    // reader copies it out with memcpy, which needs no alignment from the payload.
    uint32_t osd_present;
    // Bit i is set when plane i has pixels in the record, so 0b0101 means planes 0 and 2 follow
    // the head, in that order.
    uint32_t planes;
    int32_t plane_w[4];
    int32_t plane_h[4];
    float rewind_slide;
    uint32_t args[8];
    uint32_t arg_count;
};
// Writer and reader both take this constant as the offset of the first picture, so a field added
// to the head has to raise it as well.
static_assert(sizeof(RthPresentHead) == RTH_PRESENT_HEAD);

// ---- present thread ----

struct PtGl {
    void* ctx;  // the present thread's context, sharing objects with the renderer's
    GLenum format;
    // Made, resized and deleted on the render thread; the present thread only reads the textures,
    // through its own read_fbo.
    GLuint fbo[4], tex[4], rb[4];
    int w[4], h[4];
    std::atomic<int> gen[4];  // raised whenever a slot's texture is made again
    // The present thread's own: framebuffers reading the slot textures (framebuffers are not
    // shared between contexts) and the generations they were attached at.
    GLuint read_fbo[4];
    // Zero stands for nothing attached. A slot's gen is at least 1 once it has a texture, so a
    // fresh read framebuffer never matches by accident.
    int read_gen[4];
    int interval_applied;  // the swap-interval generation applied to this context, -1 none
};
PtGl g_ptgl;
// Counts changes and does not hold the interval itself: the present thread compares it with
// interval_applied and then reads the value from g_glr.swap_interval.
std::atomic<int> s_pt_interval_gen{0};

// Binds the shared context when take is set and gives it up otherwise. The result is 1 on success;
// giving up reports success in every case.
int32_t pt_cb_ctx(void*, int32_t take) {
    PtGl& g = g_ptgl;
    if (take) {
        // The generation counts up from 0, so -1 cannot match it and the first present applies the
        // swap interval to this context.
        g.interval_applied = -1;
        return psx_sdl_gl_make_current(g_glr.win, g.ctx) == 0 ? 1 : 0;
    }
    // Framebuffers belong to the context that made them, so they have to go while it is still
    // current. Zeroing read_gen forces a new attachment if the thread is started again.
    for (int i = 0; i < 4; ++i) {
        if (g.read_fbo[i]) p_glDeleteFramebuffers(1, &g.read_fbo[i]);
        g.read_fbo[i] = 0;
        g.read_gen[i] = 0;
    }
    p_glFinish();
    psx_sdl_gl_make_current(g_glr.win, nullptr);
    return 1;
}

// Waits for the slot's drawing, blits the slot to the window, swaps, and returns a new fence. That
// fence tells the render thread when the GPU has finished reading the slot.
uint64_t pt_cb_present(void*, uint32_t slot, uint64_t value) {
    PtGl& g = g_ptgl;
    const int want = s_pt_interval_gen.load();
    if (g.interval_applied != want) {
        g.interval_applied = want;
        const int interval = g_glr.swap_interval;
        // A negative interval asks for adaptive sync, which a driver may refuse; plain sync with
        // interval 1 then takes its place. Other refused values are not retried.
        if (psx_sdl_gl_set_swap_interval(interval) != 0 && interval < 0) psx_sdl_gl_set_swap_interval(1);
    }
    GLsync fence = reinterpret_cast<GLsync>(value);
    if (fence) {
        // This wait is queued on the GPU and does not block the thread. The fence can be deleted
        // at once, because GL keeps a sync object alive until the waits on it are over.
        p_glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(fence);
    }
    if (slot < 4 && g.tex[slot]) {
        const int gen = g.gen[slot].load();
        if (!g.read_fbo[slot]) p_glGenFramebuffers(1, &g.read_fbo[slot]);
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, g.read_fbo[slot]);
        // A deleted texture's name can be handed out again, so comparing names could miss a new
        // texture. The generation shows it: a slot remade from gen 1 to 2 is attached again on its
        // next present.
        if (g.read_gen[slot] != gen) {
            p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.tex[slot], 0);
            g.read_gen[slot] = gen;
        }
        p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
        // The scissor test also clips blits and clears, so one left enabled would cut the picture.
        p_glDisable(GL_SCISSOR_TEST);
        int ww = 0, wh = 0;
        psx_sdl_gl_drawable_size(g_glr.win, &ww, &wh);
        const int sw = g.w[slot], sh = g.h[slot];
        // Equal sizes are copied pixel for pixel. Otherwise the slot is stretched with linear
        // filtering, and a window with a zero side gets no blit at all.
        if (ww == sw && wh == sh) {
            p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, sw, sh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        } else if (ww > 0 && wh > 0) {
            // The window changed size since the slot was drawn: the picture fills it.
            p_glViewport(0, 0, ww, wh);
            p_glClearColor(0, 0, 0, 1);
            p_glClear(GL_COLOR_BUFFER_BIT);
            p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    }
    psx_sdl_gl_swap(g_glr.win);
    // Placed after the blit in the command stream, so it signals only once the slot has been read.
    // The flush sends it to the GPU; without it, a wait in the other context might never end.
    GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    p_glFlush();
    return reinterpret_cast<uint64_t>(done);
}

// For fences that are dropped without a wait; where a fence is waited on, the waiting side deletes
// it itself.
void pt_cb_dispose(void*, uint64_t value) {
    if (value) p_glDeleteSync(reinterpret_cast<GLsync>(value));
}

}  // namespace

// Adds four bytes per pixel for each plane that has pixels and a positive size: one 320x240 plane
// gives 80 + 307200 = 307280. The sum is 64-bit so that the caller can test it against the 32-bit
// record size.
uint64_t rth_present_record_bytes(const GlRthPlane planes[4]) {
    uint64_t n = RTH_PRESENT_HEAD;
    for (int i = 0; i < 4; ++i)
        if (planes[i].pixels && planes[i].w > 0 && planes[i].h > 0)
            n += 4ull * (uint64_t)planes[i].w * (uint64_t)planes[i].h;
    return n;
}

// Returns 1 once the record is committed and 0 when it is too large or no space was given. On 0
// nothing is committed, gl_present_osd_done is not called and the present is not counted.
int rth_record_present(int op, int count, const uint32_t* args) {
    GlRthPlane planes[4];
    RthPresentHead head{};
    gl_present_gather_planes(planes, &head.osd_present, &head.rewind_slide);
    for (int i = 0; i < 4; ++i) {
        if (planes[i].pixels) head.planes |= 1u << i;
        head.plane_w[i] = planes[i].w;
        head.plane_h[i] = planes[i].h;
    }
    if (count > 8) count = 8;
    for (int i = 0; i < count; ++i) head.args[i] = args[i];
    head.arg_count = (uint32_t)count;
    const uint64_t bytes = rth_present_record_bytes(planes);
    uint8_t* p = bytes <= 0xFFFFFFFFu ? (uint8_t*)rt_cmd_begin((int16_t)op, 0, (uint32_t)bytes) : nullptr;
    if (!p) return 0;
    std::memcpy(p, &head, sizeof head);
    p += sizeof head;
    // The pictures lie back to back in index order without stored offsets; the reader finds each
    // one by adding up the sizes in the head.
    for (const GlRthPlane& pl : planes) {
        if (!pl.pixels) continue;
        const size_t n = 4u * (size_t)pl.w * (size_t)pl.h;
        std::memcpy(p, pl.pixels, n);
        p += n;
    }
    // Has to follow the last copy, since the record is handed on from here.
    rt_cmd_commit();
    gl_present_osd_done();
    psx_ws_dbg_gate_frame_snapshot();
    g_rth.presents.fetch_add(1);
    return 1;
}

// The planes point into the payload and are not copied, so the overlay may be used only while the
// payload is in place. A payload shorter than the head leaves it zeroed and inactive.
void rth_present_overlay(const uint8_t* payload, uint32_t bytes, GlRthOverlay* ov) {
    *ov = GlRthOverlay{};
    if (bytes < RTH_PRESENT_HEAD) return;
    RthPresentHead head;
    std::memcpy(&head, payload, sizeof head);
    ov->active = 1;
    ov->osd_present = head.osd_present;
    ov->rewind_slide = head.rewind_slide;
    uint64_t at = RTH_PRESENT_HEAD;
    for (int i = 0; i < 4; ++i) {
        if (!(head.planes & (1u << i))) continue;
        const int w = head.plane_w[i], h = head.plane_h[i];
        const uint64_t n = w > 0 && h > 0 ? 4ull * (uint64_t)w * (uint64_t)h : 0;
        if (!n || at + n > bytes) break;  // a malformed record shows no further planes
        ov->plane[i] = GlRthPlane{reinterpret_cast<const uint32_t*>(payload + at), w, h};
        at += n;
    }
}

// Sets the overlay, runs the recorded present, then clears the overlay. Clearing matters because
// the overlay is a local variable whose planes point into the payload.
void rth_present_payload(int op, const uint8_t* payload, uint32_t bytes) {
    if (bytes < RTH_PRESENT_HEAD) return;
    RthPresentHead head;
    std::memcpy(&head, payload, sizeof head);
    GlRthOverlay ov;
    rth_present_overlay(payload, bytes, &ov);
    gl_present_set_overlay(&ov);
    const uint32_t* a = head.args;
    if (op == RTOP_PRESENT_VRAM)
        gl_renderer_present_vram((int)a[0], (int)a[1], (int)a[2], (int)a[3], (int)a[4], (int)a[5]);
    else if (!gl_renderer_present_wide_fbo((int)a[0], (int)a[1], (int)a[2], (int)a[3]) && g_glr.wide_w > 0) {
        // The guest's prediction held a target that could not be made here: the 4:3 centre is
        // shown, as the guest would have shown it without one.
        const int w = g_glr.wide_w - 2 * g_glr.wide_off;
        // With wide_w 424 and wide_off 52 the centre is 424 - 104 = 320 wide. The wide record has
        // no width argument, so a[2] and a[3] move one place along here.
        if (w > 0) gl_renderer_present_vram((int)a[0], (int)a[1], w, (int)a[2], (int)a[3], 1);
    }
    gl_present_set_overlay(nullptr);
}

// Until pt_start succeeds, pt_on stays as it was and each early exit leaves swapping to the render
// thread, with the renderer's context current.
void gl_rth_present_thread_begin() {
    GlRenderer& s = g_glr;
    PtGl& g = g_ptgl;
    if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
        std::printf("morvex: present thread: no sync objects; swaps stay on the render thread\n");
        std::fflush(stdout);
        return;
    }
    const int alpha = psx_sdl_gl_alpha_bits();
    g.format = alpha != 0 ? GL_RGBA8 : GL_RGB8;
    void* shared = psx_sdl_gl_context_create_shared(s.win);
    if (!shared) {
        std::printf("morvex: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    psx_sdl_error());
        std::fflush(stdout);
        psx_sdl_gl_make_current(s.win, s.ctx);
        return;
    }
    // SDL makes a newly created context current, so the renderer's own has to be bound again.
    psx_sdl_gl_make_current(s.win, s.ctx);
    g.ctx = shared;
    // The generations are not reset here: they keep counting, so a slot made after a restart still
    // differs from the zeroed read_gen.
    std::memset(g.fbo, 0, sizeof g.fbo);
    std::memset(g.tex, 0, sizeof g.tex);
    std::memset(g.rb, 0, sizeof g.rb);
    std::memset(g.w, 0, sizeof g.w);
    std::memset(g.h, 0, sizeof g.h);
    PtConfig cfg{g_rth.pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    // The present thread takes the shared context on a window that this thread also uses.
    psx_sdl_gl_make_current(s.win, nullptr);
    const int ok = pt_start(&cfg);
    psx_sdl_gl_make_current(s.win, s.ctx);
    if (ok) {
        g_rth.pt_on = 1;
        std::printf("morvex: present thread on (%d slots)\n", g_rth.pt_slots);
    } else {
        std::printf("morvex: present thread: start failed; swaps stay on the render thread\n");
        psx_sdl_gl_context_destroy(shared);
        g.ctx = nullptr;
    }
    std::fflush(stdout);
}

// Does nothing unless the thread is on. The thread has to stop before the slots and the shared
// context are destroyed, because its callback uses both.
void gl_rth_present_thread_end() {
    PtGl& g = g_ptgl;
    if (!g_rth.pt_on) return;
    // Pushes out pending commands, so a fence the present thread is waiting for can still signal
    // and let it finish.
    p_glFlush();
    pt_stop();
    g_rth.pt_on = 0;
    for (int i = 0; i < 4; ++i) {
        if (g.fbo[i]) {
            p_glDeleteFramebuffers(1, &g.fbo[i]);
            p_glDeleteRenderbuffers(1, &g.rb[i]);
            p_glDeleteTextures(1, &g.tex[i]);
        }
        g.fbo[i] = g.rb[i] = g.tex[i] = 0;
        g.w[i] = g.h[i] = 0;
    }
    psx_sdl_gl_context_destroy(g.ctx);
    g.ctx = nullptr;
    psx_sdl_gl_make_current(g_glr.win, g_glr.ctx);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

void gl_rth_pt_interval_changed() { s_pt_interval_gen.fetch_add(1); }

// Returns the current slot's framebuffer at the window's size, remaking it after a resize, or 0
// when no slot is current. Other slots keep their old size until their turn, and the present
// callback stretches them meanwhile.
unsigned gl_rth_pt_target_fbo() {
    PtGl& g = g_ptgl;
    const int slot = pt_current();
    if (slot < 0) return 0;
    int w = 1, h = 1;
    psx_sdl_gl_drawable_size(g_glr.win, &w, &h);
    // A minimised window can report 0, and a zero-sized attachment would make the framebuffer
    // incomplete.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (g.fbo[slot] && g.w[slot] == w && g.h[slot] == h) return g.fbo[slot];
    if (g.fbo[slot]) {
        p_glDeleteFramebuffers(1, &g.fbo[slot]);
        p_glDeleteRenderbuffers(1, &g.rb[slot]);
        p_glDeleteTextures(1, &g.tex[slot]);
    }
    // The texture and renderbuffer bindings are put back below, but the framebuffer binding is
    // not: after a remake the new slot framebuffer stays bound.
    GLint old_tex = 0, old_rb = 0;
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);
    p_glGetIntegerv(GL_RENDERBUFFER_BINDING, &old_rb);
    g.tex[slot] = make_tex(g.format, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    g.gen[slot].fetch_add(1);
    p_glGenRenderbuffers(1, &g.rb[slot]);
    p_glBindRenderbuffer(GL_RENDERBUFFER, g.rb[slot]);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glGenFramebuffers(1, &g.fbo[slot]);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, g.fbo[slot]);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.tex[slot], 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, g.rb[slot]);
    if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("morvex: present thread: slot FBO incomplete\n");
        std::fflush(stdout);
    }
    p_glBindTexture(GL_TEXTURE_2D, (GLuint)old_tex);
    p_glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)old_rb);
    g.w[slot] = w;
    g.h[slot] = h;
    return g.fbo[slot];
}

// The swap while the present thread runs: fence the slot, hand it over, and make the GPU wait
// for the fence that came back with the next one before anything is drawn into it.
void gl_rth_pt_swap() {
    // Makes sure the slot has a texture of the current size even if nothing asked for its
    // framebuffer this frame.
    gl_rth_pt_target_fbo();
    GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence has to reach the GPU before another context waits on it. Ownership passes with
    // pt_submit: the present callback deletes it.
    p_glFlush();
    uint64_t old = 0;
    pt_submit(reinterpret_cast<uint64_t>(fence), &old, nullptr);
    if (old) {
        p_glWaitSync(reinterpret_cast<GLsync>(old), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(reinterpret_cast<GLsync>(old));
    }
    GLint draw = 0, read = 0;
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // A binding that still names a slot framebuffer would send later drawing into a picture
    // already handed over, so both the draw and the read binding are moved off it.
    for (int i = 0; i < 4; ++i) {
        if (!g_ptgl.fbo[i]) continue;
        if ((GLuint)draw == g_ptgl.fbo[i]) p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        if ((GLuint)read == g_ptgl.fbo[i]) p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
}
