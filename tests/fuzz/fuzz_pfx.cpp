// Post-effect chain texts: parsed as text with the built-in loader, and loaded as a chain file
// whose shader files lie beside it. A parse that succeeds must give a chain the executor can
// trust; any crash, leak or sanitizer report is a fault.
#include <cstdlib>
#include <string>

#include "render/effects/pfx_chain.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// What the executor relies on in a parsed chain.
void check_chain(int ok, const PfxChain& c) {
    if (!ok) {
        require(c.pass_count == 0);
        for (const PfxPass& p : c.passes) require(p.source == nullptr);
        return;
    }
    require(c.pass_count >= 1 && c.pass_count <= PFX_MAX_PASSES);
    for (int i = 0; i < c.pass_count; ++i) {
        const PfxPass& p = c.passes[i];
        require(p.source != nullptr);
        require(p.scale > 0.0f && p.scale <= 4.0f);
        require(p.input_count >= 0 && p.input_count <= PFX_MAX_INPUTS);
        require(p.uniform_count >= 0 && p.uniform_count <= PFX_MAX_UNIFORMS);
        for (int j = 0; j < p.input_count; ++j)
            require(p.inputs[j].source >= PFX_SRC_SOURCE_DOWN && p.inputs[j].source < i);
        for (int j = 0; j < p.uniform_count; ++j) require(p.uniforms[j].count >= 1 && p.uniforms[j].count <= 4);
        require(i + 1 == c.pass_count || p.blend == PFX_BLEND_REPLACE);
    }
    require(c.passes[c.pass_count - 1].scale == 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool shaders = [] {
        const char body[] = "void main() { o = texture(u_tex, v_uv); }\n";
        fuzz::write_input("s.glsl", reinterpret_cast<const uint8_t*>(body), sizeof body - 1);
        return true;
    }();
    (void)shaders;
    const std::string text(reinterpret_cast<const char*>(data), size);  // a NUL inside ends the text
    PfxChain c{};
    char err[256];
    check_chain(pfx_chain_parse(text.c_str(), "fuzz", nullptr, nullptr, &c, err, sizeof err), c);
    pfx_chain_free(&c);
    const std::string path = fuzz::write_input("chain.pfx", data, size);
    check_chain(pfx_chain_load_file(path.c_str(), &c, err, sizeof err), c);
    pfx_chain_free(&c);
    return 0;
}
