// The reprojection method's shader texts.
#pragma once

// Declares the GLSL texts as constant string pointers, so that every includer shares one
// definition of each.
extern const char* const GLSH_RP_FULL_VS;
extern const char* const GLSH_RP_DEPTH_VS;
extern const char* const GLSH_RP_DEPTH_FS;
extern const char* const GLSH_RP_WARP_VS;
extern const char* const GLSH_RP_WARP_FS;
extern const char* const GLSH_RP_CELLS_FS;
extern const char* const GLSH_RP_RESOLVE_FS;
