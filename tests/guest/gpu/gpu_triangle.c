/* Resets the GPU, draws a red triangle by storing its words to GP0 and reads the pixels back
   through GPUREAD. */
#include "gpu_common.h"

int main(void) {
    gpu_reset_and_clear();
    for (int i = 0; i < 4; ++i) GP0 = triangle_cmd[i];
    gpu_check_triangle();
    return guest_verdict("gpu_triangle");
}
