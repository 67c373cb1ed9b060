// The arithmetic here is the renderer's contract with the software rasteriser: colours
// are 5-bit values held as k*8/255 (accurate) or k/31, and the vertex shift puts OpenGL's
// pixel-centre samples onto the console's integer grid.
#include "render/gl/gl_shaders.h"

// Supplies the GLSL 3.30 source text that shows, blends, draws, copies and packs the console's
// picture. The macros hold GLSL pieces that string concatenation splices into several programs, so
// one edit reaches each program using them. Drawn primitives pass from vertex to geometry to
// fragment stage through one interface block; the geometry stage widens exact primitives, and the
// fragment stage repeats the rasteriser's walk to choose pixels and colours. Drawn colours are
// reduced to 5 bits a channel, with the mask bit in alpha, and the blit, pack and stencil programs
// read that alpha against 0.5.
const char* const GLSH_PRESENT_VS = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, p);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Shared last step for the full present and the frame blend. It declares uniforms, so it must be
// spliced in after the version line and outside any function. The beam is 1 in the middle of a
// line and 0 at its edges, with lines counted over the whole 0 to 1 range of v. The gate fades the
// effect in between scale 1 and 2, as there is no room for dark gaps at 1:1: with strength 0.5 and
// scale 1.5, an edge is multiplied by 0.75. The max before pow matters because pow of a negative
// base is undefined.
#define GLSH_SCANLINE_GAMMA                                                                       \
    "uniform int u_scanline; uniform float u_scanline_strength, u_scanline_lines,"                \
    " u_scanline_scale, u_gamma;\n"                                                               \
    "vec3 finish(vec3 c, vec2 uv) {\n"                                                            \
    "    if (u_scanline != 0) {\n"                                                                \
    "        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                             \
    "        float beam = sin(3.14159265 * fract(uv.y * u_scanline_lines));\n"                    \
    "        c *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"                             \
    "    }\n"                                                                                     \
    "    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n" \
    "    return c;\n"                                                                             \
    "}\n"

const char* const GLSH_PRESENT_FS =
    "#version 330 core\n"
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

// The present without effects: the same clamped sample the full program takes when scanlines
// are off and gamma is 1. Mesa's software renderer runs every branch of a program under a mask,
// so the full program pays for its scanline, gamma and unused filter paths on every pixel.
const char* const GLSH_PRESENT_PLAIN_FS = R"(#version 330 core
uniform sampler2D u_tex; uniform vec4 u_uv_rect;
in vec2 v_uv; out vec4 frag;
void main() {
    frag = vec4(texture(u_tex, clamp(v_uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw))).rgb,
                1.0);
}
)";

// A present at a whole scale: the corners carry their texel coordinates and the sample needs no
// clamp, as no pixel centre lies outside the rectangle. Mesa's software renderer shades it for
// about a fifth less per pixel than the full-screen triangle's. Every w is 1, so the coordinate
// needs no perspective divide, which Mesa's software renderer would otherwise make per pixel.
const char* const GLSH_PRESENT_COPY_VS = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
noperspective out vec2 v_uv;
void main() {
    v_uv = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

// Partner of GLSH_PRESENT_COPY_VS, not of GLSH_PRESENT_VS: GLSL 3.30 wants the interpolation
// qualifier of v_uv to match in both stages, and only the copy vertex program declares it
// noperspective. With nearest filtering, a whole scale puts every output pixel centre inside a
// texel; at 3x the centres fall at 1/6, 1/2 and 5/6 of it, so all three show the same one. There
// is no scanline, gamma, sharpening or chroma step, so it matches the full present only while
// those are off. Alpha is written as 1, whatever the texture holds.
const char* const GLSH_PRESENT_COPY_FS = R"(#version 330 core
uniform sampler2D u_tex;
noperspective in vec2 v_uv;
out vec4 frag;
void main() { frag = vec4(texture(u_tex, v_uv).rgb, 1.0); }
)";

// Blends two frames by u_alpha. In mode 1 a pixel whose largest channel difference is 0.20 or more
// takes one frame whole, the previous one below an alpha of 0.5 and the current one from there on,
// so strong changes switch instead of leaving a ghost. Up to 0.08 the plain blend stays, and
// between the two the choice fades: with u_alpha 0.3 and a difference of 0.14, the weight is
// halfway and alpha becomes 0.15. Scanlines and gamma come after the mix, so both frames are
// compared and blended as stored. v_uv is used without a clamp.
const char* const GLSH_INTERP_FS =
    "#version 330 core\n"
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
#define GLSH_PLACE                                                                              \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;\n"                   \
    "vec2 place(vec2 p) {\n"                                                                    \
    "    float x = p.x;\n"                                                                      \
    "    if (u_xscale >= 0.0) x = (x - u_xcenter) * u_xscale + u_xcenter;\n"                    \
    "    else {\n"                                                                              \
    "        float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;\n"     \
    "        if (x < l) x = l + (x - l) * s; else if (x > r) x = r + (x - r) * s;\n"            \
    "    }\n"                                                                                   \
    "    return vec2((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);\n" \
    "}\n"                                                                                       \
    "float depth_of(float sz) {\n"                                                              \
    "    float b = sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0);\n"                      \
    "    return 1.0 - 512.0 / (max(b, 1.0) + 256.0);\n"                                         \
    "}\n"

