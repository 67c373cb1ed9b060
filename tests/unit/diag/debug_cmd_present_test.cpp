// The presentation-side command families through the server's dispatch (widescreen, renderer
// rings and options, host and presentation, render passes and OpenXR), and one table over every
// command of the machine and presentation families: each answers one JSON object with its id.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "config/launch_timing.h"
#include "diag/capture_mark.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/gpu_timeline.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/gte_projection.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/exec/json_check.h"

namespace {

using diag_test::has;
using diag_test::run;

// The text is inserted without escaping, so it must need none in JSON.
std::string error_of(int id, const char* text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// Runs the test in a fresh working directory: commands that name files make morvex-diag/ there.
class InTempDir {
public:
    // The old directory is taken in the initialiser, before the body changes it, so that the
    // destructor can go back.
    InTempDir() : old_(std::filesystem::current_path()) {
        // The test's own name is part of the path, so two tests with different names do not share
        // a directory.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               (std::string("debug_cmd_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what an earlier run may have left behind if it ended before its destructor ran.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    // Goes back first, then deletes: some platforms refuse to remove a directory while it is the
    // current one.
    ~InTempDir() {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path old_, dir_;
};

// Both members point to text owned by the caller; in this file they are string literals.
struct Case {
    const char* request;
    const char* expect;  // a part of the reply
};

// Runs the rows in order against the same server state, so a row may rely on what an earlier one
// set. A mismatch does not stop the table, and the message shows the request with the full reply.
void expect_cases(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const std::string r = run(cases[i].request);
        EXPECT_TRUE(has(r, cases[i].expect)) << cases[i].request << "\n  -> " << r;
    }
}

// Out-of-range values are either refused or changed to a legal one, and the reply carries the
// value actually stored. Requests that name files run inside the temporary directory.
TEST(DebugWidescreenCommands, SettersAnswerTheStateAfterTheChange) {
    InTempDir here;
    // The margin is a global that other code reads, so it is saved here and put back after the
    // table.
    const int32_t margin = g_ws_bd_margin;
    // For ws_margin -1 clears the override, and -2 is answered like a missing value. The backdrop
    // margin has -5 as its floor, so -123456789 is stored as -5, and a request without m just
    // reads the value back. A bare ws_dome switches the effect on at 16:9. In the stretch rows the
    // address 80012345 loses its top bit, and the clut 12345 keeps its low 16 bits, 2345, which
    // the bare request then reads back.
    const Case cases[] = {
        {R"({"cmd":"ws_margin","value":-2})", "\"error\":\"missing value (>=0 to force, -1 to clear)\""},
        {R"({"cmd":"ws_margin"})", "\"error\":\"missing value (>=0 to force, -1 to clear)\""},
        {R"({"cmd":"ws_margin","value":-1})", "\"override\":-1,"},
        {R"({"cmd":"ws_backdrop_margin","m":-2})", "\"margin\":-2,\"mode\":\"adaptive\"}"},
        {R"({"cmd":"ws_backdrop_margin","m":-5})", "\"margin\":-5,\"mode\":\"whole-row\"}"},
        {R"({"cmd":"ws_backdrop_margin","m":-123456789})", "\"margin\":-5,\"mode\":\"whole-row\"}"},
        {R"({"cmd":"ws_backdrop_margin","m":0})", "\"margin\":0,\"mode\":\"off\"}"},
        {R"({"cmd":"ws_backdrop_margin","m":3})", "\"margin\":3,\"mode\":\"widen-cols\"}"},
        {R"({"cmd":"ws_backdrop_margin"})", "\"margin\":3,"},
        {R"({"cmd":"ws_aspect","num":4,"den":0})", "\"error\":\"need num>0 den>0 (4 3 = squash off)\""},
        {R"({"cmd":"ws_aspect","num":4,"den":3})", "\"num\":4,\"den\":3}"},
        {R"({"cmd":"ws_hud_mode"})", "\"error\":\"missing tag_rects (0|1)\""},
        {R"({"cmd":"ws_hud_mode","tag_rects":5})", "\"tag_rects\":1}"},
        {R"({"cmd":"ws_dome"})", "\"on\":1,\"num\":16,\"den\":9}"},
        {R"({"cmd":"ws_dome","on":0,"num":4,"den":3})", "\"on\":0,\"num\":4,\"den\":3}"},
        {R"({"cmd":"ws_aspect_cone_site"})", "\"error\":\"missing address\""},
        {R"({"cmd":"ws_aspect_cone_site","address":"80012340"})", "\"error\":\"aspect-cone site not configured\""},
        {R"({"cmd":"ws_census","start":5})", "\"error\":\"missing start/end (or action on|off)\""},
        {R"({"cmd":"ws_census","action":"ON","start":1})", "\"error\":\"missing start/end (or action on|off)\""},
        {R"({"cmd":"ws_census","start":0,"end":9,"out":"../x.csv"})", "\"error\":\"bad path\""},
        {R"({"cmd":"vezt_freshfix"})", "\"validate_total\":0,\"validate_bad\":-1}"},
        {R"({"cmd":"ws_dbg_stretch","lo":"80012345","clut":"12345"})", "\"lo\":\"00012345\",\"hi\":"},
        {R"({"cmd":"ws_dbg_stretch"})", "\"clut\":\"2345\","},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
    g_ws_bd_margin = margin;
    // The dome rows changed the projection settings as well; this switches the effect off and
    // restores 16:9.
    gte_ws_set_dome_expand(0, 16, 9);
    // Every reply shows the depths seen since the one before, and no depth is taken between.
    run(R"({"cmd":"ws_far_threshold","t":300})");
    EXPECT_TRUE(has(run(R"({"cmd":"ws_far_threshold"})"),
                    "\"threshold\":300,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}"));
}

// Runs without a GL renderer, so the GL commands must answer with an error or an empty list, while
// video memory and the timeline work from the software side.
TEST(DebugRenderCommands, WindowsClampsAndComposeBeforeChanging) {
    // Hands the video memory to the software rasteriser before the first vram_peek reads through
    // it.
    sw_renderer_init(vram);
    gpu_timeline_reset();
    // For vram_peek the x value is echoed as given, the width 0 is raised to 1, and one pixel
    // takes four hex digits. In the timeline a range with to below from is an error, but a
    // negative from is accepted.
    const Case cases[] = {
        {R"({"cmd":"vram_peek","x":2000,"w":0})", "\"x\":2000,\"y\":0,\"w\":1,\"h\":1,\"hex\":\"0000\"}"},
        {R"({"cmd":"gpu_timeline","to":3,"from":5})", "\"error\":\"to < from\""},
        {R"({"cmd":"gpu_timeline"})", "\"total\":0,\"frames\":[0,0],\"events\":[],\"truncated\":false}"},
        {R"({"cmd":"gpu_timeline","from":-4,"to":2})", "\"events\":[]"},
        {R"({"cmd":"frame_perf"})",
         "\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames yet)\""},
        {R"({"cmd":"gl_coh_ring","n":1})", "\"events\":[]}"},
        {R"({"cmd":"gl_fbo_peek","x":1020,"w":8})", "\"error\":\"GL pipeline inactive or rect out of range\""},
        {R"({"cmd":"gl_vram_diff"})", "\"error\":\"GL pipeline inactive\""},
        {R"({"cmd":"present_ring"})", "\"total\":0,\"events\":[]}"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
    // The width 500 is cut to 128, and the reply states the width used, which a reader needs to
    // split the hex text into rows.
    const std::string wide = run(R"({"cmd":"vram_peek","w":500,"h":2})");
    EXPECT_TRUE(has(wide, "\"w\":128,\"h\":2,\"hex\":\"")) << wide.substr(0, 80);
    // The 7 skips the characters of the hex key and its opening quote. What is left must be 128 *
    // 2 * 4 = 1024 digits and the three closing characters, so missing pixels cannot go unnoticed.
    EXPECT_EQ(wide.size() - wide.find("\"hex\":\"") - 7, 128u * 2 * 4 + 3);  // digits, quote, brace, line end

    gpu_timeline_note(GPU_TL_VBLANK, 1, 2);
    EXPECT_TRUE(has(run(R"({"cmd":"gpu_timeline"})"), "\"total\":1,"));

    // Starting from cleared statistics, one test at a known address gives exactly one site with a
    // count of 1.
    gte_nclip_stats_reset();
    gte_nclip_exact_sign(5, 0x80041234u);
    // A reset request answers with the values from before the reset, so reading and clearing take
    // one step and lose nothing between them.
    const std::string old = run(R"({"cmd":"nclip_stats","reset":1})");
    EXPECT_TRUE(has(old, "\"sites\":[[\"0x80041234\",1,")) << old;
    const std::string next = run(R"({"cmd":"nclip_stats"})");
    EXPECT_TRUE(has(next, "\"funcs\":[],\"sites\":[]}")) << next;
    // Compares everything in front of the funcs key, where the counters stand. The reset empties
    // the two lists and leaves those counters as they were.
    EXPECT_EQ(old.substr(0, old.find("\"funcs\"")), next.substr(0, next.find("\"funcs\"")));  // counters kept
}

// Each row leaves its value behind for the next, and the rows that omit a key or give -1 show
// which settings stay as they are.
TEST(DebugRenderOptionCommands, SettersClampAndRepliesReadBack) {
    // The texture settings live in the renderer and outlast the test, so they are read first and
    // restored at the end.
    const int lod = gl_renderer_texture_lod(), aniso = gl_renderer_anisotropy();
    // With post_aa, 5 reads back as 0 and -1 keeps the mode 2 set before. For texture_lod the two
    // keys are independent: an aniso of 32 is limited to 16 while mode stays 0, then a mode of 7
    // becomes 1 while aniso stays 16. The quoted "1" for fmv_chroma is accepted as a number.
    const Case cases[] = {
        {R"({"cmd":"post_aa","mode":5})", "\"mode\":0,\"passes\":"},
        {R"({"cmd":"post_aa","mode":2})", "\"mode\":2,"},
        {R"({"cmd":"post_aa","mode":-1})", "\"mode\":2,"},
        {R"({"cmd":"post_aa","mode":0})", "\"gpu_us\":0.0}"},
        {R"({"cmd":"dithering","mode":3})", "{\"id\":0,\"ok\":true,\"mode\":0}"},
        {R"({"cmd":"dithering","mode":2})", "\"mode\":2}"},
        {R"({"cmd":"dithering","mode":0})", "\"mode\":0}"},
        {R"({"cmd":"texture_lod","mode":0,"aniso":4})", "\"mode\":0,\"aniso\":4}"},
        {R"({"cmd":"texture_lod","aniso":32})", "\"mode\":0,\"aniso\":16}"},
        {R"({"cmd":"texture_lod","mode":7})", "\"mode\":1,\"aniso\":16}"},
        {R"({"cmd":"gl_ws_ablate","mode":4})", "\"mode\":0}"},
        {R"({"cmd":"fmv_chroma","on":"1"})", "\"on\":1,\"frames\":"},
        {R"({"cmd":"fmv_chroma","on":0})", "\"on\":0,"},
        {R"({"cmd":"bloom","strength":2.5})", "\"timed\":0,\"us_mean\":0.0,\"gen_timed\":0,\"gen_us_mean\":0.0,"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
    // A bare request changes nothing and shows the current settings, so it serves as the reference
    // for the rejected values below.
    const std::string before = run(R"({"cmd":"bloom"})");
    EXPECT_EQ(run(R"({"cmd":"bloom","strength":2.5,"threshold":0})"), before);  // both out of range: kept
    // This command sends no reply at all, not even an empty line; the command table test treats it
    // as an exception for the same reason.
    EXPECT_EQ(run(R"({"cmd":"synth_recurse"})"), "");
    gl_renderer_set_texture_lod(lod, aniso);
}

// Nothing is running here: no window, no network session and no images presented. The status
// commands must still answer with a full object of zeros and empty lists, and the acting commands
// must refuse.
TEST(DebugHostCommands, AbsentStateAndRefusals) {
    InTempDir here;
    // The table expects a count of 0 and no frozen mark, so marks made by other tests are dropped
    // first.
    capture_mark_reset();
    // 5:4 is 1.25, narrower than 4:3, and is refused with the same text as missing terms. For
    // present_image_ring_get the path is tested before the ring: the ring is empty in both cases,
    // yet the absolute path gives the path error. The launch timing row needs a total of 0, so it
    // has to run before any stage is timed.
    const Case cases[] = {
        {R"({"cmd":"capture_mark","op":"freeze"})", "\"error\":\"op must be status|mark|release\""},
        {R"({"cmd":"capture_mark"})",
         "\"frozen\":0,\"mark_frame\":0,\"count\":0,\"wide_path\":\"\",\"wide_ok\":0,"
         "\"display_ring\":[0,0],\"gp0_ring\":[0,0],"},
        {R"({"cmd":"capture_mark","op":"release"})", "\"frozen\":0,"},
        {R"({"cmd":"display_aspect","num":5,"den":4})",
         "\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\""},
        {R"({"cmd":"display_aspect"})", "\"error\":\"invalid display aspect (4:3 or wider, terms 1..99)\""},
        {R"({"cmd":"window_size","w":63,"h":480})", "\"error\":\"need a window and 64<=w,h<=16384\""},
        {R"({"cmd":"netplay_status"})",
         "\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
         "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\","},
        {R"({"cmd":"resident_status"})", "{\"id\":0,\"ok\":true,\"packs\":[]}"},
        {R"({"cmd":"resident_events"})", "\"total\":0,\"capacity\":8192,\"entries\":[]}"},
        {R"({"cmd":"resident_events","count":0})", "\"error\":\"count must be positive\""},
        {R"({"cmd":"present_image_ring_stats"})",
         "\"oldest\":0,\"newest\":0,\"count\":0,\"oldest_sequence\":0,"
         "\"newest_sequence\":0,\"frozen\":0,\"capacity\":600,\"height\":120}"},
        {R"({"cmd":"present_image_ring_get","frame":5,"path":"x.png"})",
         "\"error\":\"image not in presented-image ring\""},
        {R"({"cmd":"present_image_ring_get","frame":5})", "\"error\":\"need frame or sequence and path\""},
        {R"({"cmd":"present_image_ring_get","frame":5,"path":"/tmp/x.png"})", "\"error\":\"bad path\""},
        {R"({"cmd":"host_launch_timings"})", "\"capacity\":256,\"total\":0,\"overwritten\":0,\"entries\":[]}"},
        {R"({"cmd":"mod_counters"})", "\"counters\":[],\"overflow\":0}"},
        {R"({"cmd":"debug_key","key":50})", "{\"id\":0,\"ok\":false,\"state\":\"\"}"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
}

// Checks the answers given without a headset or a renderer, where disabling succeeds but enabling
// is refused.
TEST(DebugViewCommands, PlaceholderHeadsetAndDumps) {
    InTempDir here;
    // For stereo_dump a missing path is reported before a bad count, as the two rows with count 0
    // show. An empty path is accepted, and the count is then 1 by default. render_pass_dump
    // instead echoes a negative count unchanged. The hand age 4294967295 is the largest 32-bit
    // value, given where there is no hand data.
    const Case cases[] = {
        {R"({"cmd":"openxr_control","enable":1})", "\"error\":\"OpenXR enable refused (not compiled or rendering)\""},
        {R"({"cmd":"openxr_control","enable":0})", "\"stage\":\"not_compiled\","},
        {R"({"cmd":"stereo_dump","count":0,"path":"st"})", "\"error\":\"count must be 1..100\""},
        {R"({"cmd":"stereo_dump","count":0})", "\"error\":\"missing path\""},
        {R"({"cmd":"stereo_dump","count":3,"path":"../st"})", "\"error\":\"bad path\""},
        {R"({"cmd":"stereo_dump","path":""})", "\"count\":1}"},
        {R"({"cmd":"render_pass_dump","count":-3,"path":""})", "\"count\":-3}"},
        {R"({"cmd":"render_pass_dump"})", "\"error\":\"missing path\""},
        // No renderer here: it cannot run passes (1), whatever the refusal says.
        {R"({"cmd":"render_pass_refuse"})", "\"on\":1,\"status\":1}"},
        {R"({"cmd":"render_pass_refuse","on":0})", "\"on\":0,\"status\":1}"},
        {R"({"cmd":"render_pass_stats"})", "\"last_failure\":null,\"last_abort_detail\":\"\",\"span_fail\":{"},
        {R"({"cmd":"openxr_hands"})", "\"age_ms\":4294967295,"},
        {R"({"cmd":"stereo_stats"})", "\"captures\":[]}"},
    };
    expect_cases(cases, sizeof cases / sizeof cases[0]);
    // The 11 skips the quoted key and its colon; the conversion then stops at the first character
    // that is not a digit.
    auto sequence = [] {
        const std::string r = run(R"({"cmd":"openxr_hands"})");
        return std::stoull(r.substr(r.find("\"sequence\":") + 11));
    };
    const unsigned long long seq = sequence();
    run(R"({"cmd":"openxr_control","recenter":1})");
    // A rise of exactly one shows that recentring counts once and that asking for the hands does
    // not change the number.
    EXPECT_EQ(sequence(), seq + 1);
}

// Every command of these families with no keys, and with a request id: one JSON object (the
// reply's lines together), the id first.
TEST(DebugCommandTable, MachineAndPresentationFamiliesAnswerOneObject) {
    sw_renderer_init(vram);  // the video memory the software rasteriser reads
    // A family missing from this list is not checked, and the total below changes with the list.
    const DebugCommandFamily* const mine[] = {
        &kDebugGpuCommands,    &kDebugIrqCommands,          &kDebugCdromCommands, &kDebugWidescreenCommands,
        &kDebugRenderCommands, &kDebugRenderOptionCommands, &kDebugHostCommands,  &kDebugViewCommands};
    // The total goes up in the loop header, so the command skipped with continue is counted too.
    size_t total = 0;
    for (const DebugCommandFamily* f : mine) {
        for (size_t c = 0; c < f->count; ++c, ++total) {
            const std::string name = f->commands[c].name;
            const std::string r = run("{\"cmd\":\"" + name + "\",\"id\":77}");
            if (name == "synth_recurse") {
                EXPECT_EQ(r, "");
                continue;
            }
            // Ends the test here, since the checks below need a reply to look at.
            ASSERT_FALSE(r.empty()) << name;
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // prefix test. It accepts ok true and false alike, since many commands refuse a
            // request without keys.
            EXPECT_EQ(r.rfind("{\"id\":77,\"ok\":", 0), 0u) << name << ": " << r.substr(0, 120);
            // Takes off the last line end; any line ends inside the reply stay and must be valid
            // white space between JSON members.
            EXPECT_TRUE(json_check::Reader(r.substr(0, r.size() - 1)).parse()) << name << ": " << r.substr(0, 400);
        }
    }
    // The number is fixed on purpose: adding or removing a command in one of these families must
    // be matched here.
    EXPECT_EQ(total, 85u);
    // Both commands take a missing on key as 1, so the loop above switched them on for every later
    // test.
    run(R"({"cmd":"render_pass_refuse","on":0})");  // what the bare requests switched
    run(R"({"cmd":"ws_dome","on":0})");
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":9})"), error_of(9, "missing start/end (or action on|off)"));
}

// The launch stages the program timed are the ones listed, with their labels; runs after the
// table above, which expects an empty ring.
TEST(DebugHostCommands, LaunchTimingsListTheTimedStages) {
    {
        // Scopes close in reverse order of declaration when the block ends, so inner is recorded
        // before outer. The feature name contains quotes to check that the reply escapes them.
        MorvexV4::HostLaunchTimingScope outer(HOST_LAUNCH_RUNTIME_COMMIT, "pack.one", "feature \"x\"");
        MorvexV4::HostLaunchTimingScope inner(HOST_LAUNCH_DISC_HASH);
        inner.set_ok(true);
        outer.set_ok(true);
    }
    // Asks for more entries than exist, and the reply lists the two there are.
    const std::string r = run(R"({"cmd":"host_launch_timings","count":5})");
    EXPECT_TRUE(json_check::Reader(r.substr(0, r.size() - 1)).parse()) << r;
    // Numbering starts at 1, so this holds only if no other test in the program has timed a stage
    // before.
    EXPECT_TRUE(has(r, "\"total\":2,\"overwritten\":0,\"entries\":[{\"seq\":1,")) << r;
    // The inner scope ends first, so it is written first.
    EXPECT_TRUE(has(r, "\"stage\":\"disc_hash\"")) << r;
    EXPECT_TRUE(has(r, "\"stage\":\"runtime_commit\"")) << r;
    EXPECT_TRUE(has(r, "\"package\":\"pack.one\",\"feature\":\"feature \\\"x\\\"\"")) << r;
    // Compares the positions in the text, which shows that the entries are listed in the order the
    // scopes ended.
    EXPECT_LT(r.find("disc_hash"), r.find("runtime_commit")) << r;

    // 300 records in all: the ring keeps the newest 256, oldest first, and counts 44 lost.
    for (int i = 0; i < 298; ++i) MorvexV4::HostLaunchTimingScope more(HOST_LAUNCH_RESOLVE);
    // A count above the capacity is accepted and gives the whole ring.
    const std::string full = run(R"({"cmd":"host_launch_timings","count":999})");
    // 300 - 256 = 44 records are gone, so the oldest one still held has the number 45.
    EXPECT_TRUE(has(full, "\"capacity\":256,\"total\":300,\"overwritten\":44,\"entries\":[{\"seq\":45,")) << full.substr(0, 300);
    size_t listed = 0;
    // Counts entries by the text that opens each one; the next search begins one character further
    // on so that it does not find the same entry again.
    for (size_t at = full.find("{\"seq\":"); at != std::string::npos; at = full.find("{\"seq\":", at + 1)) ++listed;
    EXPECT_EQ(listed, 256u);
    // Together with the first number, 45, and the 256 entries, this shows that the newest record
    // was kept.
    EXPECT_TRUE(has(full, "{\"seq\":300,")) << full.substr(full.size() - 300);
}

}  // namespace
