// Feeds GP0 command words to the test-only rasteriser model the way the hardware's command
// decoder reads them: drawing state, polygons (split into two triangles), rectangles, lines,
// fills, copies and uploads. A VRAM-to-CPU read is taken in and dropped (it changes nothing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ref_model.h"

namespace ref {

struct Gp0Decoder {
    std::vector<uint32_t> cmd;  // the command being gathered
    int need = 0;               // words the command still needs (polylines: until the end mark)
    bool polyline = false;
    // A CPU-to-VRAM upload in progress.
    int up_x = 0, up_y = 0, up_w = 0, up_h = 0, up_i = 0, up_words = 0;
    int off_x = 0, off_y = 0;  // drawing offset
    uint32_t texpage = 0;      // E1 as last set (by E1 or a textured polygon)
    bool dither = false;
    std::string error;  // first command the model cannot draw
};

void gp0_word(Model& m, Gp0Decoder& d, uint32_t word);
void gp1_word(Model& m, Gp0Decoder& d, uint32_t word);

}  // namespace ref