// Turns a colour into 5-bit steps, with or without the 4 x 4 offset table. Mode 2 indexes the
// table by surface pixel; other modes index it by native pixel, so an enlarged native pixel keeps
// a single offset. A channel of 103/255 gives 12 at native (0,0), where the offset is -4, and 13
// at (3,0), where it is 1. The clamp is needed because 255 + 3 would reach step 32 and 0 - 4 step
// -1. In quantise, the added 0.001 stops a value already on the grid from rounding down a whole
// step through float error.
#define GLSH_DITHER                                                                           \
    "uniform int u_dither, u_accurate;\n"                                                     \
    "const int DTAB[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);\n" \
    "vec3 dither(vec3 c, vec2 native_pos) {\n"                                                \
    "    ivec2 p = u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native_pos));\n"      \
    "    int m = DTAB[(p.y & 3) * 4 + (p.x & 3)];\n"                                          \
    "    vec3 k = clamp(floor((c * 255.0 + float(m)) / 8.0), 0.0, 31.0);\n"                   \
    "    return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"                              \
    "}\n"                                                                                     \
    "vec3 quantise(vec3 c) {\n"                                                               \
    "    if (u_accurate != 0) return floor(c * (255.0 / 8.0) + 0.001) * (8.0 / 255.0);\n"     \
    "    return floor(c * 31.0 + 0.001) / 31.0;\n"                                            \
    "}\n"

// The software rasteriser's walk at one sample: integer vertices at the surface scale, rows
// from the top vertex to before the bottom one, spans left-inclusive and right-exclusive, and
// the single-precision edge parameters it interpolates with. Primitives with integer vertices
// are coloured and textured here with the same arithmetic, so both backends agree pixel for
// pixel; OpenGL's own coverage (samples on the integer grid) only decides which fragments run.
// Mesa's software renderer divides integers lane by lane, so ceil_div (d > 0) and div_trunc
// (d > 0, rounding toward zero as integer division does) start from the single-precision
// quotient, within one of the true one while that stays below 2^22 (the walk's stay below 2^14),
// and step it to the exact one.
#define GLSH_EXACT                                                                      \
    "uniform int u_escale;\n"                                                           \
    "uniform ivec2 u_fragoff;\n"                                                        \
    "ivec2 frag_p() { return ivec2(gl_FragCoord.xy) - u_fragoff; }\n"                   \
    "struct Span { int i0, i2, s0, s1, left, right, xl, xs; float tl, ts; };\n"         \
    "int ceil_div(int n, int d) {\n"                                                   \
    "    int q = int(ceil(float(n) / float(d)));\n"                                       \
    "    int r = q * d - n;\n"                                                            \
    "    return r < 0 ? q + 1 : (r >= d ? q - 1 : q);\n"                                  \
    "}\n"                                                                              \
    "ivec2 div_trunc(ivec2 n, ivec2 d) {\n"                                            \
    "    ivec2 a = abs(n), q = ivec2(vec2(a) / vec2(d)), r = a - q * d;\n"               \
    "    q += ivec2(greaterThanEqual(r, d)) - ivec2(lessThan(r, ivec2(0)));\n"             \
    "    return sign(n) * q;\n"                                                           \
    "}\n"                                                                              \
    "bool exact_span(ivec2 q0, ivec2 q1, ivec2 q2, ivec2 P, out Span sp) {\n"           \
    "    ivec2 p[3] = ivec2[3](q0 * u_escale, q1 * u_escale, q2 * u_escale);\n"         \
    "    int i0 = 0, i1 = 1, i2 = 2, k;\n"                                              \
    "    if (p[i1].y < p[i0].y) { k = i0; i0 = i1; i1 = k; }\n"                         \
    "    if (p[i2].y < p[i1].y) {\n"                                                    \
    "        k = i1; i1 = i2; i2 = k;\n"                                                \
    "        if (p[i1].y < p[i0].y) { k = i0; i0 = i1; i1 = k; }\n"                     \
    "    }\n"                                                                           \
    "    ivec2 T = p[i0], M = p[i1], B = p[i2];\n"                                      \
    "    int H = B.y - T.y;\n"                                                          \
    "    if (H <= 0 || P.y < T.y || P.y >= B.y) return false;\n"                        \
    "    sp.xl = T.x + ceil_div((B.x - T.x) * (P.y - T.y), H);\n"                       \
    "    sp.tl = float(P.y - T.y) / float(H);\n"                                        \
    "    if (P.y < M.y) { sp.s0 = i0; sp.s1 = i1; } else { sp.s0 = i1; sp.s1 = i2; }\n" \
    "    ivec2 A = p[sp.s0], C = p[sp.s1];\n"                                           \
    "    int dy = max(C.y - A.y, 1);\n"                                                 \
    "    sp.xs = A.x + ceil_div((C.x - A.x) * (P.y - A.y), dy);\n"                      \
    "    sp.ts = float(P.y - A.y) / float(dy);\n"                                       \
    "    sp.left = min(sp.xl, sp.xs);\n"                                                \
    "    sp.right = max(sp.xl, sp.xs);\n"                                               \
    "    sp.i0 = i0;\n"                                                                 \
    "    sp.i2 = i2;\n"                                                                 \
    "    return P.x >= sp.left && P.x < sp.right;\n"                                    \
    "}\n"                                                                              \
    "bool exact_span_sorted(ivec2 q0, ivec2 q1, ivec2 q2, ivec2 P, out Span sp) {\n"   \
    "    ivec2 T = q0 * u_escale, M = q1 * u_escale, B = q2 * u_escale;\n"             \
    "    int H = B.y - T.y;\n"                                                          \
    "    if (H <= 0 || P.y < T.y || P.y >= B.y) return false;\n"                        \
    "    sp.xl = T.x + ceil_div((B.x - T.x) * (P.y - T.y), H);\n"                       \
    "    sp.tl = float(P.y - T.y) / float(H);\n"                                        \
    "    bool upper = P.y < M.y;\n"                                                     \
    "    sp.s0 = upper ? 0 : 1;\n"                                                      \
    "    sp.s1 = upper ? 1 : 2;\n"                                                      \
    "    ivec2 A = upper ? T : M, C = upper ? M : B;\n"                                 \
    "    int dy = max(C.y - A.y, 1);\n"                                                 \
    "    sp.xs = A.x + ceil_div((C.x - A.x) * (P.y - A.y), dy);\n"                      \
    "    sp.ts = float(P.y - A.y) / float(dy);\n"                                       \
    "    sp.left = min(sp.xl, sp.xs);\n"                                                \
    "    sp.right = max(sp.xl, sp.xs);\n"                                               \
    "    sp.i0 = 0;\n"                                                                  \
    "    sp.i2 = 2;\n"                                                                  \
    "    return P.x >= sp.left && P.x < sp.right;\n"                                    \
    "}\n"

