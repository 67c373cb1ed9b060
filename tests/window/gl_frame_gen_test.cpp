// Frame generation's settings and statistics: the force switch, holds by kind and method, the
// method switch and the ring reset it implies, source records executed from the render ring, and
// the statistics text (valid JSON once wrapped in braces, members in their order, the sizes a
// caller may pass).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/effects/frame_gen.h"
#include "render/gl/gl_frame_gen.h"
#include "gl_window_env.h"
#include "render/gl/gl_renderer.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

// A strict little JSON reader: true when the text is one value and nothing else; the names of
// the top object's members in order.
struct Json {
    const char* p;
    std::vector<std::string>* names;
    int depth = 0;
    void ws() {
        while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r') ++p;
    }
    bool string(std::string* out) {
        if (*p != '"') return false;
        for (++p; *p != '"'; ++p) {
            if (!*p || (unsigned char)*p < 0x20) return false;
            if (*p == '\\') {
                ++p;
                if (!std::strchr("\"\\/bfnrtu", *p)) return false;
            }
            if (out) out->push_back(*p);
        }
        ++p;
        return true;
    }
    bool number() {
        const char* s = p;
        if (*p == '-') ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (!(*p >= '0' && *p <= '9')) return false;
            while (*p >= '0' && *p <= '9') ++p;
        }
        return p > s;
    }
    bool value() {
        ws();
        bool ok;
        if (*p == '{') {
            ++p, ++depth;
            ws();
            ok = true;
            if (*p == '}') {
                ++p;
            } else {
                for (;;) {
                    ws();
                    std::string name;
                    if (!string(&name)) return false;
                    if (depth == 1) names->push_back(name);
                    ws();
                    if (*p++ != ':' || !value()) return false;
                    ws();
                    if (*p == ',') {
                        ++p;
                        continue;
                    }
                    if (*p++ != '}') return false;
                    break;
                }
            }
            --depth;
        } else if (*p == '[') {
            ++p;
            ws();
            ok = true;
            if (*p == ']') {
                ++p;
            } else {
                for (;;) {
                    if (!value()) return false;
                    ws();
                    if (*p == ',') {
                        ++p;
                        continue;
                    }
                    if (*p++ != ']') return false;
                    break;
                }
            }
        } else if (*p == '"') {
            ok = string(nullptr);
        } else {
            ok = number();
        }
        return ok;
    }
};

bool parse_object(const std::string& text, std::vector<std::string>* names) {
    Json j{text.c_str(), names};
    if (!j.value()) return false;
    j.ws();
    return *j.p == 0;
}

std::string stats() {
    char buf[8192];
    const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, (int)sizeof buf);
    return std::string("{") + buf + "}";
}

// The text of a member, as written.
std::string member(const std::string& text, const char* name) {
    const std::string key = std::string("\"") + name + "\":";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    size_t to = from;
    if (text[from] == '[')
        to = text.find(']', from) + 1;
    else if (text[from] == '"')
        to = text.find('"', from + 1) + 1;
    else
        while (to < text.size() && text[to] != ',' && text[to] != '}') ++to;
    return text.substr(from, to - from);
}

void set_force(const char* v) {
    if (v)
        setenv("PSX_FRAME_GEN_FORCE", v, 1);
    else
        unsetenv("PSX_FRAME_GEN_FORCE");
}

void off_and_redraw() {
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    set_force(nullptr);
}

}  // namespace

TEST(FrameGenSettings, ForceSwitchIsReadAtEveryCall) {
    struct Case {
        const char* value;
        const char* forced;
    } cases[] = {{"1", "1"}, {"0", "0"}, {"10", "1"}, {"yes", "0"}, {"", "0"}, {nullptr, "0"}};
    for (const Case& c : cases) {
        set_force(c.value);
        gl_renderer_set_frame_generation(1);
        const std::string s = stats();
        EXPECT_EQ(member(s, "forced"), c.forced) << (c.value ? c.value : "unset");
        EXPECT_EQ(member(s, "enabled"), "1");
        EXPECT_EQ(gl_renderer_frame_generation(), 1);
    }
    off_and_redraw();
    EXPECT_EQ(member(stats(), "enabled"), "0");
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
}

TEST(FrameGenSettings, HoldsByKindAndMethod) {
    off_and_redraw();
    gl_renderer_frame_gen_hold(0, 5.0);
    EXPECT_EQ(member(stats(), "held_s"), "0.00") << "ignored while off";

    gl_renderer_set_frame_generation(1);
    gl_renderer_set_frame_generation_method(1);
    gl_renderer_frame_gen_hold(1, 0.1);
    EXPECT_EQ(member(stats(), "held_s"), "0.00") << "over budget: ignored under reprojection";
    EXPECT_EQ(g_fg.hold_reason.load(), nullptr);
    gl_renderer_frame_gen_hold(0, 0.25);
    const double held = std::atof(member(stats(), "held_s").c_str());
    EXPECT_LE(held, 0.05) << "capped under reprojection";
    EXPECT_STREQ(g_fg.hold_reason.load(), "dynres stepped down");

    gl_renderer_set_frame_generation_method(0);
    gl_renderer_frame_gen_hold(1, 0.5);
    EXPECT_STREQ(g_fg.hold_reason.load(), "dynres over budget");
    EXPECT_GT(std::atof(member(stats(), "held_s").c_str()), 0.3);
    gl_renderer_frame_gen_hold(0, 0.01);
    EXPECT_GT(std::atof(member(stats(), "held_s").c_str()), 0.3) << "a shorter hold never shortens a running one";
    gl_renderer_frame_gen_hold(0, 0.0);
    EXPECT_GT(std::atof(member(stats(), "held_s").c_str()), 0.3);
    g_fg.hold_until.store(0);
    off_and_redraw();
}

