// GLSL 330 texts of the renderer's programs. Not for callers outside render/gl.
#pragma once

extern const char* const GLSH_PRESENT_VS;  // full-screen triangle, shared by present and blend
extern const char* const GLSH_PRESENT_FS;
extern const char* const GLSH_PRESENT_PLAIN_FS;
extern const char* const GLSH_PRESENT_COPY_VS;
extern const char* const GLSH_PRESENT_COPY_FS;
extern const char* const GLSH_INTERP_FS;
extern const char* const GLSH_GEO_VS;
extern const char* const GLSH_GEO_GS;  // triangles only: hands fragments all three vertices
extern const char* const GLSH_GEO_FS;
extern const char* const GLSH_TEX_VS;
extern const char* const GLSH_TEX_GS;
extern const char* const GLSH_TEX_FS;
extern const char* const GLSH_BLIT_VS;
extern const char* const GLSH_BLIT_HI_VS;
extern const char* const GLSH_BLIT_FS;
extern const char* const GLSH_FULL_VS;  // full-screen triangle without texture coordinates
extern const char* const GLSH_PACK_FS;
extern const char* const GLSH_STENCIL_FS;
