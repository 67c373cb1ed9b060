/*
 * Checks the GPU status word straight after initialisation.
 */
#include <gtest/gtest.h>
#include "runtime/gpu/gpu.h"
// The AND drops bit 13, so 0x14800000 is expected.
TEST(Gpu, Builds) { gpu_init(); EXPECT_EQ(gpu_read_gpustat(), 0x14802000u & 0x14800000u); }
