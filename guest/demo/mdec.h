/* The title picture: an MDEC stream (tools/mkmdec.py) decoded by the MDEC into 15-bit pixels
   and kept in video memory beside the two display buffers. */
#ifndef DEMO_MDEC_H
#define DEMO_MDEC_H

#include <stdint.h>

#define TITLE_VRAM_X 320

/* Decodes the picture file at src into VRAM (TITLE_VRAM_X, 0); its macroblock count, or -1. */
int mdec_show_title(const void* src);

#endif
