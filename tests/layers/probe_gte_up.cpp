// A program at the GTE's layer that asks the GPU's widescreen layer above it. Must not link.
#include "runtime/gpu/gpu_ws.h"

int main() { return gpu_ws_present_native_43(); }