// Written once as a macro because the block's name, members and qualifiers have to agree between
// the stages. col is interpolated with perspective when w differs from 1, while native is
// noperspective so that it stays the true screen position the dither table needs. A vertex knows
// only itself, so the vertex stage fills p0 to p2 and c0 to c2 with its own value, and the
// geometry stage replaces them with those of the three vertices. They are flat, so whichever
// vertex provokes, a fragment reads them unchanged as integers.
#define GLSH_GEO_BLOCK                                                                      \
    "VG { vec3 col; noperspective vec2 native; flat float mask, dith, b3d; flat int exact;" \
    " flat ivec2 p0, p1, p2; flat ivec3 c0, c1, c2; }"

// Unpacks the flags that travel in the colour's alpha. Bit 0 is the mask; above it, code holds
// 262144 for the exact walk, 131072 for dithering, 65536 for perspective colour and the depth sz
// in the rest. They must be tested from the largest down, since each test subtracts its flag. For
// example, 787457 gives mask 1, exact, dithered and sz 512. The largest packed value stays below
// 2^24, so a float holds it exactly. A negative alpha means no flags and a depth near the far end.
// Multiplying the whole position by w leaves its place unchanged and only bends the colour
// interpolation.
const char* const GLSH_GEO_VS =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\nlayout(location = 1) in vec4 a_col;\n"
    "uniform int u_accurate;\n"
    "out " GLSH_GEO_BLOCK " vo;\n" GLSH_PLACE R"(
void main() {
    float a = a_col.a;
    float code = floor(a / 2.0);
    float m = a - 2.0 * code;
    float dith = 0.0, cp = 0.0, sz = 0.0, z = 0.0;
    int exact = 0;
    if (a < 0.0) {
        m = 0.0;
        z = 0.9999;
    } else {
        if (code >= 262144.0) { exact = 1; code -= 262144.0; }
        if (code >= 131072.0) { dith = 1.0; code -= 131072.0; }
        if (code >= 65536.0) { cp = 1.0; code -= 65536.0; }
        sz = code;
        if (sz > 0.5) z = depth_of(sz);
    }
    float w = (cp > 0.5 && sz > 0.5) ? sz / 1024.0 : 1.0;
    vo.col = u_accurate != 0 ? a_col.rgb : a_col.rgb * (255.0 / 248.0);
    vo.native = a_pos;
    vo.mask = m;
    vo.dith = dith;
    vo.b3d = sz > 0.5 ? 1.0 : 0.0;
    vo.exact = exact;
    vo.p0 = vo.p1 = vo.p2 = ivec2(floor(a_pos + 0.5));
    vo.c0 = vo.c1 = vo.c2 = ivec3(floor(a_col.rgb * (255.0 / 8.0) + 0.5));
    gl_Position = vec4(place(a_pos), z * 2.0 - 1.0, 1.0) * w;
}
)";

// Hands every fragment of a triangle the three vertices it was made from. A triangle with
// integer vertices is drawn with every edge moved outward by 1/32 of a native pixel (or as its
// bounding box that much wider, where that is smaller): OpenGL's tie rule on shared edges is not
// the console's, so the fragment stage alone decides which pixels it covers. Every pixel the walk
// keeps lies in the closed triangle, and its centre sits 1/64 right of and below that point at
// every scale; the rest of the margin outlasts Mesa's 1/256-pixel vertex snap. Mesa's software
// renderer shades every fragment drawn, so each band of margin costs a band of fragments.
#define GLSH_BOX                                                                                 \
    "uniform int u_noexact;\n"                                                                   \
    "int cover_corners(vec2 a, vec2 b, vec2 c, out vec2 o[4]) {\n"                               \
    "    const float d = 1.0 / 32.0;\n"                                                          \
    "    vec2 lo = min(min(a, b), c) - d, hi = max(max(a, b), c) + d;\n"                         \
    "    o[0] = lo; o[1] = vec2(hi.x, lo.y); o[2] = vec2(lo.x, hi.y); o[3] = hi;\n"              \
    "    float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);\n"                  \
    "    if (area == 0.0) return 4;\n"                                                           \
    "    vec2 v[3] = vec2[3](a, b, c), n[3], g[3];\n"                                            \
    "    for (int i = 0; i < 3; ++i) {\n"                                                        \
    "        vec2 e = v[i == 2 ? 0 : i + 1] - v[i];\n"                                           \
    "        n[i] = (area > 0.0 ? vec2(e.y, -e.x) : vec2(-e.y, e.x)) / length(e);\n"             \
    "    }\n"                                                                                    \
    "    for (int i = 0; i < 3; ++i) {\n"                                                        \
    "        vec2 m = n[i == 0 ? 2 : i - 1] + n[i];\n"                                           \
    "        float k = 1.0 + dot(n[i == 0 ? 2 : i - 1], n[i]);\n"                                \
    "        if (k < 0.05) return 4;\n"                                                          \
    "        g[i] = v[i] + m * (d / k);\n"                                                       \
    "    }\n"                                                                                    \
    "    vec2 ga = g[1] - g[0], gb = g[2] - g[0];\n"                                             \
    "    if (abs(ga.x * gb.y - gb.x * ga.y) * 0.5 >= (hi.x - lo.x) * (hi.y - lo.y)) return 4;\n" \
    "    o[0] = g[0]; o[1] = g[1]; o[2] = g[2];\n"                                               \
    "    return 3;\n"                                                                            \
    "}\n"

