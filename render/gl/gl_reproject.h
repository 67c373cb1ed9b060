// Frame generation's reprojection in the OpenGL renderer: the scene pictures of the last two real
// frames, the depth map built from a frame's own triangles, the programs that warp and repair the
// picture, and the flags the redraw reads while it draws over a warped picture. Not for callers
// outside render/gl (and its tests).
#pragma once

#include <atomic>
#include <cstdint>

#include "render/effects/frame_gen_reproject.h"
#include "render/gl/gl_api.h"

// The warp's blocks: RP_BLOCK x RP_BLOCK native cells, and RP_LEVELS sizes above it, each twice
// the one below.
enum { RP_BLOCK = 8, RP_LEVELS = 2 };
// A cell's bits as the judging pass writes them: drawn; on the plane of its block (shifted left
// by the block's level); holding a 2D element or a small moving one.
enum { RP_CELL_DRAWN = 1, RP_CELL_PLANE = 2, RP_CELL_KEEPS = 16 };

struct GlReproject {
    GLuint zprog, wprog, rprog, cprog;
    GLint z_uSize;
    GLint w_uZ, w_uZsize, w_uZs, w_uGrid, w_uSize, w_uOx, w_uWhole, w_uView, w_uM, w_uSrc, w_uSrcOrg, w_uS, w_uDbg;
    GLint r_uSrc, r_uZ, r_uZsize, r_uOrg, r_uSrcOrg, r_uS, r_uPrev, r_uHasPrev, r_uDbg;
    GLint c_uZ, c_uZsize, c_uZs, c_uBlock;
    GLuint vbo, vao, evao;
    // The warp's grid has one vertex per grid point of the native picture. Its index buffer, made
    // with each depth map: six indices per block drawn whole (n_whole), then six per cell drawn
    // alone (n_cells), none for cells the warp would not draw.
    GLuint ibo;
    uint32_t n_whole, n_cells;
    // No cell of the depth map holds anything in front of the warp: the picture under it is a
    // copy of the base picture.
    int base_copy;
    uint32_t* idx;
    size_t idx_cap;
    // Per native cell of the depth map's picture, read back to sort the blocks.
    GLuint cfbo, ctex;
    int cw, ch;
    uint8_t* cells;
    size_t cells_cap;
    int dbg, noprev;  // read when the programs are built
    // Scene pictures: the displayed picture of a real frame at the internal scale.
    GLuint ls_fbo[2], ls_tex[2];
    int ls_w[2], ls_h[2], ls_S[2];
    int ls_li[2] = {-1, -1};  // ring slot held, -1 none
    int ls_new;
    // The depth map: inverse depth, class, view, 1 per texel, twice the native size.
    GLuint zfbo, ztex;
    int zw, zh;
    uint64_t key;
    RpVerts verts;
    uint8_t* needle;  // per projection record of the base: a small moving 2D element
    uint32_t needle_n, needle_cap;
    // Set exactly while the redraw draws over a warped picture.
    int objects_only, reprojected_now;
    // Statistics, read from other threads.
    std::atomic<float> t_z, t_w;
    std::atomic<uint32_t> zn;
    std::atomic<uint64_t> frames, fallbacks;
    int refuse_build;  // tests: the programs fail to build
};
extern GlReproject g_rp;

// The planning step, right after the newer real frame of slot li was presented and kept: its
// displayed picture is copied aside for the warp.
void gl_rp_capture(int li);
// 1 when slot li's picture was captured.
int gl_rp_has_scene(int li);
// A new context: the old one's names are gone.
void gl_rp_forget_gl();