TEST(FrameGenSettings, ConfigureKeepsAGuestRateOfOneOrLess) {
    gl_renderer_frame_gen_configure(144.0, 29.97);
    EXPECT_EQ(g_fg.refresh_hz.load(), 144.0);
    EXPECT_EQ(g_fg.guest_hz.load(), 29.97);
    gl_renderer_frame_gen_configure(60.0, 1.0);
    gl_renderer_frame_gen_configure(60.0, 0.0);
    EXPECT_EQ(g_fg.refresh_hz.load(), 60.0);
    EXPECT_EQ(g_fg.guest_hz.load(), 29.97);
    EXPECT_EQ(member(stats(), "refresh_hz"), "60.0");
    gl_renderer_frame_gen_configure(0.0, 59.94);
}

TEST(FrameGenSettings, SourceRecordsLatchAndTheMethodResetsTheRing) {
    off_and_redraw();
    gl_renderer_set_frame_generation(1);
    uint32_t payload[21];
    for (int i = 0; i < 21; ++i) payload[i] = 0x100 + i;
    RtCmdHeader h{};
    h.op = RTOP_FG_SOURCE;
    h.payload_bytes = sizeof payload;
    const int seen = g_fg.src_seen;
    gl_rth_exec(nullptr, &h, payload);
    EXPECT_EQ(g_fg.src_valid, 1);
    EXPECT_EQ(std::memcmp(g_fg.src, payload, sizeof payload), 0);
    EXPECT_EQ(g_fg.src_seen, seen + 1);
    EXPECT_EQ(member(stats(), "src_triangles"), std::to_string(seen + 1));

    gl_renderer_set_frame_generation_method(0);
    EXPECT_EQ(g_fg.src_valid, 1) << "selecting the active method resets nothing";
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(g_fg.src_valid, 0);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    EXPECT_EQ(member(stats(), "reproject"), "1");
    gl_rth_exec(nullptr, &h, payload);
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(g_fg.src_valid, 0) << "switching on again resets the ring";
    off_and_redraw();

    // Without the render thread recording, a source is not sent.
    uint32_t keys[3] = {1, 2, 3}, view[9] = {}, dist[3] = {256, 256, 256};
    int32_t xs[3] = {0, 1, 2}, ys[3] = {3, 4, 5};
    gl_renderer_set_frame_generation(1);
    gl_renderer_fg_source(keys, view, dist, xs, ys);
    EXPECT_EQ(g_fg.src_seen, seen + 2);
    off_and_redraw();
}

TEST(FrameGenSettings, StatisticsText) {
    off_and_redraw();
    const std::string s = stats();
    std::vector<std::string> names;
    ASSERT_TRUE(parse_object(s, &names)) << s;
    const std::vector<std::string> want = {
        "enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed", "not_planned", "last_n",
        "slots", "flip_vblanks", "refresh_hz", "real_ms", "gen_ms", "gen_cpu_ms", "gen_gpu_ms", "swap_ms",
        "match_ms", "prims", "views", "pairs", "inliers", "src_triangles", "breaker_s", "trips", "last_trip",
        "held_s", "last_hold", "swaps", "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp",
        "real_cpu_ms", "real_gpu_ms", "ceiling", "trips_late", "trips_backed_up", "trips_behind", "place_camera",
        "place_object", "place_neighbour", "place_unchanged", "cam_angle_deg", "cam_shift", "clamped", "guessed",
        "verdict_ok", "rejected", "reject_why", "noplan_why", "rp_ms", "rp_zn", "reprojected",
        "reproject_fallback", "reproject", "np", "end_ahead", "end_bp", "end_phase"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(member(s, "gen_samples"), "0");
    EXPECT_EQ(member(s, "gen_ms"), "0.000");
    EXPECT_EQ(member(s, "breaker_s"), "0.00");
    EXPECT_EQ(member(s, "ceiling"), "15");
    EXPECT_EQ(member(s, "last_trip"), "\"\"");
    EXPECT_EQ(member(s, "np"), "[0,0,0,0]");

    // A detailed reason is published whole and reads back as written.
    gl_fg_set_noplan("display size changed %dx%d@%d,%d -> %dx%d@%d,%d", 320, 240, 0, 0, 368, 240, 0, 256);
    EXPECT_EQ(member(stats(), "noplan_why"), "\"display size changed 320x240@0,0 -> 368x240@0,256\"");
    gl_fg_set_noplan("older list invalid");
    EXPECT_EQ(member(stats(), "noplan_why"), "\"older list invalid\"");
    names.clear();
    EXPECT_TRUE(parse_object(stats(), &names));

    // Sizes a caller may pass: nothing is written below 1 or without a buffer.
    const int full = gl_renderer_frame_gen_json(nullptr, 0);
    EXPECT_EQ(full, 0);
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(gl_renderer_frame_gen_json(buf, 0), 0);
    EXPECT_EQ(gl_renderer_frame_gen_json(buf, -1), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_GT(gl_renderer_frame_gen_json(buf, 1), 100) << "the length the whole text needs";
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 'x');

    uint64_t gen = 9, measured = 9, cost = 9;
    EXPECT_EQ(gl_renderer_frame_gen_costs(&gen, &measured, &cost), 0u);
    EXPECT_EQ(gen + measured + cost, 0u);
    gl_renderer_frame_gen_counts(&gen, &measured);
    EXPECT_EQ(gen + measured, 0u);
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);
}

