// The SPU mixer's plain form, kept as the model the runtime's mixer is tested against.
#pragma once

#include <cstdint>

// As spu_catch_up: renders what is owed up to the guest clock into the output ring.
uint64_t spu_ref_catch_up();
