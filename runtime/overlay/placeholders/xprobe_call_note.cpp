// PLACEHOLDER for the dirty-RAM call probe's call note; delete when the owner lands.
#include "runtime/overlay/placeholders/xprobe_call_note.h"

extern "C" int dirty_ram_xprobe_call_note(CPUState*, uint32_t, uint32_t, uint32_t) { return 0; }