// ---- capture and planning, fed records as the render thread executes them ----

namespace {

std::vector<uint16_t> s_vram(1024 * 512);

void exec(int op, const void* payload, uint32_t bytes) {
    RtCmdHeader h{};
    h.op = (int16_t)op;
    h.payload_bytes = bytes;
    gl_rth_exec(nullptr, &h, payload);
}

template <typename... W>
void exec_words(int op, W... w) {
    const uint32_t words[] = {(uint32_t)w...};
    exec(op, words, sizeof words);
}

void present(int x, int y, int w, int h) { gl_test_present_vram(x, y, w, h); }

void draw_area(int x, int y, int w, int h) { exec_words(RTOP_SET_DRAW_AREA, x, y, x + w - 1, y + h - 1); }

void flat_triangle(int x, int y) { exec_words(RTOP_DRAW_FLAT_TRIANGLE, x, y, x + 20, y, x, y + 20, 0x7FFF); }

// A projected triangle: three vertices of eight doubles (clip x, clip y, w, u, v, r, g, b), then
// page, palette x, palette y, raw, blend and perspective.
void projected_triangle(const double xy[6], double w) {
    uint8_t rec[216] = {};
    double tri[24] = {};
    for (int k = 0; k < 3; ++k) {
        tri[8 * k] = xy[2 * k] * w, tri[8 * k + 1] = xy[2 * k + 1] * w, tri[8 * k + 2] = w;
        tri[8 * k + 5] = tri[8 * k + 6] = tri[8 * k + 7] = 128;
    }
    std::memcpy(rec, tri, sizeof tri);
    exec(RTOP_PROJECTED_TRIANGLE, rec, sizeof rec);
}

// The source record of the next triangle: keys, screen positions, view-space positions, distances.
void source(const uint32_t keys[3], const int32_t xy[6]) {
    uint32_t p[21] = {};
    std::memcpy(p, keys, 12);
    std::memcpy(p + 3, xy, 24);
    for (int k = 0; k < 3; ++k) {
        p[9 + 3 * k] = (uint32_t)(xy[2 * k] - 160), p[10 + 3 * k] = (uint32_t)(xy[2 * k + 1] - 120), p[11 + 3 * k] = 256;
        p[18 + k] = 256;
    }
    exec(RTOP_FG_SOURCE, p, sizeof p);
}

struct Counts {
    uint64_t flips, dups;
};
Counts counts() { return {g_fg.flips, g_fg.dups}; }

// Frame generation on, the ring empty, the renderer up at 1x on a 60 Hz display.
bool fresh() {
    if (!gl_test_backend(1, s_vram.data())) return false;
    set_force(nullptr);
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(60.0, 59.94);
    g_fgr.have_last = 0;
    g_fgr.nbuf = 0;
    g_fgr.vblanks = 0;
    return true;
}

}  // namespace

TEST(FrameGenCapture, ABufferShownEveryBlankGivesOnlyRepeats) {
    ASSERT_TRUE(fresh());
    const Counts c0 = counts();
    draw_area(0, 0, 320, 240);
    for (int i = 0; i < 5; ++i) {
        flat_triangle(10 + i, 10);
        present(0, 0, 320, 240);
    }
    EXPECT_EQ(g_fg.flips - c0.flips, 1u);
    EXPECT_EQ(g_fg.dups - c0.dups, 4u);
    EXPECT_EQ(g_fgr.nbuf, 1);
    off_and_redraw();
}

