// TEMPORARY: stands in for the machine core's clock and interrupt headers until they land.
#pragma once
#include <cstdint>
uint64_t psx_get_cycle_count();
void psx_irq_raise(uint32_t line, uint32_t detail);
int psx_peek_word(uint32_t address, uint32_t* out);