// Passes ordinary triangles through and replaces exact ones with the corners from cover_corners.
// exact_span_sorted trusts its input to be in row order, so the sort here is a precondition of the
// fragment stage; the strict comparisons keep vertices on equal rows in their given order. Rows 5,
// 2, 9 become 2, 5, 9. A fourth corner borrows the attributes of vertex 2, which does no harm to
// col because the exact path recomputes colour from c0 to c2. Setting u_noexact clears exact on
// the output too, so the fragment stage then falls back to interpolated colour.
const char* const GLSH_GEO_GS =
    "#version 330 core\n"
    "layout(triangles) in;\nlayout(triangle_strip, max_vertices = 4) out;\n"
    "in " GLSH_GEO_BLOCK " vi[];\nout " GLSH_GEO_BLOCK " vo;\n" GLSH_PLACE GLSH_BOX R"(
void main() {
    vec2 o[4];
    bool cover = vi[0].exact != 0 && u_noexact == 0;
    int n = cover ? cover_corners(vi[0].native, vi[1].native, vi[2].native, o) : 3;
    // The walk takes the vertices by row: sorted here once, as the walk would sort them.
    int i0 = 0, i1 = 1, i2 = 2, r;
    if (cover) {
        if (vi[i1].p0.y < vi[i0].p0.y) { r = i0; i0 = i1; i1 = r; }
        if (vi[i2].p0.y < vi[i1].p0.y) {
            r = i1; i1 = i2; i2 = r;
            if (vi[i1].p0.y < vi[i0].p0.y) { r = i0; i0 = i1; i1 = r; }
        }
    }
    for (int i = 0; i < n; ++i) {
        int j = min(i, 2);
        gl_Position = gl_in[j].gl_Position;
        if (cover) {
            gl_Position = vec4(place(o[i]), gl_in[0].gl_Position.z, 1.0);
            vo.native = o[i];
        } else {
            vo.native = vi[j].native;
        }
        vo.col = vi[j].col;
        vo.mask = vi[j].mask;
        vo.dith = vi[j].dith;
        vo.b3d = vi[j].b3d;
        vo.exact = cover ? vi[0].exact : 0;
        vo.p0 = vi[i0].p0;
        vo.p1 = vi[i1].p0;
        vo.p2 = vi[i2].p0;
        vo.c0 = vi[i0].c0;
        vo.c1 = vi[i1].c0;
        vo.c2 = vi[i2].c0;
        EmitVertex();
    }
    EndPrimitive();
}
)";

// exact_colour returns k*8/255, the scale dither expects. When no dither follows and u_accurate is
// 0, it is first stretched by 255/248 to k/31, or quantise would lose a step: 12 would scale to
// 11.67 and become 11. Conversion to int happens before the start colour is added, so falling
// channels truncate towards the start: from 10 to 5 at half way gives -2.5, then -2, then 8, where
// rounding the sum down would give 7. With u_bcls set, only coverage matters; value 1 keeps just
// primitives with a depth or with u_badd on, and the colour written is zero.
const char* const GLSH_GEO_FS =
    "#version 330 core\n"
    "uniform int u_bcls, u_badd;\n"
    "in " GLSH_GEO_BLOCK
    " vi;\n"
    "out vec4 frag;\n" GLSH_DITHER GLSH_EXACT R"(
// The Gouraud walk: channels truncated at the row ends, then across the span.
vec3 exact_colour() {
    Span sp;
    ivec2 P = frag_p();
    if (!exact_span_sorted(vi.p0, vi.p1, vi.p2, P, sp)) discard;
    ivec3 c[3] = ivec3[3](vi.c0, vi.c1, vi.c2);
    ivec3 cll = ivec3(sp.tl * vec3(c[sp.i2] - c[sp.i0])) + c[sp.i0];
    ivec3 cls = c[sp.s0] + ivec3(vec3(c[sp.s1] - c[sp.s0]) * sp.ts);
    bool short_left = sp.xs < sp.xl;
    ivec3 cl = short_left ? cls : cll, cr = short_left ? cll : cls;
    int d = sp.right - sp.left;
    ivec3 k = cl;
    if (d > 0) k = clamp(ivec3(float(P.x - sp.left) / float(d) * vec3(cr - cl)) + cl, 0, 31);
    return vec3(k) * (8.0 / 255.0);
}
void main() {
    if (u_bcls != 0) {
        // The class marks cover what the colour pass covers, not the box drawn around it.
        Span sp;
        if (vi.exact != 0 && !exact_span_sorted(vi.p0, vi.p1, vi.p2, frag_p(), sp)) discard;
        if (u_bcls == 1 && !(vi.b3d > 0.5 || u_badd != 0)) discard;
        frag = vec4(0.0);
        return;
    }
    vec3 c = vi.col;
    if (vi.exact != 0) {
        c = exact_colour();
        if (u_accurate == 0 && !(u_dither != 0 && vi.dith > 0.5)) c *= 255.0 / 248.0;
    }
    if (u_dither != 0 && vi.dith > 0.5) c = dither(c, vi.native);
    else c = quantise(c);
    frag = vec4(c, vi.mask);
}
)";

