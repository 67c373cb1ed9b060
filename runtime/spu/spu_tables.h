// Read-only tables of the SPU.
#pragma once

#include <cstdint>

extern const int16_t spu_gauss_table[512];
