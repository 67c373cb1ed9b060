// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: GPU emulation and widescreen (linked-list bookkeeping of DMA channel 2 walks).
#include <cstdint>

extern "C" {
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_restore_linked_list_rank(int32_t) {}
int gpu_ws_prepass_linked_list(uint32_t) { return 0; }
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
}
