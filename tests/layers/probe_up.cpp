// A runtime-layer program that calls the OpenGL renderer above it. Must not link.
#include "runtime/gpu/gpu_backend.h"

const GpuBackend* gl_backend_get();  // render/gl/gl_renderer.h

int main() {
    gr_install_backend(gl_backend_get());
    return gr_hardware();
}
