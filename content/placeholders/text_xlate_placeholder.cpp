// Stand-in for the text translation layer: never armed, so nothing is looked at or replaced.
// Delete when the translation layer lands.
#include "content/text_xlate.h"

extern "C" void text_xlate_on_dispatch(CPUState*, uint32_t) {}
void text_xlate_vram_upload(int, int, int, int) {}
