// The arithmetic here is the renderer's contract with the software rasteriser: colours
// are 5-bit values held as k*8/255 (accurate) or k/31, and the vertex shift puts OpenGL's
// pixel-centre samples onto the console's integer grid.
#include "render/gl/gl_shaders.h"

const char* const GLSH_PRESENT_VS = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, p * 0.5);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

#define GLSH_SCANLINE_GAMMA                                                              \
    "uniform int u_scanline; uniform float u_scanline_strength, u_scanline_lines,"       \
    " u_scanline_scale, u_gamma;\n"                                                      \
    "vec3 finish(vec3 c, vec2 uv) {\n"                                                   \
    "    if (u_scanline != 0) {\n"                                                       \
    "        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                    \
    "        float beam = sin(3.14159265 * fract(uv.y * u_scanline_lines));\n"           \
    "        c *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"                    \
    "    }\n"                                                                            \
    "    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n" \
    "    return c;\n"                                                                    \
    "}\n"

const char* const GLSH_PRESENT_FS = "#version 330 core\n"
    "uniform sampler2D u_tex; uniform vec4 u_uv_rect; uniform vec2 u_tex_size, u_sharp_scale;\n"
    "uniform int u_sharp, u_chroma;\n"
    "in vec2 v_uv; out vec4 frag;\n" GLSH_SCANLINE_GAMMA R"(
vec4 clamp_uv(vec2 uv) {
    return texture(u_tex, clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw)));
}
vec3 rgb2ycc(vec3 c) {
    return vec3(dot(c, vec3(0.299, 0.587, 0.114)), dot(c, vec3(-0.168736, -0.331264, 0.5)),
                dot(c, vec3(0.5, -0.418688, -0.081312)));
}
void main() {
    vec2 uv = v_uv;
    vec4 c;
    if (u_sharp == 1) {
        vec2 s = max(u_sharp_scale, vec2(1.0));
        vec2 t = uv * u_tex_size;
        vec2 base = floor(t);
        vec2 f = t - base - 0.5;
        vec2 band = 0.5 - 0.5 / s;
        vec2 g = sign(f) * max(abs(f) - band, 0.0) * s;
        c = clamp_uv((base + 0.5 + g) / u_tex_size);
    } else if (u_sharp == 3) {
        vec2 f = 1.0 / max(u_sharp_scale, vec2(1e-6));
        ivec2 n = ivec2(clamp(ceil(f * 0.5), vec2(1.0), vec2(8.0)));
        vec2 step_uv = f / vec2(n) / u_tex_size;
        vec2 start = uv - step_uv * (vec2(n) - 1.0) * 0.5;
        vec4 sum = vec4(0.0);
        for (int j = 0; j < n.y; ++j)
            for (int i = 0; i < n.x; ++i) sum += clamp_uv(start + step_uv * vec2(i, j));
        c = sum / float(n.x * n.y);
    } else {
        c = clamp_uv(uv);
    }
    vec3 rgb = c.rgb;
    if (u_chroma != 0) {
        vec2 texel = 1.0 / u_tex_size;
        vec2 centre = (floor(uv * u_tex_size) + 0.5) * texel;
        vec2 cc = vec2(0.0);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                float w = float((2 - abs(i)) * (2 - abs(j))) / 16.0;
                cc += rgb2ycc(clamp_uv(centre + vec2(i, j) * texel).rgb).yz * w;
            }
        float y = rgb2ycc(rgb).x;
        rgb = clamp(vec3(y + 1.402 * cc.y, y - 0.344136 * cc.x - 0.714136 * cc.y, y + 1.772 * cc.x),
                    0.0, 1.0);
    }
    frag = vec4(finish(rgb, uv), 1.0);
}
)";

const char* const GLSH_INTERP_FS = "#version 330 core\n"
    "uniform sampler2D u_prev, u_curr; uniform float u_alpha; uniform int u_blend_mode;\n"
    "in vec2 v_uv; out vec4 frag;\n" GLSH_SCANLINE_GAMMA R"(
void main() {
    vec3 a = texture(u_prev, v_uv).rgb;
    vec3 b = texture(u_curr, v_uv).rgb;
    float alpha = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(a - b);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        alpha = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    frag = vec4(finish(mix(a, b, alpha), v_uv), 1.0);
}
)";

