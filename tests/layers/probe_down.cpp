// Calls only down: the runtime's own backend table. Must link.
#include "runtime/gpu/gpu_backend.h"

int main() {
    gr_install_backend(nullptr);
    return gr_hardware();
}
