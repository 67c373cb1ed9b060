// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: GPU emulation and widescreen (the automatic-HUD prepass over DMA channel 2 lists and
// its validation hooks).
#include <cstdint>

extern "C" {
int gpu_ws_prepass_linked_list(uint32_t) { return 0; }
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
}