// semi, dith and exact arrive unpacked from one attribute; exact is 1 for a triangle walk and 2
// for a sprite. depth 0 reads 4-bit indices, 1 reads 8-bit indices and other values read 15-bit
// texels. At depth 0, u = 35 lies in the word 8 to the right of the page origin, 12 bits up. twin
// packs four 5-bit fields, mask x, mask y, offset x, offset y, in units of 8 texels: with mask x 4
// and offset x 0, u = 40 becomes 8. limits holds inclusive bounds, lowest in xy and highest in zw,
// used only without a texture window.
#define GLSH_TEX_BLOCK                                                                       \
    "VT { vec2 uv; vec3 col; noperspective vec2 native;"                                     \
    " flat vec2 tpage, clut; flat vec4 limits, hd_source;"                                   \
    " flat int depth, raw, semi, dith, twin, hd_mode, filt; flat float b3d; flat int exact;" \
    " flat ivec2 p0, p1, p2; flat vec2 t0, t1, t2; flat vec3 k0, k1, k2; }"

// A negative colour alpha carries the depth: -66048 means the 65536 perspective flag plus sz 512,
// so w is 0.5. A positive a_q takes precedence and sets w to 1/q. Zero or positive alpha leaves
// the depth at 0. a_semi packs the blend mode in bits 0 to 2, dithering in bit 3 and the exact
// kind in bits 4 and 5, so 26 means mode 2, dithered, triangle walk. col stays unscaled, as the
// fragment stage multiplies by it: 128/255 is neutral, and its 5-bit form in k0 to k2 is 16, which
// the later shift by 4 cancels.
const char* const GLSH_TEX_VS =
    "#version 330 core\n"
    "layout(location = 0) in vec2 a_pos;\nlayout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\nlayout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\nlayout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\nlayout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\nlayout(location = 9) in float a_q;\n"
    "layout(location = 10) in float a_twin;\nlayout(location = 11) in vec4 a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode;\nlayout(location = 13) in float a_filter;\n"
    "uniform int u_accurate;\n"
    "out " GLSH_TEX_BLOCK " vo;\n" GLSH_PLACE R"(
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
    vo.uv = a_uv;
    vo.col = a_col.rgb;
    vo.native = a_pos;
    vo.tpage = a_tpage;
    vo.clut = a_clut;
    vo.limits = a_limits;
    vo.hd_source = a_hd_source;
    vo.depth = int(a_depth);
    vo.raw = int(a_raw);
    int s = int(a_semi);
    vo.semi = s & 7;
    vo.dith = (s >> 3) & 1;
    vo.exact = (s >> 4) & 3;
    vo.twin = int(a_twin);
    vo.hd_mode = int(a_hd_mode);
    vo.filt = int(a_filter);
    vo.b3d = sz > 0.5 ? 1.0 : 0.0;
    vo.p0 = vo.p1 = vo.p2 = ivec2(floor(a_pos + 0.5));
    vo.t0 = vo.t1 = vo.t2 = a_uv;
    vo.k0 = vo.k1 = vo.k2 = vec3(ivec3(floor(a_col.rgb * 255.0 + 0.5)) >> 3);
    gl_Position = vec4(place(a_pos), z * 2.0 - 1.0, 1.0) * w;
}
)";

// Only kind 1 is sorted, because its walk uses exact_span_sorted; sprites go through exact_span,
// which orders the vertices itself. Moved corners need attributes extended past the triangle, or
// the margin would shift the colour a sprite reads from col. For (0,0), (8,0), (0,8), the corner
// at (-1/32,-1/32) gets weights 1 + 1/128, -1/256 and -1/256, so a u running 0 to 8 becomes -1/32.
// A zero area skips this, avoiding a division by zero, and keeps the vertex's own values. All
// outputs are written again for each corner, since EmitVertex leaves them undefined.
const char* const GLSH_TEX_GS =
    "#version 330 core\n"
    "layout(triangles) in;\nlayout(triangle_strip, max_vertices = 4) out;\n"
    "in " GLSH_TEX_BLOCK " vi[];\nout " GLSH_TEX_BLOCK " vo;\n" GLSH_PLACE GLSH_BOX R"(
void main() {
    vec2 o[4];
    bool cover = vi[0].exact != 0 && u_noexact == 0;
    int n = cover ? cover_corners(vi[0].native, vi[1].native, vi[2].native, o) : 3;
    // A triangle's walk takes its vertices by row: sorted here once, as the walk would sort them.
    int i0 = 0, i1 = 1, i2 = 2, r;
    if (cover && vi[0].exact == 1) {
        if (vi[i1].p0.y < vi[i0].p0.y) { r = i0; i0 = i1; i1 = r; }
        if (vi[i2].p0.y < vi[i1].p0.y) {
            r = i1; i1 = i2; i2 = r;
            if (vi[i1].p0.y < vi[i0].p0.y) { r = i0; i0 = i1; i1 = r; }
        }
    }
    for (int k = 0; k < n; ++k) {
        int i = min(k, 2);
        gl_Position = gl_in[i].gl_Position;
        vo.native = vi[i].native;
        vo.uv = vi[i].uv;
        vo.col = vi[i].col;
        if (cover) {
            gl_Position = vec4(place(o[k]), gl_in[0].gl_Position.z, 1.0);
            vo.native = o[k];
            // The corner's texel coordinate and colour continue the triangle's planes.
            vec2 a = vi[0].native, b = vi[1].native, c = vi[2].native, p = vo.native;
            float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
            if (area != 0.0) {
                float l1 = ((p.x - a.x) * (c.y - a.y) - (c.x - a.x) * (p.y - a.y)) / area;
                float l2 = ((b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y)) / area;
                float l0 = 1.0 - l1 - l2;
                vo.uv = vi[0].uv * l0 + vi[1].uv * l1 + vi[2].uv * l2;
                vo.col = vi[0].col * l0 + vi[1].col * l1 + vi[2].col * l2;
            }
        }
        vo.tpage = vi[i].tpage;
        vo.clut = vi[i].clut;
        vo.limits = vi[i].limits;
        vo.hd_source = vi[i].hd_source;
        vo.depth = vi[i].depth;
        vo.raw = vi[i].raw;
        vo.semi = vi[i].semi;
        vo.dith = vi[i].dith;
        vo.twin = vi[i].twin;
        vo.hd_mode = vi[i].hd_mode;
        vo.filt = vi[i].filt;
        vo.b3d = vi[i].b3d;
        vo.exact = cover ? vi[0].exact : 0;
        vo.p0 = vi[i0].p0;
        vo.p1 = vi[i1].p0;
        vo.p2 = vi[i2].p0;
        vo.t0 = vi[i0].t0;
        vo.t1 = vi[i1].t0;
        vo.t2 = vi[i2].t0;
        vo.k0 = vi[i0].k0;
        vo.k1 = vi[i1].k0;
        vo.k2 = vi[i2].k0;
        EmitVertex();
    }
    EndPrimitive();
}
)";

