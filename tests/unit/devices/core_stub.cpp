// TEMPORARY clock and interrupt stand-ins for device tests until the machine core lands.
#include <cstdint>
uint64_t g_test_cycles;
uint32_t g_test_irq_mask;
uint64_t psx_get_cycle_count() { return g_test_cycles; }
void psx_irq_raise(uint32_t line, uint32_t) { g_test_irq_mask |= 1u << line; }
int psx_peek_word(uint32_t, uint32_t* out) { *out = 0; return 1; }