TEST(FrameGenCapture, TwoBuffersCloseOneFramePerFlipAndPair) {
    ASSERT_TRUE(fresh());
    const Counts c0 = counts();
    const int by[2] = {0, 256};
    // The first two presents only teach the buffers; then each flip closes the frame drawn into it.
    for (int i = 0; i < 6; ++i) {
        draw_area(0, by[i % 2], 320, 240);
        flat_triangle(10, by[i % 2] + 10);
        flat_triangle(40, by[i % 2] + 10);
        present(0, by[i % 2], 320, 240);
        if (i == 2) {
            EXPECT_STREQ(g_fg.noplan_why.load(), "older list invalid");
        }
    }
    EXPECT_EQ(g_fg.flips - c0.flips, 6u);
    EXPECT_EQ(g_fg.dups - c0.dups, 0u);
    EXPECT_EQ(g_fg.flip_vb, 1);
    EXPECT_EQ(g_fgr.cur_buf, -1) << "a flip closes the frame of the buffer it shows";
    const FgSlot& newer = g_fgr.slot[g_fgr.newer];
    const FgSlot& older = g_fgr.slot[g_fgr.older];
    ASSERT_EQ(newer.valid, 1);
    ASSERT_EQ(older.valid, 1);
    EXPECT_EQ(newer.y, 256);
    EXPECT_EQ(older.y, 0);
    // The frame drawn into the second buffer: its two triangles (and nothing of the other frame).
    uint32_t triangles = 0;
    for (uint32_t i = 0; i < newer.nrec; ++i) {
        uint16_t op;
        std::memcpy(&op, newer.rec + newer.off[i], 2);
        triangles += op == RTOP_DRAW_FLAT_TRIANGLE;
        EXPECT_NE(op, RTOP_PRESENT_VRAM) << "presents are not recorded";
    }
    EXPECT_EQ(triangles, 2u);
    EXPECT_EQ(newer.prims.count, 2u) << "both overlap the display";
    EXPECT_EQ(newer.prims.p[0].sy[0], 10.0f) << "relative to the display origin";
    // At 59.94 frames per second on 60 Hz nothing fits between two frames.
    EXPECT_STREQ(g_fg.noplan_why.load(), "");
    EXPECT_EQ(g_fg.last_slots, 1);
    EXPECT_EQ(g_fg.last_n, 0);

    // Forced, one frame is planned all the same, without a camera to fit.
    set_force("1");
    gl_renderer_set_frame_generation(1);
    for (int i = 0; i < 4; ++i) {
        draw_area(0, by[i % 2], 320, 240);
        flat_triangle(10, by[i % 2] + 10);
        present(0, by[i % 2], 320, 240);
    }
    EXPECT_EQ(g_fg.last_n, 1);
    EXPECT_STREQ(g_fg.fit.reason, "no projections");
    off_and_redraw();
}

TEST(FrameGenCapture, ASizeChangeRefusesThePair) {
    ASSERT_TRUE(fresh());
    const int bx[2] = {0, 0}, by[2] = {0, 256}, bw[2] = {320, 368};
    for (int i = 0; i < 4; ++i) {
        draw_area(bx[i % 2], by[i % 2], bw[i % 2], 240);
        flat_triangle(10, by[i % 2] + 10);
        present(bx[i % 2], by[i % 2], bw[i % 2], 240);
    }
    EXPECT_STREQ(g_fg.noplan_why.load(), "display size changed 320x240@0,0 -> 368x240@0,256");
    EXPECT_EQ(g_fg.last_n, 0);
    EXPECT_NE(std::string(stats()).find("\"noplan_why\":\"display size changed 320x240@0,0 -> 368x240@0,256\""),
              std::string::npos);
    off_and_redraw();
}

TEST(FrameGenCapture, ProjectedTrianglesArePlacedAtClipOverW) {
    ASSERT_TRUE(fresh());
    present(0, 0, 320, 240);
    present(0, 256, 320, 240);
    draw_area(0, 0, 320, 240);
    const double xy[6] = {50, 30, 100, 30, 50, 80};
    const int32_t sxy[6] = {50, 30, 100, 30, 50, 80};
    const uint32_t keys[3] = {11, 12, 13};
    struct Case {
        double w;
        int prims;
    } cases[] = {{2.0, 1}, {0.5, 1}, {0.0, 0}, {-1.0, 0}};
    for (const Case& c : cases) {
        draw_area(0, 0, 320, 240);
        source(keys, sxy);
        projected_triangle(xy, c.w);
        present(0, 0, 320, 240);  // a flip: the frame closes
        const FgSlot& s = g_fgr.slot[g_fgr.newer];
        ASSERT_EQ((int)s.prims.count, c.prims) << "w " << c.w;
        if (c.prims) {
            EXPECT_FLOAT_EQ(s.prims.p[0].sx[1], 100.0f) << "w " << c.w;
            EXPECT_FLOAT_EQ(s.prims.p[0].sy[2], 80.0f) << "w " << c.w;
            EXPECT_EQ(s.prims.p[0].key[0], 11u) << "the source matches the screen position";
            EXPECT_FLOAT_EQ(s.prims.p[0].v[1][0], -60.0f);
        }
        present(0, 256, 320, 240);
    }
    off_and_redraw();
}

