// Frame generation's settings and statistics: the force switch, holds by kind and method, the
// method switch and the ring reset it implies, source records executed from the render ring, and
// the statistics text (valid JSON once wrapped in braces, members in their order, the sizes a
// caller may pass).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/effects/frame_gen.h"
#include "render/gl/gl_frame_gen.h"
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
