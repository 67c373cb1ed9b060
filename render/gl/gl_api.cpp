#include "render/gl/gl_api.h"

#include "platform/sdl_compat.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_rth.h"

#define GL_API_DEFINE(type, name) type p_##name = nullptr;
GL_API_BASE(GL_API_DEFINE)
GL_API_REQUIRED(GL_API_DEFINE)
GL_API_OPTIONAL(GL_API_DEFINE)
#undef GL_API_DEFINE

PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

namespace {

// While the present thread runs, binding framebuffer 0 (the window) binds the current swap slot;
// while frame generation draws a real frame to keep, the surface it is kept in.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fbo) {
    if (fbo == 0 && g_rth.pt_on)
        fbo = gl_rth_pt_target_fbo();
    else if (fbo == 0)
        fbo = g_fg_window_stand_in;
    p_glBindFramebuffer_raw(target, fbo);
}

}  // namespace

int gl_api_load() {
    int ok = 1;
#define GL_API_LOAD_REQ(type, name)          \
    p_##name = (type)psx_sdl_gl_proc(#name); \
    if (!p_##name) ok = 0;
#define GL_API_LOAD_OPT(type, name) p_##name = (type)psx_sdl_gl_proc(#name);
    GL_API_BASE(GL_API_LOAD_REQ)
    GL_API_REQUIRED(GL_API_LOAD_REQ)
    GL_API_OPTIONAL(GL_API_LOAD_OPT)
#undef GL_API_LOAD_REQ
#undef GL_API_LOAD_OPT
    if (p_glBindFramebuffer) {
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = gl_bind_fb_redirect;
    }
    return ok;
}