TEST(FrameGenCapture, AListNoFlipClosesStartsAgainPast16MiB) {
    ASSERT_TRUE(fresh());
    present(0, 0, 320, 240);
    present(0, 256, 320, 240);
    draw_area(0, 0, 320, 240);
    flat_triangle(10, 10);
    present(0, 0, 320, 240);  // a whole frame of the first buffer
    draw_area(0, 256, 320, 240);
    flat_triangle(10, 266);  // the frame of the second buffer begins
    ASSERT_EQ(g_fgr.cur_buf, 1);
    // Colour-modulation records (24 bytes each) past 16 MiB, with no present between.
    for (int i = 0; i < 800000; ++i) exec_words(RTOP_SET_COLOR_MODULATION, 128, 128, 128, 0);
    const FgSlot& cur = g_fgr.slot[g_fgr.cur];
    EXPECT_LE(cur.used, 16u << 20);
    EXPECT_LT(cur.nrec, 800000u);
    EXPECT_EQ(g_fgr.partial, 1);
    exec_words(RTOP_SET_COLOR_MODULATION, 128, 128, 128, 0);
    present(0, 256, 320, 240);
    EXPECT_EQ(g_fgr.slot[g_fgr.older].valid, 1);
    EXPECT_EQ(g_fgr.slot[g_fgr.newer].valid, 0) << "a frame begun afresh closes invalid";
    EXPECT_STREQ(g_fg.noplan_why.load(), "newer list invalid");
    off_and_redraw();
}

TEST(FrameGenCapture, ABreakInvalidatesTheClosedFrames) {
    ASSERT_TRUE(fresh());
    const int by[2] = {0, 256};
    for (int i = 0; i < 4; ++i) {
        draw_area(0, by[i % 2], 320, 240);
        flat_triangle(10, by[i % 2] + 10);
        present(0, by[i % 2], 320, 240);
    }
    ASSERT_EQ(g_fgr.slot[g_fgr.newer].valid, 1);
    gl_fg_break();
    draw_area(0, 0, 320, 240);
    flat_triangle(10, 10);
    present(0, 0, 320, 240);
    // The present after the break starts the ring again: the frame it closes began before it.
    EXPECT_STREQ(g_fg.noplan_why.load(), "older list invalid");
    for (int i = 0; i < FG_SLOTS; ++i) {
        if (i == g_fgr.cur) continue;
        EXPECT_EQ(g_fgr.slot[i].valid, 0) << "slot " << i;
    }
    off_and_redraw();
}

namespace {

// Frames of two buffers, each real frame presented `shown` times; two triangles a frame.
void frames(int count, int shown) {
    const int by[2] = {0, 256};
    for (int i = 0; i < count; ++i) {
        draw_area(0, by[i % 2], 320, 240);
        flat_triangle(10 + i, by[i % 2] + 10);
        flat_triangle(60 + i, by[i % 2] + 60);
        for (int k = 0; k < shown; ++k) present(0, by[i % 2], 320, 240);
    }
}

struct Shown {
    uint64_t generated, real;
};
Shown shown() {
    Shown s{};
    gl_renderer_frame_gen_counts(&s.generated, &s.real);
    return s;
}

// Forced generation on a display of `hz` for a guest showing each frame twice at 59.94.
bool forced(double hz) {
    if (!fresh()) return false;
    set_force("1");
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(hz, 59.94);
    present(0, 0, 320, 240);
    present(0, 256, 320, 240);
    return true;
}

}  // namespace

TEST(FrameGenTick, TwoInBetweenFramesThenTheRealFrame) {
    ASSERT_TRUE(forced(90.0));  // three display slots a real frame: two in-between frames
    frames(4, 2);
    ASSERT_EQ(g_fgr.pending, 1);
    ASSERT_EQ(g_fgr.n, 2);
    // The first was drawn at once, at the phase one step ahead.
    EXPECT_EQ(g_fgr.k, 2);
    const Shown a = shown();
    const uint64_t due = g_fgr.due;
    EXPECT_EQ(gl_rth_fg_tick(nullptr, due - 1), due) << "before it is due nothing is drawn";
    EXPECT_EQ(shown().generated, a.generated);
    const uint64_t next = gl_rth_fg_tick(nullptr, due);
    EXPECT_EQ(shown().generated, a.generated + 1);
    EXPECT_EQ(next, due + g_fgr.step_ns);
    EXPECT_EQ(gl_rth_fg_tick(nullptr, next), 0u) << "the third tick shows the real frame";
    EXPECT_EQ(shown().real, a.real + 1);
    EXPECT_EQ(g_fgr.pending, 0);
    EXPECT_EQ(gl_rth_fg_tick(nullptr, next + 1), 0u);
    off_and_redraw();
}

TEST(FrameGenTick, APhaseOf099EndsTheSequence) {
    ASSERT_TRUE(forced(90.0));
    frames(4, 2);
    ASSERT_EQ(g_fgr.pending, 1);
    const uint64_t end_phase = g_fg.end_phase, flushed = g_fg.flushed;
    const Shown a = shown();
    const uint64_t now = g_fgr.t0 + (uint64_t)(0.99 * (double)g_fgr.flip_ns) - g_fgr.step_ns;
    ASSERT_GE(now, g_fgr.due);
    EXPECT_EQ(gl_rth_fg_tick(nullptr, now), 0u);
    EXPECT_EQ(g_fg.end_phase, end_phase + 1);
    EXPECT_EQ(g_fg.flushed, flushed + 1);
    EXPECT_EQ(shown().generated, a.generated);
    EXPECT_EQ(shown().real, a.real + 1);
    off_and_redraw();
}

