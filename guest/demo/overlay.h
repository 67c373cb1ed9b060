/* The contract between the game and its code overlay (OVERLAY.BIN, loaded at OVERLAY_ADDR). */
#ifndef DEMO_OVERLAY_H
#define DEMO_OVERLAY_H

#include <stdint.h>

#define OVERLAY_ADDR 0x80100000u
#define OVERLAY_MAX 16384u
#define GEM_COUNT 16

typedef struct {
    void (*print)(const char* fmt, ...);
} OverlayApi;

/* Places the round's gems: GEM_COUNT (x, z) pairs on the floor; answers how many it placed. */
typedef int (*OverlayPlaceGems)(const OverlayApi* api, int16_t* gems, uint32_t round);

#endif
