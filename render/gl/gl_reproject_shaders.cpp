#include "render/gl/gl_reproject_shaders.h"

// One triangle over the whole viewport.
const char* const GLSH_RP_FULL_VS = R"(#version 330
void main() {
    vec2 p = gl_VertexID == 1 ? vec2(3.0, -1.0) : (gl_VertexID == 2 ? vec2(-1.0, 3.0) : vec2(-1.0, -1.0));
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

const char* const GLSH_RP_DEPTH_VS = R"(#version 330
layout(location = 0) in vec4 a;
layout(location = 1) in float av;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
    v_iz = a.z;
    v_cls = a.w;
    v_view = av;
    gl_Position = vec4(a.x / u_size.x * 2.0 - 1.0, a.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const GLSH_RP_DEPTH_FS = R"(#version 330
in float v_iz;
flat in float v_cls;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }
)";

// Two triangles per cell of the grid of native pixels (u_whole 0) or per block of them whose
// cells all warp alike (u_whole 1); positions come from the vertex number alone.
const char* const GLSH_RP_WARP_VS = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize, u_grid, u_size, u_ox;
uniform float u_zs;
uniform int u_whole;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
flat out float v_bad;
out vec2 v_src;
vec4 ztex(ivec2 g) {
    ivec2 at = clamp(ivec2(vec2(g) * u_zs), ivec2(0), ivec2(u_zsize) - 1);
    return texelFetch(u_z, at, 0);
}
bool usable(vec4 t) { return !(t.y < 0.5 || t.y > 1.5 || t.x <= 0.0); }
// One vertex per grid point, shared by the cells around it. Both triangles of a cell end at its
// corner (0, 1), which gives the cell its flat v_bad: a vertex judges the cell above it. A cell
// that is bad discards every fragment, so a vertex may take its warped place in all its cells.
void main() {
    int gw = int(u_grid.x);
    ivec2 gp = ivec2(gl_VertexID % gw, gl_VertexID / gw);
    vec2 p = vec2(gp);
    ivec2 origin = gp - ivec2(0, 1);
    // A whole block was judged good when the blocks were sorted.
    bool bad = u_whole == 0 && (origin.y < 0 || origin.x >= gw - 1);
    float zmin = 1e30, zmax = 0.0, view = -1.0;
    for (int k = 0; k < 4 && !bad && u_whole == 0; ++k) {
        vec4 t = ztex(origin + ivec2(k & 1, k >> 1));
        if (!usable(t)) { bad = true; break; }
        if (k > 0 && t.z != view) { bad = true; break; }
        view = t.z;
        float z = 1.0 / t.x;
        zmin = min(zmin, z);
        zmax = max(zmax, z);
    }
    if (!bad && zmax > zmin * 1.06 + 4.0) bad = true;
    vec2 pos = p;
    float depth = 1.0, w = 1.0;
    vec4 t = ztex(gp);
    if (usable(t)) {
        int vi = int(t.z + 0.5);
        vec4 V = u_view[vi];
        float Z = 1.0 / t.x;
        vec2 r = p - u_ox;
        vec3 P = vec3((r.x - V.x) * Z / V.z, (r.y - V.y) * Z / V.z, Z);
        vec3 Pt = vec3(dot(u_M[3 * vi].xyz, P) + u_M[3 * vi].w, dot(u_M[3 * vi + 1].xyz, P) + u_M[3 * vi + 1].w,
                       dot(u_M[3 * vi + 2].xyz, P) + u_M[3 * vi + 2].w);
        // A camera that came right up to a surface is held off it.
        Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
        pos = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;
        depth = clamp(Pt.z / 262144.0, 0.0, 1.0);
        // Over a plane of inverse depth the warped place, taken before its division, is affine in
        // the source place: with this w a whole block lands where its every pixel cell would.
        if (u_whole == 1) w = Pt.z * t.x;
    }
    v_bad = bad ? 1.0 : 0.0;
    v_src = p;
    gl_Position = vec4(pos.x / u_size.x * 2.0 - 1.0, pos.y / u_size.y * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0) * w;
}
)";

