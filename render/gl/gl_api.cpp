#include "render/gl/gl_api.h"

#include "platform/sdl_compat.h"

#define GL_API_DEFINE(type, name) type p_##name = nullptr;
GL_API_BASE(GL_API_DEFINE)
GL_API_REQUIRED(GL_API_DEFINE)
GL_API_OPTIONAL(GL_API_DEFINE)
#undef GL_API_DEFINE

PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

namespace {

// Binding framebuffer 0 reaches the window; the present thread that would redirect it does
// not exist yet, so every bind passes through.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fbo) { p_glBindFramebuffer_raw(target, fbo); }

}  // namespace

int gl_api_load() {
    int ok = 1;
#define GL_API_LOAD_REQ(type, name)                     \
    p_##name = (type)psx_sdl_gl_proc(#name);            \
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
