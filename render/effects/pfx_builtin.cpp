// The four built-in fragment-shader bodies and the three built-in presets. A body leaves out the
// version line and the declarations the executor puts before it: v_uv, o, u_rcp, u_size, u_org
// and the pass's input samplers.
#include "render/effects/pfx_builtin.h"

#include <cstring>

#include "render/effects/pfx_chain.h"

namespace {

// Anti-aliasing along luma edges: a probe each way along the edge finds its ends, and the pixel is
// read again moved across the edge by the larger of the edge and sub-pixel offsets.
const char* const FXAA_FS = R"(uniform float u_quality;
float fxaa_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 fxaa_tap(vec2 p) { return textureLod(u_tex, p, 0.0).rgb; }
float fxaa_l(vec2 p) { return fxaa_luma(fxaa_tap(p)); }
// Round 1 places the probes one texel out; later rounds move them on.
float fxaa_round(int i) { return i == 0 ? 1.0 : (i < 4 ? 1.5 : (i < 7 ? 2.0 : 4.0)); }
void main() {
    vec2 r = u_rcp;
    vec3 cm = fxaa_tap(v_uv);
    float lM = fxaa_luma(cm);
    float lN = fxaa_l(v_uv + vec2(0.0, r.y));
    float lS = fxaa_l(v_uv - vec2(0.0, r.y));
    float lE = fxaa_l(v_uv + vec2(r.x, 0.0));
    float lW = fxaa_l(v_uv - vec2(r.x, 0.0));
    float hi = max(lM, max(max(lN, lS), max(lE, lW)));
    float lo = min(lM, min(min(lN, lS), min(lE, lW)));
    float range = hi - lo;
    bool hq = u_quality > 0.5;
    if (range < max(hq ? 0.0417 : 0.0625, 0.125 * hi)) {
        o = vec4(cm, 1.0);
        return;
    }
    float lNE = fxaa_l(v_uv + r);
    float lSW = fxaa_l(v_uv - r);
    float lNW = fxaa_l(v_uv + vec2(-r.x, r.y));
    float lSE = fxaa_l(v_uv + vec2(r.x, -r.y));
    float eh = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
    float ev = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
    bool horizontal = eh >= ev;
    float l1 = horizontal ? lS : lW;
    float l2 = horizontal ? lN : lE;
    float g1 = abs(l1 - lM), g2 = abs(l2 - lM);
    bool first = g1 >= g2;
    vec2 across = horizontal ? vec2(0.0, r.y) : vec2(r.x, 0.0);
    if (first) across = -across;
    float grad = 0.25 * max(g1, g2);
    float local = 0.5 * (lM + (first ? l1 : l2));
    vec2 along = horizontal ? vec2(r.x, 0.0) : vec2(0.0, r.y);
    vec2 start = v_uv + 0.5 * across;
    float dn = 1.0, dp = 1.0;
    float en = fxaa_l(start - along) - local, ep = fxaa_l(start + along) - local;
    bool sn = abs(en) >= grad, sp = abs(ep) >= grad;
    int rounds = hq ? 11 : 7;
    for (int i = 1; i < rounds && !(sn && sp); ++i) {
        float len = fxaa_round(i);
        if (!sn) {
            dn += len;
            en = fxaa_l(start - along * dn) - local;
            sn = abs(en) >= grad;
        }
        if (!sp) {
            dp += len;
            ep = fxaa_l(start + along * dp) - local;
            sp = abs(ep) >= grad;
        }
    }
    float nearer = min(dn, dp);
    float end_diff = dn < dp ? en : ep;
    float edge = ((end_diff < 0.0) != (lM - local < 0.0)) ? 0.5 - nearer / (dn + dp) : 0.0;
    float a = (2.0 * (lN + lS + lE + lW) + lNE + lNW + lSE + lSW) / 12.0;
    float s = smoothstep(0.0, 1.0, clamp(abs(a - lM) / range, 0.0, 1.0));
    o = vec4(fxaa_tap(v_uv + across * max(edge, s * s * 0.75)), 1.0);
}
)";

// The masked picture's bright part, with a soft knee below the threshold.
const char* const BLOOM_BRIGHT_FS = R"(uniform float u_thr;
void main() {
    vec2 q = 0.25 / u_size;
    float m = 0.25 * (textureLod(u_mask, v_uv + vec2(q.x, q.y), 0.0).r + textureLod(u_mask, v_uv + vec2(-q.x, q.y), 0.0).r +
                      textureLod(u_mask, v_uv + vec2(q.x, -q.y), 0.0).r + textureLod(u_mask, v_uv - q, 0.0).r);
    vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 0.00001);
    o = vec4(c * max(s, l - u_thr) / max(l, 0.0001), 1.0);
}
)";

