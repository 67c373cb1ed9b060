// GP0 fixture streams for the window tests: the steps of a fixture file and a fresh GPU on the
// OpenGL backend.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_test_util.h"
#include "render/gl/gl_renderer.h"

struct Step {
    char op;  // '0' gp0, '1' gp1, 'e' expect
    std::vector<uint32_t> words;
};

inline std::vector<Step> read_fixture(const std::string& name) {
    std::ifstream in(std::string(GPU_FIXTURE_DIR) + "/" + name);
    std::vector<Step> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string op;
        if (!(ss >> op) || op[0] == '#') continue;
        Step s;
        uint32_t w;
        if (op == "gp0" || op == "gp1") {
            s.op = op == "gp0" ? '0' : '1';
            while (ss >> std::hex >> w) s.words.push_back(w);
        } else if (op == "expect") {
            int x, y;
            ss >> std::dec >> x >> y >> std::hex >> w;
            s.op = 'e';
            s.words = {(uint32_t)x, (uint32_t)y, w};
        } else {
            continue;  // region CRCs are covered by the whole-image comparison
        }
        out.push_back(s);
    }
    return out;
}

inline void fresh_gl_gpu() {
    fresh_gpu();
    gr_install_backend_for_test(gl_backend_get(), 1);
    gpu_init();
    gl_renderer_restage_vram_after_savestate();
}