// Texel fetch through the texture window, 4/8/15-bit pages and the palette; filter modes 1
// to 3 blend the four texels around the sample.
// The exact-span kind, filter mode and replacement mode of a fragment are TX_EXACT, TX_FILT
// and TX_HD: the vertex's own values here, constants in a batch's specialised copy (made by
// gl_tex_variant_source), which leaves out the paths those constants never take. TX_VRAM says
// both samplers hold video memory's own 1024 x 512 image, where no wrapped texel falls outside.
const char* const GLSH_TEX_FS =
    "#version 330 core\n"
    "#ifndef TX_EXACT\n#define TX_EXACT vi.exact\n#endif\n"
    "#ifndef TX_FILT\n#define TX_FILT (vi.filt & 15)\n#endif\n"
    "#ifndef TX_HD\n#define TX_HD vi.hd_mode\n#endif\n"
    "uniform usampler2D u_vram, u_palette; uniform sampler2D u_hd_texture;\n"
    "uniform int u_semipass, u_semimode, u_maskset, u_aniso, u_bcls;\n"
    "in " GLSH_TEX_BLOCK
    " vi;\n"
    "layout(location = 0, index = 0) out vec4 frag;\n"
    "layout(location = 0, index = 1) out vec4 blend_factor;\n" GLSH_DITHER GLSH_EXACT R"(