const char* const GLSH_RP_WARP_FS = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
flat in float v_bad;
in vec2 v_src;
out vec4 o;
void main() {
    if (v_bad > 0.5) discard;
    if (u_dbg == 1) {
        o = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    ivec2 at = clamp(ivec2((u_srcorg + v_src) * u_S), ivec2(0), textureSize(u_src, 0) - 1);
    o = texelFetch(u_src, at, 0);
}
)";

// Per native cell of the warp's grid, bits of r (as n / 255): 1 when the warp draws it (the
// vertex program's own test); 2, 4 and 8 when its corners also lie, in the same view, on the
// inverse depth that the corners of its block of u_block, 2 u_block or 4 u_block cells span, so
// that such a block may be drawn as one cell with the same picture; 16 when a texel of the cell
// is a 2D element or a small moving one, which the picture under the warp must hold in front.
const char* const GLSH_RP_CELLS_FS = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform int u_block;
out vec4 o;
vec4 ztex(ivec2 g) {
    ivec2 at = clamp(ivec2(vec2(g) * u_zs), ivec2(0), ivec2(u_zsize) - 1);
    return texelFetch(u_z, at, 0);
}
bool usable(vec4 t) { return !(t.y < 0.5 || t.y > 1.5 || t.x <= 0.0); }
void main() {
    ivec2 c = ivec2(gl_FragCoord.xy);
    vec4 t[4];
    bool bad = false;
    float zmin = 1e30, zmax = 0.0;
    for (int k = 0; k < 4; ++k) {
        t[k] = ztex(c + ivec2(k & 1, k >> 1));
        if (!usable(t[k]) || t[k].z != t[0].z) {
            bad = true;
        } else {
            float z = 1.0 / t[k].x;
            zmin = min(zmin, z);
            zmax = max(zmax, z);
        }
    }
    if (!bad && zmax > zmin * 1.06 + 4.0) bad = true;
    int bits = bad ? 0 : 1;
    for (int level = 0; level < 3 && !bad; ++level) {
        int size = u_block << level;
        ivec2 b0 = c / size * size;
        vec4 q[4];
        bool plane = true;
        for (int k = 0; k < 4; ++k) {
            q[k] = ztex(b0 + size * ivec2(k & 1, k >> 1));
            plane = plane && usable(q[k]) && q[k].z == t[0].z;
        }
        for (int k = 0; k < 4 && plane; ++k) {
            vec2 f = vec2(c + ivec2(k & 1, k >> 1) - b0) / float(size);
            float m = mix(mix(q[0].x, q[1].x, f.x), mix(q[2].x, q[3].x, f.x), f.y);
            plane = abs(t[k].x - m) <= 0.002 * m;
        }
        if (plane) bits += 2 << level;
    }
    for (int k = 0; k < 4; ++k) {
        float cls = texelFetch(u_z, clamp(2 * c + ivec2(k & 1, k >> 1), ivec2(0), ivec2(u_zsize) - 1), 0).y;
        if (cls < 0.5 || cls > 2.5) {
            bits += 16;
            break;
        }
    }
    o = vec4(float(bits) / 255.0, 0.0, 0.0, 1.0);
}
)";

// The picture under the warp: 2D elements keep the base picture and small moving ones show the
// other frame's, both nearer than anything the warp draws; the rest is the base picture behind
// the warp, which shows where no warped cell lands.
const char* const GLSH_RP_RESOLVE_FS = R"(#version 330
uniform sampler2D u_src, u_z, u_prev;
uniform vec2 u_zsize, u_org, u_srcorg;
uniform float u_S;
uniform int u_has_prev, u_dbg;
out vec4 o;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    vec4 z = texelFetch(u_z, clamp(ivec2(p * 2.0), ivec2(0), ivec2(u_zsize) - 1), 0);
    ivec2 t = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    t = clamp(t, ivec2(0), textureSize(u_src, 0) - 1);
    float c = z.y;
    gl_FragDepth = 0.0;
    if (u_dbg == 2) {
        o = vec4(abs(c - 1.0) < 0.5 ? 0.0 : 1.0, abs(c - 2.0) < 0.5 ? 1.0 : 0.0,
                 abs(c - 3.0) < 0.5 ? 1.0 : (abs(c) < 0.5 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (c > 2.5) {
        o = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
        return;
    }
    if (c > 0.5) gl_FragDepth = 1.0;
    o = texelFetch(u_src, t, 0);
}
)";