TEST(FrameGenTick, RepeatsWhilePendingAreDroppedAndAFlipShowsTheRealFrame) {
    ASSERT_TRUE(forced(144.0));
    frames(4, 1);
    ASSERT_EQ(g_fgr.pending, 1);
    const Shown a = shown();
    const uint64_t dups = g_fg.dups, flushed = g_fg.flushed;
    present(0, 256, 320, 240);  // a repeat of the newer frame
    EXPECT_EQ(g_fg.dups, dups + 1);
    EXPECT_EQ(g_fgr.pending, 1) << "its picture is the kept one";
    EXPECT_EQ(shown().real, a.real);
    frames(1, 1);  // the next flip comes first
    EXPECT_EQ(g_fg.flushed, flushed + 1);
    EXPECT_EQ(shown().real, a.real + 1);
    off_and_redraw();
}

TEST(FrameGenTick, APendingPairWithNoFreeSlotIsGivenUpWithItsRealFrame) {
    ASSERT_TRUE(forced(144.0));
    frames(4, 1);
    ASSERT_EQ(g_fgr.pending, 1);
    const Shown a = shown();
    const uint64_t flushed = g_fg.flushed;
    // One frame drawn into both buffers without a present closes two slots.
    draw_area(0, 0, 320, 240);
    flat_triangle(10, 10);
    EXPECT_EQ(g_fgr.pending, 1);
    draw_area(0, 256, 320, 240);
    flat_triangle(10, 266);
    EXPECT_EQ(g_fgr.pending, 1) << "one slot was still free";
    draw_area(0, 0, 320, 240);
    flat_triangle(10, 10);
    EXPECT_EQ(g_fgr.pending, 0);
    EXPECT_EQ(g_fg.flushed, flushed + 1);
    EXPECT_EQ(shown().real, a.real + 1);
    EXPECT_NE(g_fgr.cur, g_fgr.older);
    EXPECT_NE(g_fgr.cur, g_fgr.newer);
    off_and_redraw();
}