// Shared by the geometry and textured vertex programs: stretch, placement and the code.
#define GLSH_PLACE                                                                        \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;\n"             \
    "vec2 place(vec2 p) {\n"                                                              \
    "    float x = p.x;\n"                                                                \
    "    if (u_xscale >= 0.0) x = (x - u_xcenter) * u_xscale + u_xcenter;\n"              \
    "    else {\n"                                                                        \
    "        float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;\n" \
    "        if (x < l) x = l + (x - l) * s; else if (x > r) x = r + (x - r) * s;\n"      \
    "    }\n"                                                                             \
    "    return vec2((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);\n" \
    "}\n"                                                                                 \
    "float depth_of(float sz) {\n"                                                        \
    "    float b = sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0);\n"                \
    "    return 1.0 - 512.0 / (max(b, 1.0) + 256.0);\n"                                   \
    "}\n"

#define GLSH_DITHER                                                                       \
    "uniform int u_dither, u_accurate;\n"                                                 \
    "const int DTAB[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);\n" \
    "vec3 dither(vec3 c, vec2 native_pos) {\n"                                            \
    "    ivec2 p = u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native_pos));\n"  \
    "    int m = DTAB[(p.y & 3) * 4 + (p.x & 3)];\n"                                      \
    "    vec3 k = clamp(floor((c * 255.0 + float(m)) / 8.0), 0.0, 31.0);\n"               \
    "    return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"                          \
    "}\n"

const char* const GLSH_GEO_VS = "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\nlayout(location = 1) in vec4 a_col;\n"
    "uniform int u_accurate;\n"
    "out vec3 v_col; noperspective out vec2 v_native; flat out float v_mask, v_dith, v_b3d;\n"
    GLSH_PLACE R"(
void main() {
    float a = a_col.a;
    float code = floor(a / 2.0);
    float m = a - 2.0 * code;
    float dith = 0.0, cp = 0.0, sz = 0.0, z = 0.0;
    if (a < 0.0) {
        m = 0.0;
        z = 0.9999;
    } else {
        if (code >= 131072.0) { dith = 1.0; code -= 131072.0; }
        if (code >= 65536.0) { cp = 1.0; code -= 65536.0; }
        sz = code;
        if (sz > 0.5) z = depth_of(sz);
    }
    float w = (cp > 0.5 && sz > 0.5) ? sz / 1024.0 : 1.0;
    v_col = u_accurate != 0 ? a_col.rgb : a_col.rgb * (255.0 / 248.0);
    v_native = a_pos;
    v_mask = m;
    v_dith = dith;
    v_b3d = sz > 0.5 ? 1.0 : 0.0;
    gl_Position = vec4(place(a_pos), z * 2.0 - 1.0, 1.0) * w;
}
)";

const char* const GLSH_GEO_FS = "#version 330 core\n"
    "uniform int u_bcls, u_badd;\n"
    "in vec3 v_col; noperspective in vec2 v_native; flat in float v_mask, v_dith, v_b3d;\n"
    "out vec4 frag;\n" GLSH_DITHER R"(
void main() {
    if (u_bcls != 0) {
        if (u_bcls == 1 && !(v_b3d > 0.5 || u_badd != 0)) discard;
        frag = vec4(0.0);
        return;
    }
    vec3 c = v_col;
    if (u_dither != 0 && v_dith > 0.5) c = dither(c, v_native);
    frag = vec4(c, v_mask);
}
)";

const char* const GLSH_TEX_VS = "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\nlayout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\nlayout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\nlayout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\nlayout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\nlayout(location = 9) in float a_q;\n"
    "layout(location = 10) in float a_twin;\nlayout(location = 11) in vec4 a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode;\nlayout(location = 13) in float a_filter;\n"
    "uniform int u_accurate;\n"
    "out vec2 v_uv; out vec3 v_col; noperspective out vec2 v_native;\n"
    "flat out vec2 v_tpage, v_clut; flat out vec4 v_limits, v_hd_source;\n"
    "flat out int v_depth, v_raw, v_semi, v_dith, v_twin, v_hd_mode, v_filter; flat out float v_b3d;\n"
    GLSH_PLACE R"(
