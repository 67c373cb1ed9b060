// Stand-in for the mod runtime's guest-memory interface: reads answer 0 and writes are
// dropped. Delete when the mod runtime lands.
#include <cstdint>

extern "C" {
uint32_t psx_mod_read_half(uint32_t) { return 0; }
uint32_t psx_mod_read_word(uint32_t) { return 0; }
void psx_mod_write_half(uint32_t, uint32_t) {}
void psx_mod_write_word(uint32_t, uint32_t) {}
}
