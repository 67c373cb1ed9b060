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
    /* How much lighter (or darker) floor line `line` is at frame f: the game asks it every frame
       for each of the floor's 8 rows and 8 columns, lines 0 to 7 the rows and 8 to 15 the columns,
       and adds a tile's row and column answers to its shade. */
    int32_t (*floor_wave)(uint32_t frame, uint32_t line);
} OverlayExports;

/* Places the round's gems: GEM_COUNT (x, z) pairs on the floor, and fills `out`; answers how
   many gems it placed. */
typedef int (*OverlayPlaceGems)(const OverlayApi* api, int16_t* gems, uint32_t round, OverlayExports* out);

#endif
