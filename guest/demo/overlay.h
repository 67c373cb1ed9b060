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

/* What the overlay hands back for the game to call while the round runs. */
typedef struct {
    /* How the gem to pick up turns and how high it hovers at frame f of the round; the game
       asks both every frame. */
    uint32_t (*gem_spin)(uint32_t frame);
    int32_t (*gem_lift)(uint32_t frame);
} OverlayExports;

/* Places the round's gems: GEM_COUNT (x, z) pairs on the floor, and fills `out`; answers how
   many gems it placed. */
typedef int (*OverlayPlaceGems)(const OverlayApi* api, int16_t* gems, uint32_t round, OverlayExports* out);

#endif
