// Stand-in for precise interrupt slices. Delete when precise slices land.
#include "main/placeholders/precise_slice_placeholder.h"

extern "C" {
uint64_t g_slice_fired = 0, g_slice_irq_taken = 0;
uint32_t g_slice_exit_pc = 0, g_slice_exit_reason = 0, g_slice_exit_iter = 0, g_slice_exit_dispatchable = 0,
         g_slice_exit_dirty = 0, g_slice_exit_in_text = 0, g_slice_exit_want = 0;
void psx_precise_slice_init_from_env(void) {}
}