uint fetch(usampler2D t, int x, int y) {
    x &= 1023;
    y &= 511;
#ifndef TX_VRAM
    ivec2 size = textureSize(t, 0);
    if (x >= size.x || y >= size.y) return 0u;
#endif
    return texelFetch(t, ivec2(x, y), 0).r;
}
// The texel position in the page after the texture window, or the sampling bounds.
ivec2 wrap_uv(ivec2 uv, bool bounded) {
    int u = uv.x & 255, v = uv.y & 255;
    int mx = vi.twin & 31, my = (vi.twin >> 5) & 31, ox = (vi.twin >> 10) & 31, oy = (vi.twin >> 15) & 31;
    if (mx != 0 || my != 0 || !bounded) {
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
    } else {
        u = clamp(u, int(vi.limits.x), int(vi.limits.z));
        v = clamp(v, int(vi.limits.y), int(vi.limits.w));
    }
    return ivec2(u, v);
}
uint texel(ivec2 uv, bool bounded) {
    ivec2 w = wrap_uv(uv, bounded);
    int u = w.x, v = w.y;
    int px = int(vi.tpage.x), py = int(vi.tpage.y);
    if (vi.depth == 0) {
        uint w = fetch(u_vram, px + u / 4, py + v);
        uint idx = (w >> uint((u & 3) * 4)) & 15u;
        return fetch(u_palette, int(vi.clut.x) + int(idx), int(vi.clut.y));
    }
    if (vi.depth == 1) {
        uint w = fetch(u_vram, px + u / 2, py + v);
        uint idx = (w >> uint((u & 1) * 8)) & 255u;
        return fetch(u_palette, int(vi.clut.x) + int(idx), int(vi.clut.y));
    }
    return fetch(u_vram, px + u, py + v);
}
vec3 rgb5(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)); }
// Bilinear blend of the 2 x 2 texels around uv. The nearest texel decides transparency;
// transparent neighbours (and, with same_stp, those whose mask bit differs from the nearest
// one's) keep their weight out. The mask bit is the weighted average's, or the nearest's.
uint bilinear(vec2 uv, bool same_stp, out vec3 c) {
    uint base = texel(ivec2(floor(uv)), true);
    if (base == 0u) return 0u;
    vec2 b = uv - 0.5;
    ivec2 i = ivec2(floor(b));
    vec2 f = b - vec2(i);
    uint t[4] = uint[4](texel(i, true), texel(i + ivec2(1, 0), true), texel(i + ivec2(0, 1), true),
                        texel(i + ivec2(1, 1), true));
    float w[4] = float[4]((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y);
    vec3 acc = vec3(0.0);
    float ws = 0.0, stp = 0.0;
    for (int k = 0; k < 4; ++k) {
        if (t[k] == 0u || (same_stp && (t[k] & 0x8000u) != (base & 0x8000u))) continue;
        acc += rgb5(t[k]) * w[k];
        ws += w[k];
        if ((t[k] & 0x8000u) != 0u) stp += w[k];
    }
    c = ws > 0.0 ? acc / ws : rgb5(base);
    if (same_stp) return base;
    return (stp >= 0.5 * ws ? 0x8000u : 0u) | 1u;
}
// Colour distance of two texels: BT.601 luma and chroma, and a step when one is transparent.
float tdist(uint a, uint b) {
    vec3 x = rgb5(a) / 31.0, y = rgb5(b) / 31.0;
    vec3 k = vec3(0.299, 0.587, 0.114);
    float ya = dot(x, k), yb = dot(y, k);
    float ua = 0.492 * (x.b - ya), ub = 0.492 * (y.b - yb);
    float va = 0.877 * (x.r - ya), vb = 0.877 * (y.r - yb);
    float d = 48.0 * abs(ya - yb) + 7.0 * abs(ua - ub) + 6.0 * abs(va - vb);
    if ((a == 0u) != (b == 0u)) d += 64.0;
    return d;
}
uint filtered(vec2 uv, int mode, out vec3 c) {
    if (mode == 1) return bilinear(uv, false, c);
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    ivec2 bi = ivec2(floor(uv));
    uint base = texel(bi, true);
    c = rgb5(base);
    if (base == 0u) return 0u;
    if (mode == 2) {
        // The pixel's footprint, at most 8 texels each way, covered by up to 4 x 4 samples.
        if (length(dx) > 8.0) dx *= 8.0 / length(dx);
        if (length(dy) > 8.0) dy *= 8.0 / length(dy);
        int nx = clamp(int(ceil(length(dx))), 1, 4), ny = clamp(int(ceil(length(dy))), 1, 4);
        vec3 acc = vec3(0.0);
        int n = 0;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                vec2 p = uv + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5);
                vec3 s;
                if (bilinear(p, true, s) == 0u) continue;
                acc += s;
                ++n;
            }
        if (n > 0) c = acc / float(n);
        return base;
    }
    if (mode != 3) return base;
    float w = abs(dx.x) + abs(dx.y) + abs(dy.x) + abs(dy.y);
    if (w >= 0.5) return base;
    vec2 f = fract(uv) - 0.5;
    ivec2 sd = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    uint h = texel(bi + ivec2(sd.x, 0), true), v = texel(bi + ivec2(0, sd.y), true);
    uint d = texel(bi + sd, true);
    if (h == base || v == base) return base;
    // An edge across the corner: the pair beside it alike, the base and the corner texel not.
    if (tdist(h, v) >= tdist(base, d)) return base;
    float lx = 0.5 + abs(f.x), ly = 0.5 + abs(f.y);
    uint o = lx >= ly ? h : v;
    if (o == 0u) o = lx >= ly ? v : h;
    if (o == 0u) return base;
    float a = clamp((lx + ly - 1.5) / w + 0.5, 0.0, 1.0);
    c = mix(rgb5(base), rgb5(o), a);
    return base;
}
void main() {
    vec3 c5;
    uint t;
    bool exact_mod = false;
    ivec3 mod5 = ivec3(16);
    vec2 suv = vi.uv;
    bool bounded = true;
    if (TX_EXACT == 1) {
        Span sp;
        ivec2 P = frag_p();
        // The triangle stage hands the vertices over sorted by row.
        if (!exact_span_sorted(vi.p0, vi.p1, vi.p2, P, sp)) discard;
        bool upper = sp.s0 == 0;
        vec2 ta = upper ? vi.t0 : vi.t1, tc = upper ? vi.t1 : vi.t2;
        vec3 ka = upper ? vi.k0 : vi.k1, kc = upper ? vi.k1 : vi.k2;
        vec2 ul = sp.tl * (vi.t2 - vi.t0) + vi.t0;
        vec2 us = ta + (tc - ta) * sp.ts;
        vec3 cll = sp.tl * (vi.k2 - vi.k0) + vi.k0;
        vec3 cls = (kc - ka) * sp.ts + ka;
        bool short_left = sp.xs < sp.xl;
        vec2 uL = short_left ? us : ul, uR = short_left ? ul : us;
        vec3 cL = short_left ? cls : cll, cR = short_left ? cll : cls;
        float D = sp.xs == sp.xl ? 1.0 : float(sp.right - sp.left);
        float f = float(P.x - sp.left) / D;
        vec2 uv = (uR - uL) * f + uL;
        suv = uv;
        bounded = false;
        t = texel(ivec2(uv), false);
        c5 = rgb5(t);
        mod5 = clamp(ivec3((cR - cL) * f + cL), 0, 31);
        exact_mod = true;
    } else if (TX_EXACT == 2) {
        // A sprite: the texel of native column j is u0 + j (u1 - u0) / w, truncated, and
        // each texel covers a whole native pixel at any scale.
        Span sp;
        if (!exact_span(vi.p0, vi.p1, vi.p2, frag_p(), sp)) discard;
        ivec2 p[3] = ivec2[3](vi.p0, vi.p1, vi.p2);
        vec2 tt[3] = vec2[3](vi.t0, vi.t1, vi.t2);
        ivec2 lo = min(min(p[0], p[1]), p[2]), hi = max(max(p[0], p[1]), p[2]);
        ivec2 ta = ivec2(0), tb = ivec2(0);
        for (int i = 0; i < 3; ++i) {
            if (p[i].x == lo.x) ta.x = int(tt[i].x);
            if (p[i].x == hi.x) tb.x = int(tt[i].x);
            if (p[i].y == lo.y) ta.y = int(tt[i].y);
            if (p[i].y == hi.y) tb.y = int(tt[i].y);
        }
        ivec2 size = max(hi - lo, ivec2(1));
        ivec2 j = div_trunc(frag_p(), ivec2(u_escale)) - lo;
        ivec2 d = tb - ta;
        ivec2 uv = ta + sign(d) * div_trunc(j * abs(d), size);
        suv = vec2(uv) + 0.5;
        bounded = false;
        t = texel(uv, false);
        c5 = rgb5(t);
        mod5 = ivec3(floor(vi.col * 255.0 + 0.5)) >> 3;
        exact_mod = true;
    } else if (TX_FILT != 0) {
        t = filtered(vi.uv, TX_FILT, c5);
    } else {
        t = texel(ivec2(floor(vi.uv)), true);
        c5 = rgb5(t);
    }
    if (TX_HD != 0) {
        // The replacement image covers hd_source (page origin, texel extent) of the page.
        vec2 base = floor(suv);
        vec2 p = vec2(wrap_uv(ivec2(base), bounded)) + (suv - base);
        vec4 img = texture(u_hd_texture, (p - vi.hd_source.xy) / vi.hd_source.zw);
        bool hstp;
        if (TX_HD == 1) {
            if (img.a == 0.0 || t == 0u) discard;
            hstp = (t & 0x8000u) != 0u;
        } else if (TX_HD == 2) {
            if (img.a < 128.0 / 255.0) discard;
            hstp = false;
        } else if (TX_HD == 4) {
            if (img.a == 0.0) discard;
            hstp = img.a < 1.0;
        } else {
            hstp = img.a <= 242.0 / 255.0;
            if (img == vec4(0.0) || (!hstp && img.rgb == vec3(0.0))) discard;
        }
        t = 1u | (hstp ? 0x8000u : 0u);
        c5 = img.rgb * 31.0;
        exact_mod = false;
    }
    if (t == 0u) discard;
    bool stp = (t & 0x8000u) != 0u;
    if (u_bcls != 0) {
        bool additive = (vi.semi == 2 || vi.semi == 4) && stp;
        if (u_bcls == 1 && !(vi.b3d > 0.5 || additive)) discard;
        if (u_bcls == 2 && vi.semi != 0 && stp) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    vec3 c;
    if (exact_mod) {
        ivec3 k = ivec3(c5);
        if (vi.raw == 0) k = min((k * mod5) >> 4, ivec3(31));
        c = vec3(k) * (8.0 / 255.0);
    } else {
        c = c5 * (8.0 / 255.0);
        if (vi.raw == 0) c = quantise(clamp(c * vi.col * (255.0 / 128.0), 0.0, 1.0));
    }
    if (u_dither != 0 && vi.dith != 0) c = dither(c, vi.native);
    else if (u_accurate == 0) c = c * (255.0 / 248.0);
    float dst = 0.0;
    if (u_semimode == 4 && vi.semi != 0 && stp) {
        if (vi.semi == 1) { dst = 0.5; c *= 0.5; }
        else if (vi.semi == 4) {
            // A quarter of the 5-bit channel, truncated, so the sum stays on the 5-bit grid.
            dst = 1.0;
            c = u_accurate != 0 ? floor(c * (255.0 / 32.0) + 0.001) * (8.0 / 255.0)
                                : floor(c * (31.0 / 4.0) + 0.001) / 31.0;
        }
        else dst = 1.0;
    }
    // As the software rasteriser: the stored mask bit is the set-mask bit, never the texel's.
    frag = vec4(c, u_maskset == 1 ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, dst);
}
)";

