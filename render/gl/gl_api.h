// OpenGL entry points of the renderer, loaded once through the platform's loader. Each
// function is a pointer named p_ plus its OpenGL name. Not for callers outside render/gl.
#pragma once

#include <GL/glcorearb.h>

// OpenGL 1.1 functions the renderer uses.
#define GL_API_BASE(X)                                                                                                 \
    X(PFNGLVIEWPORTPROC, glViewport)                                                                                   \
    X(PFNGLCLEARPROC, glClear)                                                                                         \
    X(PFNGLCLEARCOLORPROC, glClearColor) X(PFNGLCLEARSTENCILPROC, glClearStencil) X(                                   \
        PFNGLSTENCILMASKPROC, glStencilMask) X(PFNGLSTENCILFUNCPROC, glStencilFunc) X(PFNGLSTENCILOPPROC, glStencilOp) \
        X(PFNGLENABLEPROC, glEnable) X(PFNGLDISABLEPROC, glDisable) X(PFNGLSCISSORPROC, glScissor)                     \
            X(PFNGLTEXIMAGE2DPROC, glTexImage2D) X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                            \
                X(PFNGLTEXPARAMETERIPROC, glTexParameteri) X(PFNGLGENTEXTURESPROC, glGenTextures)                      \
                X(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv)                                             \
                X(PFNGLGETTEXLEVELPARAMETERIVPROC, glGetTexLevelParameteriv)                                   \
                    X(PFNGLDELETETEXTURESPROC, glDeleteTextures) X(PFNGLBINDTEXTUREPROC, glBindTexture)                \
                        X(PFNGLREADPIXELSPROC, glReadPixels) X(PFNGLGETINTEGERVPROC, glGetIntegerv)                    \
                            X(PFNGLGETSTRINGPROC, glGetString) X(PFNGLGETERRORPROC, glGetError)                        \
                                X(PFNGLFINISHPROC, glFinish) X(PFNGLFLUSHPROC, glFlush)                                \
                                    X(PFNGLPIXELSTOREIPROC, glPixelStorei) X(PFNGLDRAWARRAYSPROC, glDrawArrays)        \
                                        X(PFNGLCOLORMASKPROC, glColorMask) X(PFNGLLINEWIDTHPROC, glLineWidth)          \
                                            X(PFNGLREADBUFFERPROC, glReadBuffer) X(PFNGLDRAWBUFFERPROC, glDrawBuffer)  \
                                                X(PFNGLBLENDFUNCPROC, glBlendFunc) X(PFNGLISENABLEDPROC, glIsEnabled)  \
                                                    X(PFNGLDEPTHMASKPROC, glDepthMask)                                 \
                                                        X(PFNGLDEPTHFUNCPROC, glDepthFunc)                             \
                                                            X(PFNGLDRAWELEMENTSPROC, glDrawElements)

// The 46 required entry points beyond OpenGL 1.1, in loading order.
#define GL_API_REQUIRED(X)                                                                                             \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                           \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                           \
    X(PFNGLCOMPILESHADERPROC, glCompileShader) X(PFNGLGETSHADERIVPROC, glGetShaderiv) X(                               \
        PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog) X(PFNGLDELETESHADERPROC, glDeleteShader)                        \
        X(PFNGLCREATEPROGRAMPROC, glCreateProgram) X(PFNGLATTACHSHADERPROC, glAttachShader) X(                         \
            PFNGLLINKPROGRAMPROC, glLinkProgram) X(PFNGLGETPROGRAMIVPROC,                                              \
                                                   glGetProgramiv) X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)  \
            X(PFNGLUSEPROGRAMPROC, glUseProgram) X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation) X(               \
                PFNGLUNIFORM1IPROC, glUniform1i) X(PFNGLUNIFORM1FPROC, glUniform1f) X(PFNGLUNIFORM2IPROC, glUniform2i) \
                X(PFNGLUNIFORM4IPROC, glUniform4i) X(PFNGLUNIFORM2FPROC, glUniform2f) X(                               \
                    PFNGLUNIFORM4FPROC, glUniform4f) X(PFNGLUNIFORM3FPROC, glUniform3f)                                \
                    X(PFNGLUNIFORM4FVPROC, glUniform4fv) X(PFNGLBLENDCOLORPROC, glBlendColor) X(                       \
                        PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate) X(PFNGLBLENDEQUATIONSEPARATEPROC,             \
                                                                           glBlendEquationSeparate)                    \
                        X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays) X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)  \
                            X(PFNGLACTIVETEXTUREPROC, glActiveTexture) X(PFNGLGENBUFFERSPROC, glGenBuffers)            \
                                X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                             \
                                    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                               \
                                        X(PFNGLBINDBUFFERPROC, glBindBuffer) X(PFNGLBUFFERDATAPROC, glBufferData) X(   \
                                            PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                       \
                                            X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) X(          \
                                                PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)   \
                                                X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                         \
                                                    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer) X(                  \
                                                        PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)             \
                                                        X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D) X(    \
                                                            PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus) \
                                                            X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer) X(          \
                                                                PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)         \
                                                                X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers) \
                                                                    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)   \
                                                                        X(PFNGLRENDERBUFFERSTORAGEPROC,                \
                                                                          glRenderbufferStorage)                       \
                                                                            X(PFNGLFRAMEBUFFERRENDERBUFFERPROC,        \
                                                                              glFramebufferRenderbuffer)

// The 16 optional ones: their users test the pointer.
#define GL_API_OPTIONAL(X)                                                                                      \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                                        \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                                  \
    X(PFNGLBEGINQUERYPROC, glBeginQuery) X(PFNGLENDQUERYPROC, glEndQuery)                                       \
        X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v) X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv) \
            X(PFNGLQUERYCOUNTERPROC, glQueryCounter) X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                 \
                X(PFNGLMAPBUFFERPROC, glMapBuffer) X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                       \
                    X(PFNGLFENCESYNCPROC, glFenceSync) X(PFNGLWAITSYNCPROC, glWaitSync)                         \
                        X(PFNGLDELETESYNCPROC, glDeleteSync) X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform)   \
                            X(PFNGLGETUNIFORMIVPROC, glGetUniformiv) X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)

// Names the renderer's OpenGL functions once, in lists that are expanded with different macros.
// Each entry pairs a pointer type with a function name, so the entry for glClear becomes an extern
// declaration of p_glClear here, and in gl_api.cpp a definition set to nullptr and then a lookup
// of the string "glClear". The pointers stay null until gl_api_load runs, so it has to come before
// any call through them. After it, p_glBindFramebuffer leads to a redirect that may swap
// framebuffer 0 for another surface, while p_glBindFramebuffer_raw still binds exactly what it is
// given.
#define GL_API_DECLARE(type, name) extern type p_##name;
// A new function needs just one entry in one list; the declaration, definition and load follow
// from it. The choice of list decides what a failed lookup means: in the base and required lists
// it makes gl_api_load return 0, though the remaining names are still looked up, while in the
// optional list it leaves a null pointer and the result unchanged. A name must not stand in two
// lists, because gl_api.cpp would then define the same pointer twice. Every line of a list except
// its last has to end in a backslash, or the macro stops there.
GL_API_BASE(GL_API_DECLARE)
GL_API_REQUIRED(GL_API_DECLARE)
GL_API_OPTIONAL(GL_API_DECLARE)
#undef GL_API_DECLARE

// The real framebuffer bind, kept when p_glBindFramebuffer is redirected.
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

// Loads every pointer; returns 1 when all base and required entry points were found.
int gl_api_load();