TEST(FrameGenTick, ARealFrameThatCannotBeKeptStartsNoSequence) {
    ASSERT_TRUE(forced(144.0));
    gl_fg_test_refuse_real(1);
    const Shown a = shown();
    testing::internal::CaptureStdout();
    frames(4, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    gl_fg_test_refuse_real(0);
    EXPECT_NE(out.find("morvex: GL FBO incomplete (0x"), std::string::npos) << out;
    EXPECT_EQ(g_fgr.pending, 0);
    EXPECT_EQ(shown().generated, a.generated) << "no in-between frame after a real frame already shown";
    EXPECT_GE(g_fg.last_n, 1) << "it was planned";
    frames(2, 1);
    EXPECT_EQ(g_fgr.pending, 1) << "a surface that can be made again is used";
    off_and_redraw();
}

TEST(FrameGenTick, AFourthInBetweenFrameTaintsTheMeasuredFrame) {
    ASSERT_TRUE(forced(300.0));  // ten slots: up to nine in-between frames
    uint64_t c0[6], c1[6];
    // The frame's GPU time is timed in up to four segments, and a segment begins with the
    // frame's work after an in-between frame, not with the in-between frame itself.
    struct Case {
        int frames;
        bool work_after_each;
        uint64_t dropped;
    } cases[] = {
        {3, true, 0},   // four segments
        {4, true, 1},   // a fifth
        {4, false, 0},  // one: nothing was drawn after the in-between frames
    };
    for (const Case& c : cases) {
        frames(4, 2);
        ASSERT_EQ(g_fgr.pending, 1);
        ASSERT_EQ(g_fgr.n, 9);
        exec(RTOP_FRAME_BOUNDARY, nullptr, 0);
        exec_words(RTOP_SET_DITHER, 0);  // a measured frame opens
        gl_renderer_render_thread_costs(c0);
        // The second sequence keeps the first one's due time when it falls within a step of its
        // start, and then draws its first in-between frame on the first tick instead of at once.
        const int k0 = g_fgr.k;
        for (int i = 0; i < c.frames; ++i) {
            gl_rth_fg_tick(nullptr, g_fgr.due);
            if (c.work_after_each) exec_words(RTOP_SET_DITHER, 0);
        }
        ASSERT_EQ(g_fgr.k, k0 + c.frames);
        exec(RTOP_FRAME_BOUNDARY, nullptr, 0);
        gl_renderer_render_thread_costs(c1);
        EXPECT_EQ(c1[5] - c0[5], c.dropped) << c.frames << " in-between frames, work after each " << c.work_after_each;
    }
    off_and_redraw();
}

namespace {

// A plane of square cells at depth 1000 seen from 256 away (the display's centre on the axis),
// in keyed flat triangles filling the display; `shift` moves it sideways in view space.
constexpr int kCell = 125, kRows = 10, kDepth = 1000, kDist = 256;
constexpr int kTop = -kRows / 2 * kCell;

double pinhole_x(double view_x) { return 160.0 + kDist * view_x / kDepth; }
double pinhole_y(double view_y) { return 120.0 + kDist * view_y / kDepth; }

// How the pair is shown: the 4:3 display alone, or a native-wide frame of the display with a
// margin on each side (the window as wide as the frame, so a pixel is a pixel).
struct Layout {
    const char* name;
    int wide_w, margin;  // 0, 0: not wide
    int cols, shift;     // the plane's columns and the newer frame's sideways move (view units)
    int window_w() const { return wide_w ? wide_w : 320; }
    int left() const { return -cols / 2 * kCell; }
};
// The wide plane reaches past both margins; its move puts vertices of each frame within a pixel
// of the 4:3 edges, where a view not widened would find edges that opened.
const Layout kLayouts[] = {{"4:3", 0, 0, 14, 40}, {"wide", 426, 53, 18, 120}};

void checkerboard(const Layout& l, int buffer_y, int shift, bool sources, const uint16_t colours[2]) {
    draw_area(0, buffer_y, 320, 240);
    if (l.wide_w) {
        exec_words(RTOP_WIDE_SET_TARGET, 0);
        exec_words(RTOP_WIDE_CLEAR, 0, buffer_y, 240, 0);
    }
    exec_words(RTOP_FILL_RECT, 0, buffer_y, 320, 240, 0);
    for (int j = 0; j < kRows; ++j) {
        for (int i = 0; i < l.cols; ++i) {
            // Corners: (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1).
            const int ci[2][3] = {{0, 1, 0}, {1, 1, 0}}, cj[2][3] = {{0, 0, 1}, {0, 1, 1}};
            for (int t = 0; t < 2; ++t) {
                uint32_t keys[3];
                int32_t view[9], xy[6], q[6];
                for (int k = 0; k < 3; ++k) {
                    const int vi = i + ci[t][k], vj = j + cj[t][k];
                    keys[k] = 1 + (uint32_t)vi + 100u * (uint32_t)vj;
                    view[3 * k] = l.left() + vi * kCell + shift;
                    view[3 * k + 1] = kTop + vj * kCell;
                    view[3 * k + 2] = kDepth;
                    const double sx = pinhole_x(view[3 * k]), sy = pinhole_y(view[3 * k + 1]) + buffer_y;
                    q[2 * k] = (int32_t)std::lround(sx * 65536), q[2 * k + 1] = (int32_t)std::lround(sy * 65536);
                    xy[2 * k] = (int32_t)std::lround(sx), xy[2 * k + 1] = (int32_t)std::lround(sy);
                }
                if (sources) {
                    uint32_t p[21] = {};
                    std::memcpy(p, keys, 12);
                    std::memcpy(p + 3, xy, 24);
                    std::memcpy(p + 9, view, 36);
                    p[18] = p[19] = p[20] = kDist;
                    exec(RTOP_FG_SOURCE, p, sizeof p);
                }
                exec_words(RTOP_SET_PRECISE_TRIANGLE, 1, q[0], q[1], q[2], q[3], q[4], q[5]);
                exec_words(RTOP_DRAW_FLAT_TRIANGLE, xy[0], xy[1], xy[2], xy[3], xy[4], xy[5],
                           colours[(i + j) & 1]);
            }
        }
    }
}

void show(const Layout& l, int y) {
    if (!l.wide_w) {
        present(0, y, 320, 240);
        return;
    }
    gl_test_present_wide(y);
}

// Where the colour changes along a row of a picture: the first pixel of each new colour.
std::vector<int> boundaries(const GlTestShot& shot, int row) {
    std::vector<int> out;
    const uint8_t* p = shot.rgb.data() + (size_t)row * shot.w * 3;
    for (uint32_t x = 1; x < shot.w; ++x)
        if (std::memcmp(p + 3 * (x - 1), p + 3 * x, 3) != 0) out.push_back((int)x);
    return out;
}

// Two real frames, the newer presented with a shot of its first in-between frame; then the
// newer real frame's own picture.
bool pair_and_shoot(const Layout& l, bool sources, const uint16_t older[2], const uint16_t newer[2], GlTestShot* gen,
                    GlTestShot* real) {
    if (!gl_test_picture_window(s_vram.data(), l.window_w())) return false;
    gl_renderer_set_display_aspect(l.window_w(), 240);
    set_force("1");
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(60.0, 59.94);
    g_fgr.have_last = 0;
    g_fgr.nbuf = 0;
    g_fgr.vblanks = 0;
    if (l.wide_w) exec_words(RTOP_WIDE_CONFIGURE, l.wide_w, l.margin);
    show(l, 0);
    show(l, 256);
    checkerboard(l, 0, 0, sources, older);
    show(l, 0);
    show(l, 0);
    checkerboard(l, 256, l.shift, sources, newer);
    setenv("PSX_PRESENT_SHOT_GENERATED", "1", 1);
    gl_test_shot_next();
    const uint64_t generated = g_fg.generated.load();
    show(l, 256);
    unsetenv("PSX_PRESENT_SHOT_GENERATED");
    EXPECT_EQ(g_fg.generated.load(), generated + 1) << l.name << ": the first in-between frame is drawn at once";
    EXPECT_EQ(g_fgr.n, 1) << l.name;
    *gen = gl_test_shot();
    while (g_fgr.pending) gl_rth_fg_tick(nullptr, g_fgr.due);
    gl_test_shot_next();
    gl_renderer_invalidate_present();
    show(l, 256);  // a repeat, shown again
    *real = gl_test_shot();
    return gen->done == 1 && real->done == 1;
}

void layout_done() {
    off_and_redraw();
    exec_words(RTOP_WIDE_CONFIGURE, 0, 0);
    gl_renderer_set_display_aspect(4, 3);
}

}  // namespace

TEST(FrameGenPicture, APlaneMovedSidewaysIsDrawnHalfwayInTheFirstInBetweenFrame) {
    const uint16_t colours[2] = {0x001F, 0x7C00};
    for (const Layout& l : kLayouts) {
        GlTestShot gen, real;
        ASSERT_TRUE(pair_and_shoot(l, true, colours, colours, &gen, &real)) << l.name;
        EXPECT_NEAR((double)g_fgr.step_ns / (double)g_fgr.flip_ns, 0.4995, 1e-3) << "the first frame's phase";
        ASSERT_EQ(gen.w, (uint32_t)l.window_w()) << l.name;
        ASSERT_EQ(gen.h, 240u) << l.name;
        // The pinhole model: the newer frame's edge at view x, in window pixels; the in-between
        // frame's halfway back along the move.
        const double half = 0.5 * kDist * l.shift / kDepth;
        auto near = [](const std::vector<int>& found, double x) {
            int best = -1000;
            for (int v : found)
                if (std::fabs(v - x) < std::fabs(best - x)) best = v;
            return best;
        };
        // Rows through the middle of cell rows; columns away from the edges the motion opens.
        for (int row : {24, 136, 200}) {
            const std::vector<int> r = boundaries(real, row), g = boundaries(gen, row);
            int checked = 0;
            for (int i = 0; i <= l.cols; ++i) {
                const double edge = l.margin + pinhole_x(l.left() + i * kCell + l.shift);
                if (edge < 24 || edge > l.window_w() - 24) continue;
                const int xr = near(r, edge), xg = near(g, edge - half);
                EXPECT_NEAR(xr, std::floor(edge + 0.5), 1.0) << l.name << " row " << row << " edge " << edge;
                EXPECT_NEAR(xr - xg, half, 1.0) << l.name << " row " << row << " edge " << edge;
                ++checked;
            }
            EXPECT_GE(checked, 8) << l.name << " row " << row;
            // Nothing else changes colour there: no seam, no strip of the newer picture.
            for (int x : g) {
                if (x < 24 || x > l.window_w() - 24) continue;
                double model = -1000;
                for (int i = 0; i <= l.cols; ++i) {
                    const double e = l.margin + pinhole_x(l.left() + i * kCell + l.shift) - half;
                    if (std::fabs(e - x) < std::fabs(model - x)) model = e;
                }
                EXPECT_NEAR(x, model, 1.0) << l.name << " row " << row << ": a boundary the model has not";
            }
        }
        layout_done();
    }
}

TEST(FrameGenPicture, WithoutSourcesOrPairsTheInBetweenFrameIsTheNewerFrame) {
    const uint16_t older[2] = {0x001F, 0x7C00}, newer[2] = {0x03E0, 0x7FFF};
    for (const Layout& l : kLayouts) {
        GlTestShot gen, real;
        ASSERT_TRUE(pair_and_shoot(l, false, older, newer, &gen, &real)) << l.name;
        ASSERT_EQ(gen.rgb.size(), real.rgb.size()) << l.name;
        size_t differ = 0;
        for (size_t i = 0; i < gen.rgb.size(); ++i) differ += gen.rgb[i] != real.rgb[i];
        EXPECT_EQ(differ, 0u) << l.name;
        layout_done();
    }
}

TEST(FrameGenPicture, AWideFrameWhoseWidthChangedSinceItClosedIsNotDrawn) {
    const Layout& l = kLayouts[1];
    const uint16_t colours[2] = {0x001F, 0x7C00};
    ASSERT_TRUE(gl_test_picture_window(s_vram.data(), l.window_w()));
    set_force("1");
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(144.0, 59.94);
    g_fgr.have_last = 0;
    g_fgr.nbuf = 0;
    g_fgr.vblanks = 0;
    exec_words(RTOP_WIDE_CONFIGURE, l.wide_w, l.margin);
    show(l, 0);
    show(l, 256);
    checkerboard(l, 0, 0, true, colours);
    show(l, 0);
    show(l, 0);
    checkerboard(l, 256, l.shift, true, colours);
    show(l, 256);
    ASSERT_EQ(g_fgr.pending, 1);
    ASSERT_GE(g_fgr.n, 2);
    const Shown a = shown();
    const int k = g_fgr.k;
    exec_words(RTOP_WIDE_CONFIGURE, l.wide_w + 2, l.margin);
    gl_rth_fg_tick(nullptr, g_fgr.due);
    EXPECT_EQ(shown().generated, a.generated);
    EXPECT_EQ(g_fgr.k, k + 1) << "the schedule still advances";
    layout_done();
}
