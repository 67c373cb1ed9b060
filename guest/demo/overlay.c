/* The code overlay: read from the disc into RAM by the game and called there, so it runs in the
   interpreter while the game's own code runs compiled. It keeps no static data (nothing clears
   a BSS for it) and calls back into the game only through the table it is handed. */
#include "overlay.h"

__attribute__((section(".text.start"))) int _start(const OverlayApi* api, int16_t* gems, uint32_t round) {
    uint32_t seed = 0x2545F491u ^ (round * 0x9E3779B9u);
    for (int i = 0; i < GEM_COUNT; ++i) {
        seed = seed * 1103515245u + 12345u;
        /* on the floor within +-768, never where the player starts */
        int x = (int)((seed >> 16) % 1537u) - 768;
        seed = seed * 1103515245u + 12345u;
        int z = (int)((seed >> 16) % 1537u) - 768;
        if (x > -200 && x < 200 && z > -200 && z < 200) x += x < 0 ? -400 : 400;
        gems[2 * i] = (int16_t)x;
        gems[2 * i + 1] = (int16_t)z;
    }
    api->print("OVERLAY: round %u gems placed %d\n", round, GEM_COUNT);
    return GEM_COUNT;
}