void main() {
    float a = a_col.a;
    float sz = 0.0, cp = 0.0;
    if (a < 0.0) {
        float code = -a;
        if (code >= 65536.0) { cp = 1.0; code -= 65536.0; }
        sz = code;
    }
    float w = 1.0;
    if (a_q > 0.0) w = 1.0 / a_q;
    else if (cp > 0.5 && sz > 0.5) w = sz / 1024.0;
    float z = sz > 0.5 ? depth_of(sz) : 0.0;
    v_uv = a_uv;
    v_col = a_col.rgb;
    v_native = a_pos;
    v_tpage = a_tpage;
    v_clut = a_clut;
    v_limits = a_limits;
    v_hd_source = a_hd_source;
    v_depth = int(a_depth);
    v_raw = int(a_raw);
    int s = int(a_semi);
    v_semi = s & 7;
    v_dith = (s >> 3) & 1;
    v_twin = int(a_twin);
    v_hd_mode = int(a_hd_mode);
    v_filter = int(a_filter);
    v_b3d = sz > 0.5 ? 1.0 : 0.0;
    gl_Position = vec4(place(a_pos), z * 2.0 - 1.0, 1.0) * w;
}
)";

// Nearest texel fetch with the texture window, 4/8/15-bit pages and the palette; the other
// filter modes and replacement images come with the textured drawing.
const char* const GLSH_TEX_FS = "#version 330 core\n"
    "uniform usampler2D u_vram, u_palette; uniform sampler2D u_hd_texture;\n"
    "uniform int u_semipass, u_semimode, u_maskset, u_aniso, u_bcls;\n"
    "in vec2 v_uv; in vec3 v_col; noperspective in vec2 v_native;\n"
    "flat in vec2 v_tpage, v_clut; flat in vec4 v_limits, v_hd_source;\n"
    "flat in int v_depth, v_raw, v_semi, v_dith, v_twin, v_hd_mode, v_filter; flat in float v_b3d;\n"
    "layout(location = 0, index = 0) out vec4 frag;\n"
    "layout(location = 0, index = 1) out vec4 blend_factor;\n" GLSH_DITHER R"(
uint fetch(usampler2D t, int x, int y) {
    ivec2 size = textureSize(t, 0);
    x &= 1023;
    y &= 511;
    if (x >= size.x || y >= size.y) return 0u;
    return texelFetch(t, ivec2(x, y), 0).r;
}
uint texel(ivec2 uv) {
    int u = uv.x & 255, v = uv.y & 255;
    int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
    if (mx != 0 || my != 0) {
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
    } else {
        u = clamp(u, int(v_limits.x), int(v_limits.z));
        v = clamp(v, int(v_limits.y), int(v_limits.w));
    }
    int px = int(v_tpage.x), py = int(v_tpage.y);
    if (v_depth == 0) {
        uint w = fetch(u_vram, px + u / 4, py + v);
        uint idx = (w >> uint((u & 3) * 4)) & 15u;
        return fetch(u_palette, int(v_clut.x) + int(idx), int(v_clut.y));
    }
    if (v_depth == 1) {
        uint w = fetch(u_vram, px + u / 2, py + v);
        uint idx = (w >> uint((u & 1) * 8)) & 255u;
        return fetch(u_palette, int(v_clut.x) + int(idx), int(v_clut.y));
    }
    return fetch(u_vram, px + u, py + v);
}
void main() {
    uint t = texel(ivec2(floor(v_uv)));
    if (t == 0u) discard;
    bool stp = (t & 0x8000u) != 0u;
    if (u_bcls != 0) {
        bool additive = (v_semi == 2 || v_semi == 4) && stp;
        if (u_bcls == 1 && !(v_b3d > 0.5 || additive)) discard;
        if (u_bcls == 2 && v_semi != 0 && stp) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    vec3 c = vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) * 8.0 / 255.0;
    if (v_raw == 0) c = clamp(c * v_col * 2.0, 0.0, 1.0);
    if (u_dither != 0 && v_dith != 0) c = dither(c, v_native);
    else if (u_accurate == 0) c = c * (255.0 / 248.0);
    float dst = 0.0;
    if (u_semimode == 4 && v_semi != 0 && stp) {
        if (v_semi == 1) { dst = 0.5; c *= 0.5; }
        else if (v_semi == 4) { dst = 1.0; c *= 0.25; }
        else dst = 1.0;
    }
    frag = vec4(c, (stp || u_maskset == 1) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, dst);
}
)";

const char* const GLSH_BLIT_VS = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

const char* const GLSH_BLIT_HI_VS = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift, u_xoff, u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

const char* const GLSH_BLIT_FS = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_stp_pass, u_maskset, u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / max(u_src_div, 1) + u_src_off;
    vec4 t = texelFetch(u_src, p, 0);
    bool stp = t.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(t.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

const char* const GLSH_FULL_VS = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const GLSH_PACK_FS = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_scale;
out uvec4 frag;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
    frag = uvec4(k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);
}
)";

const char* const GLSH_STENCIL_FS = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";
