/* Drawing: two 320x240 buffers, an ordering table cleared by DMA channel 6 and sent to the GPU
   by DMA channel 2 in linked-list mode, textures with their colour tables, and the HUD font. */
#ifndef DEMO_GFX_H
#define DEMO_GFX_H

#include <stdint.h>

#define SCREEN_W 320
#define SCREEN_H 240
#define OT_LEN 256

/* Texture page of every texture: 4-bit texels from VRAM x 640. */
#define TEX_PAGE_X 640
#define TPAGE_BITS (TEX_PAGE_X / 64)
#define CLUT_ID(x, y) ((uint32_t)(((x) >> 4) | ((y) << 6)))

/* The demo's texture file: "MVTX", bpp, width, height, colour-table length, the table, then the
   texels row by row (as written by tools/mktexture.py). */
typedef struct {
    uint32_t magic;
    uint16_t bpp, width, height, clut_len;
} TexHeader;

void gfx_init(void);
/* Starts a frame in the back buffer: waits for the last list, clears the table. */
void gfx_begin(uint32_t clear_rgb);
/* Sends the table and shows the buffer once the vertical blank has passed. */
void gfx_end(void);
uint32_t* gfx_alloc(uint32_t words);
/* Video memory row of the buffer being drawn. */
uint32_t gfx_back_y(void);
void gfx_link(uint32_t* prim, uint32_t words, uint32_t z);

/* Uploads a texture file's texels to (x, y) and its table to (cx, cy). */
int gfx_upload_texture(const void* file, uint32_t x, uint32_t y, uint32_t cx, uint32_t cy);
void gfx_upload_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* pixels);

void gfx_sprite(int x, int y, int w, int h, uint32_t u, uint32_t v, uint32_t clut, uint32_t rgb, uint32_t z);
void gfx_text(int x, int y, const char* s, uint32_t rgb);
void gfx_tile(int x, int y, int w, int h, uint32_t rgb, uint32_t z);

/* Buffers swapped so far. */
extern uint32_t gfx_frames;

#endif