// A nine-tap Gaussian taken with five linear reads along u_dir.
const char* const BLUR_FS = R"(uniform vec2 u_dir;
void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = 0.2270270 * textureLod(u_tex, v_uv, 0.0).rgb +
             0.3162162 * (textureLod(u_tex, v_uv + 1.3846154 * d, 0.0).rgb +
                          textureLod(u_tex, v_uv - 1.3846154 * d, 0.0).rgb) +
             0.0702703 * (textureLod(u_tex, v_uv + 3.2307692 * d, 0.0).rgb +
                          textureLod(u_tex, v_uv - 3.2307692 * d, 0.0).rgb);
    o = vec4(c, 1.0);
}
)";

// The glow inside the mask only, added by the pass's screen blend (alpha 0 leaves the window's).
const char* const BLOOM_COMPOSITE_FS = R"(uniform float u_strength;
void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
    o = vec4(clamp(textureLod(u_bloom, v_uv, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Both pointers refer to string literals, which live as long as the program, so nothing here is
// ever freed.
struct Shader {
    const char* name;
    // A body declares its own tuning uniforms, and the presets below set them by the same names:
    // u_quality, u_thr, u_dir and u_strength. Renaming one means changing both places.
    const char* body;
};
// The presets refer to these names after the prefix "builtin:", which is not part of the name
// stored here.
const Shader k_shaders[] = {
    {"fxaa", FXAA_FS},
    {"bloom_bright", BLOOM_BRIGHT_FS},
    {"blur", BLUR_FS},
    {"bloom_composite", BLOOM_COMPOSITE_FS},
};

// With u_quality 0 the edge search makes at most six further rounds and reaches 1 + 3 * 1.5 + 3 *
// 2 = 11.5 texels each way. Pixels whose local luma range is below 0.0625, or below an eighth of
// the brightest neighbour, are left as they are.
const char* const FXAA_PFX = "pfx 1\npass fxaa\n  shader builtin:fxaa\n  input u_tex source\n  uniform u_quality 0\n";
const char* const FXAA_HQ_PFX =
    "pfx 1\npass fxaa\n  shader builtin:fxaa\n  input u_tex source\n  uniform u_quality 1\n";

#define PFX_BLUR_PASS(name, dir)                                                                             \
    "pass " name "\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n  format rgba16f\n"        \
    "  generated reuse\n  uniform u_dir " dir "\n"
const char* const BLOOM_PFX =
    "pfx 1\n"
    "# [video] bloom: glow from 3D and additive primitives only (the mask).\n"
    "# Smooth motion's generated frames reuse the real frame's glow (bright and\n"
    "# blur) and run only the masked composite over their own picture. Nothing\n"
    "# copies the full-size image: the bright pass reads it already scaled\n"
    "# down and the composite blends onto the window.\n"
    "pass bright\n  shader builtin:bloom_bright\n  input u_tex source_down\n  input u_mask mask\n  scale 0.25\n"
    "  format rgba16f\n  uniform u_thr 0.55\n  generated reuse\n" PFX_BLUR_PASS("h1", "1 0") PFX_BLUR_PASS("v1", "0 1")
        PFX_BLUR_PASS("h2", "2 0") PFX_BLUR_PASS("v2", "0 2") PFX_BLUR_PASS("h3", "3 0") PFX_BLUR_PASS("v3", "0 3")
    "pass composite\n  shader builtin:bloom_composite\n  input u_bloom previous\n  input u_mask mask\n"
    "  blend screen\n  uniform u_strength 1.0\n";
#undef PFX_BLUR_PASS

}  // namespace

// The match is exact and case-sensitive. A null or unknown name gives nullptr, and the returned
// text is static, so the caller must not free it.
const char* pfx_builtin_shader(const char* name) {
    for (const Shader& s : k_shaders)
        if (name && std::strcmp(s.name, name) == 0) return s.body;
    return nullptr;
}

// Preset names are separate from shader names: "fxaa" is both, "fxaa_hq" is only a preset that
// reuses the fxaa shader, and "bloom" combines three shaders. The result is the preset's text,
// still to be parsed, and belongs to this table of literals.
const char* pfx_builtin_preset(const char* name) {
    // strcmp must not be given a null pointer, so this check has to come before the comparisons.
    if (!name) return nullptr;
    if (std::strcmp(name, "bloom") == 0) return BLOOM_PFX;
    if (std::strcmp(name, "fxaa") == 0) return FXAA_PFX;
    if (std::strcmp(name, "fxaa_hq") == 0) return FXAA_HQ_PFX;
    return nullptr;
}