// Maps positions on the 1024 x 512 grid of video memory to the whole viewport: x 0 becomes -1, 512
// becomes 0 and 1024 becomes 1, and y does the same over 512 rows. y is not flipped, so row 0 lies
// at the bottom in OpenGL's terms and gl_FragCoord.y counts rows in the same direction as video
// memory, which the fetches in the fragment programs rely on. u_shift is added in native units
// before the division, on both axes, as place does for drawn primitives; giving the two different
// shifts would put copies and drawings on different pixels.
const char* const GLSH_BLIT_VS = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
)";

// The same mapping as GLSH_BLIT_VS for a surface whose width differs from 1024, using the offset
// and half-width formula of place but without its horizontal stretch. With u_xhalf 512 and u_xoff
// 0 it gives the same result as the plain version. With u_xhalf 640 and u_xoff 128, x = 0 lands at
// -0.8 and x = 1024 at 0.8, leaving a margin of 128 native columns on each side. u_xhalf is a
// divisor and must not be zero. The height stays at 512 rows, so only the horizontal placement
// depends on these uniforms.
const char* const GLSH_BLIT_HI_VS = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
uniform float u_shift, u_xoff, u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// Copies texels by integer position, with no filtering. u_src_div is how many target pixels share
// one source texel, and the offset is added after the division, so it counts source texels: with a
// divisor of 2, target column 7 reads column 3 plus the offset. The max turns an unset divisor of
// 0 into 1. Pass 1 keeps texels without the mask bit and pass 2 those with it, so together they
// cover each texel once and can run under different blend states; other values copy both kinds.
// u_maskset forces the stored bit on but does not affect which texels a pass keeps.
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

// The oversized triangle of GLSH_PRESENT_VS without a texture coordinate, for fragment programs
// that find their texel from gl_FragCoord, as the packing and stencil programs below do. It needs
// a draw of three vertices as a triangle, and a core profile still wants a vertex array object
// bound even though no attribute is read. One triangle has no diagonal seam, so each pixel in the
// viewport is shaded once. It covers the whole viewport every time, so limiting the work to a
// rectangle is up to the viewport or scissor.
const char* const GLSH_FULL_VS = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Reduces an enlarged surface to 16-bit words by taking the lowest-numbered pixel of each u_scale
// block: at scale 4, target (5,3) reads (20,12). Rounding to 8 bits before the shift brings both
// colour forms back to their step, since k*8/255 gives 8k and k/31 gives between 8k and 8k + 7;
// without the 0.5, float error could drop a step. Red sits in the low bits and the mask in 0x8000,
// the layout rgb5 and texel read, so full red with the mask is 0x801F. The unsigned output needs
// an unsigned integer colour target.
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

// Lets a fragment through only where the source's mask bit is set, so the stencil operation in
// force for passing fragments touches just those pixels. u_off is where the source's texel (0,0)
// lies in the target and is subtracted: with (64,0), target pixel (70,5) reads texel (6,5). This
// is the opposite sign to u_src_off in GLSH_BLIT_FS. The drawn area must stay within the shifted
// source, as texelFetch outside a texture is undefined. The zero colour is only a placeholder, so
// colour writes have to be masked if the target's picture is to survive.
const char* const GLSH_STENCIL_FS = R"(#version 330 core
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";
