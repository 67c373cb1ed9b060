// Render-pass, stereo and OpenXR commands: the extra views the presentation effects draw by
// running guest render code again, stereo pairs made of them, the headset interface, and the
// image dumps of passes and pairs.
#include <cstdio>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frontend_links.h"
#include "render/effects/render_pass.h"
#include "runtime/bus/json_out.h"
#include "runtime/exec/dirty_ram.h"

namespace {

using ull = unsigned long long;

// An absent text prints as empty.
const char* text_or_empty(const char* s) { return s ? s : ""; }

// Adds the quotes itself, so callers end their own text at the colon and never quote the value. A
// null text becomes an empty string.
void put_escaped(JsonOut* o, const char* text) {
    char esc[1152 + 8];
    debug_json_escape(text_or_empty(text), esc, sizeof esc);
    o->add("\"%s\"", esc);
}

void put_failure(JsonOut* o, const RenderPassFailure& f) {
    // A null reason marks that no failure has been recorded, and the reply then carries null in
    // place of the object. A client must allow for both forms.
    if (!f.reason) {
        o->add("null");
        return;
    }
    o->add("{\"reason\":");
    put_escaped(o, f.reason);
    // The texts are written between the format strings because they need escaping first. This part
    // leaves the "gl" object open after its first key.
    o->add(
        ",\"attempt\":%u,\"plan\":%u,\"guest_cycle\":%llu,\"status\":%u,\"alpha_q16\":%u,\"struct_size\":%u,"
        "\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{\"reason\":",
        f.attempt, f.plan, (ull)f.guest_cycle, f.status, f.alpha_q16, f.struct_size, f.rect[0], f.rect[1], f.rect[2],
        f.rect[3]);
    put_escaped(o, f.gl_reason);
    o->add(",\"resource\":");
    put_escaped(o, f.gl_resource);
    // The two closing braces end "gl" and then the failure object. The "status" here is the GL
    // one; the outer object has its own under the same key.
    o->add(
        ",\"status\":%u,\"active\":%d,\"open_gen\":%d,\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,"
        "\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,"
        "\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,"
        "\"gl_error_before\":%u,\"gl_error\":%u}}",
        f.gl_status, f.active, f.open_gen, f.generation, f.valid, f.promoted, f.hr_scale, f.out_scale, f.source_path,
        f.wide, f.requested_w, f.requested_h, f.capture_w, f.capture_h, f.gen_rect[0], f.gen_rect[1], f.gen_rect[2],
        f.gen_rect[3], f.fbo_status, f.gl_error_before, f.gl_error);
}

// Takes readings from the pass code, the span runner and the renderer, then builds a single reply
// in several pieces. Each piece ends in a comma or an open key, so their order and endings must be
// kept when fields are added.
void handle_render_pass_stats(int32_t id, const char*) {
    // This and the text buffer below are static to stay off the stack, so the handler is not fit
    // for two calls at once.
    static RenderPassStats st;
    render_pass_get_stats(&st);
    // Makes sure the text ends inside its array before put_escaped reads it as a string.
    st.abort_detail[sizeof st.abort_detail - 1] = '\0';
    DirtyRamSpanFailure span{};
    dirty_ram_span_last_failure(&span);
    RenderPassDiag d{};
    gl_renderer_pass_diag(&d);
    RenderPassPlanDiag p{};
    gl_renderer_pass_plan_diag(&p);
    uint64_t image_bytes = 0;
    // One call gives the number of image textures and, through the pointer, the bytes they take.
    const uint32_t images = gl_renderer_pass_image_textures(&image_bytes);
    static char buf[16384];
    JsonOut o = json_out(buf, sizeof buf);
    // The "dropped" names follow the array index: 0 is spu, 1 cd, 2 timer, 3 dma, 4 gpu and 5
    // other. The casts are needed because 64-bit types differ between platforms while %llu takes
    // exactly unsigned long long.
    o.add(
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_checks\":%llu,"
        "\"verify_mismatch\":%llu,\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,"
        "\"other\":%llu},\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
        "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,",
        id, (ull)st.plans, (ull)st.planned, (ull)st.wanted, (ull)st.refused, (ull)st.passes, (ull)st.aborted,
        (ull)st.discarded, (ull)st.watchdog, (ull)st.vram_leaks, (ull)st.nesting_repairs, (ull)st.device_reads,
        st.last_device_read, st.last_device_read_width, (ull)st.verify_checks, (ull)st.verify_mismatch,
        (ull)st.dropped[0], (ull)st.dropped[1], (ull)st.dropped[2], (ull)st.dropped[3], (ull)st.dropped[4],
        (ull)st.dropped[5], st.last_pass_ms, st.avg_pass_ms, st.avg_begin_ms, st.avg_guest_ms, st.avg_end_ms,
        st.avg_restore_ms, (ull)st.guest_cycles_last, st.disabled);
    // Mixes fields of the renderer's diagnosis with values asked for while the arguments are
    // built, such as the status and the journaled count.
    o.add(
        "\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,\"late_presents\":%llu,"
        "\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,\"cost_rewarms\":%llu,\"frame_images\":%llu,"
        "\"journaled\":%llu,\"image_textures\":%u,\"image_bytes\":%llu,\"status\":%u,\"backups_reused\":%llu,",
        (ull)d.promotions, (ull)d.pass_presents, (ull)d.blended_presents, (ull)d.expired, (ull)d.late_presents,
        (ull)d.unmatched_flips, (ull)d.early_presents, (ull)d.cost_us, (ull)d.cost_rewarms, (ull)d.frame_images,
        (ull)gl_renderer_pass_journaled(), images, (ull)image_bytes, psx_mod_render_pass_status(),
        (ull)gl_renderer_pass_backups_reused());
    // Counts the refusals by the stage at which an attempt stopped, next to the totals for spans
    // and local views.
    o.add(
        "\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
        "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,\"local_attempts\":%"
        "llu,"
        "\"local_status\":%u,",
        (ull)st.pass_attempts, (ull)st.argument_refused, (ull)st.status_refused, (ull)st.begin_refused,
        (ull)st.checkpoint_refused, (ull)st.spans, (ull)st.span_failures, (ull)st.local_views, (ull)st.local_attempts,
        psx_mod_render_local_view_status());
    // "admission" has its own "plans", "wanted" and "planned", taken from the plan diagnosis and
    // not from the running totals with the same names at the top level. It ends on an open key
    // that put_failure must fill.
    o.add(
        "\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%."
        "3f,"
        "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,\"cost_ms\":%.3f,"
        "\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u},\"last_failure\":",
        (ull)p.plans, (ull)p.frame, (ull)p.zero_credit_refusals, p.idle_ms, p.present_ms, p.prior_pass_ms,
        p.present_reserve_ms, p.spare_ms, p.frame_ms, p.cost_ms, p.budget_ms, p.wanted, p.planned);
    put_failure(&o, st.failure);
    o.add(",\"last_abort_detail\":");
    put_escaped(&o, st.abort_detail);
    // Two keys differ from their fields: "stop" prints span.end and "after" prints span.detail.
    // The last brace closes the whole reply.
    o.add(
        ",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"after\":\"0x%08X\",\"insns\":%llu}}",
        span.reason, span.pc, span.start, span.end, span.ra, span.detail, (ull)span.instructions);
    debug_server_send_text(o.buf, o.len);
}

// Writes the complete object, braces and id included, so nothing may be added to the output before
// or after it.
void put_openxr_stats(JsonOut* o, int32_t id) {
    OpenXrStats s{};
    psx_openxr_stats(&s);
    // Ends all three texts at their last byte, so that the string reads below stay inside their
    // arrays.
    s.stage[sizeof s.stage - 1] = s.runtime[sizeof s.runtime - 1] = s.last_failure[sizeof s.last_failure - 1] = '\0';
    o->add(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result);
    // An empty stage is reported as "off", so the key always carries a word; the other two texts
    // may be empty.
    put_escaped(o, s.stage[0] ? s.stage : "off");
    o->add(",\"runtime\":");
    put_escaped(o, s.runtime);
    o->add(",\"last_failure\":");
    put_escaped(o, s.last_failure);
    // The failure result is signed and the swapchain format is printed as signed 64-bit, unlike
    // the counters around them.
    o->add(
        ",\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,\"failures\":"
        "%llu,"
        "\"predicted_time\":%llu,\"ipd_m\":%.6f,\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,"
        "\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,"
        "\"submitted_source\":%u,\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,"
        "\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu}",
        s.last_failure_result, (ull)s.view_flags, (ull)s.waits, (ull)s.submitted, (ull)s.empty, (ull)s.failures,
        (ull)s.predicted_time, s.ipd_m, s.units_per_meter, (ull)s.gl_version, (ull)s.min_gl_version,
        (ull)s.max_gl_version, (long long)s.swapchain_format, s.submitted_layer, (ull)s.quad_submitted,
        s.submitted_source, (ull)s.native_submitted, (ull)s.submitted_native_frame, s.quad_distance_m, s.quad_width_m,
        s.quad_height_m, (ull)s.losses);
}

void handle_openxr_stats(int32_t id, const char*) {
    // The block must hold the numbers and the three escaped texts together; allow for it when
    // adding fields.
    char buf[4096];
    JsonOut o = json_out(buf, sizeof buf);
    put_openxr_stats(&o, id);
    debug_server_send_text(o.buf, o.len);
}

// Sends its reply in pieces: the opening, one object for each eye, and the end. Nothing else may
// be sent between them, and once the first piece is out an error reply is no longer possible.
void handle_openxr_views(int32_t id, const char*) {
    OpenXrStats s{};
    // One snapshot serves the header and both eyes, so the poses and the pair they are listed with
    // come from the same reading.
    psx_openxr_stats(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
        "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
        id, (ull)s.predicted_time, (ull)s.submitted_pair_id, (ull)s.submitted_guest_cycle,
        (ull)s.submitted_predicted_time);
    for (int e = 0; e < 2; ++e) {
        const OpenXrStats::Eye& v = s.eyes[e];
        // The q12 and q16 values are printed as the raw integers, so a client has to scale them
        // itself. The rotation is nine numbers in stored order.
        debug_server_send_fmt(
            "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
            "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],\"translation\":[%d,%d,%"
            "d],"
            "\"projection_q16\":[%d,%d,%d,%d]}",
            e ? "," : "", e, v.position_m[0], v.position_m[1], v.position_m[2], v.orientation_xyzw[0],
            v.orientation_xyzw[1], v.orientation_xyzw[2], v.orientation_xyzw[3], v.fov_lrud[0], v.fov_lrud[1],
            v.fov_lrud[2], v.fov_lrud[3], v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2], v.rotation_q12[3],
            v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7], v.rotation_q12[8],
            v.translation[0], v.translation[1], v.translation[2], v.projection_q16[0], v.projection_q16[1],
            v.projection_q16[2], v.projection_q16[3]);
    }
    // Closes the array and the object opened by the first piece; without it the client is left
    // with an unfinished reply.
    debug_server_send_line("]}");
}

void handle_openxr_control(int32_t id, const char* line) {
    // Done before the enable request is looked at, so a recenter has already been asked for even
    // when the reply is the refusal below.
    if (json_get_num_or(line, "recenter", 0) != 0) psx_mod_openxr_recenter();
    const long enable = json_get_num_or(line, "enable", -1);
    // A missing or negative "enable" leaves the state alone, 0 switches off and any other number
    // switches on. A refusal in either direction ends the command with an error.
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0)) {
        debug_server_send_error(id, "OpenXR enable refused (not compiled or rendering)");
        return;
    }
    // Answers with the full statistics, so the client sees the state after the change without a
    // second request.
    handle_openxr_stats(id, line);
}

// The pairs in the reply are indexed by hand, 0 then 1, in the same order for sticks, triggers,
// squeezes and buttons. The active flags come separately, which lets a reader tell a resting
// control from one that is not there.
void handle_openxr_input(int32_t id, const char*) {
    OpenXrInput in{};
    psx_openxr_input_snapshot(&in);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],"
        "\"buttons_active\":[%u,%u],\"p1_source\":%d}",
        id, (ull)in.sequence, in.synthetic, in.focused, in.active[0], in.active[1], (double)in.stick[0][0],
        (double)in.stick[0][1], (double)in.stick[1][0], (double)in.stick[1][1], (double)in.trigger[0],
        (double)in.trigger[1], (double)in.squeeze[0], (double)in.squeeze[1], in.trigger_active[0], in.trigger_active[1],
        in.squeeze_active[0], in.squeeze_active[1], in.buttons[0], in.buttons[1], in.buttons_active[0],
        in.buttons_active[1], diag_frontend_links()->controller_source_present(0));
}

void handle_openxr_hands(int32_t id, const char*) {
    OpenXrHands h{};
    // The size has to be filled in before the call, as the structure carries it along to the
    // function that reads it.
    h.size = sizeof h;
    // The snapshot can be refused, and then no pose is printed at all, so zeros are not mistaken
    // for a real position.
    if (!psx_openxr_hands(&h)) {
        debug_server_send_error(id, "hand snapshot unavailable");
        return;
    }
    char buf[4096];
    JsonOut o = json_out(buf, sizeof buf);
    o.add(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,\"predicted_"
        "time\":%llu,"
        "\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],"
        "\"pose\":[",
        id, (ull)h.sequence, h.synthetic, h.focused, h.origin_valid, (ull)h.predicted_time, (uint32_t)h.age_ms,
        h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2], h.origin_orientation_xyzw[0],
        h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
    // Builds two levels of arrays, first the hand and then the pose within it, giving
    // [[a,b],[c,d]]. Every pose has its own "active" and "flags", which should be read before its
    // numbers.
    for (int hand = 0; hand < 2; ++hand) {
        o.add("%s[", hand ? "," : "");
        for (int k = 0; k < 2; ++k) {
            const OpenXrPose& p = h.pose[hand][k];
            o.add(
                "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,%."
                "9f]}",
                k ? "," : "", p.active, p.flags, p.position_m[0], p.position_m[1], p.position_m[2],
                p.orientation_xyzw[0], p.orientation_xyzw[1], p.orientation_xyzw[2], p.orientation_xyzw[3]);
        }
        o.add("]");
    }
    o.add("]}");
    debug_server_send_text(o.buf, o.len);
}

// Builds the list of captures first, then reads the pair statistics and the published pair, and
// joins them in one text. The list and the statistics come from separate calls and can differ by a
// pair.
void handle_stereo_stats(int32_t id, const char*) {
    static StereoCaptureRecord caps[STEREO_CAPTURE_RECORDS];
    const int n = gl_renderer_stereo_capture_records(caps, STEREO_CAPTURE_RECORDS);
    static char list[32768];
    // Starts at 1 because the bracket is already in place; with no captures the result is "[]".
    size_t len = 1;
    list[0] = '[';
    for (int i = 0; i < n; ++i) {
        const StereoCaptureRecord& c = caps[i];
        const size_t room = sizeof list - len;
        const int w =
            std::snprintf(list + len, room,
                          "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
                          "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                          i ? "," : "", (ull)c.pair_id, (ull)c.guest_cycle, c.width, c.height, c.view[0][0],
                          c.view[0][1], c.view[0][2], c.view[1][0], c.view[1][1], c.view[1][2]);
        // The 2 keeps space for the closing bracket and the terminator. With 768 bytes of room an
        // entry of 766 just fits and leaves the terminator on the last byte. A longer one fails
        // the whole command, since a cut entry would break the JSON.
        if (w < 0 || (size_t)w + 2 > room) {
            debug_server_send_error(id, "capture metadata response overflow");
            return;
        }
        len += (size_t)w;
    }
    list[len++] = ']';
    list[len] = '\0';
    static RenderStereoStats s;
    render_stereo_get_stats(&s);
    // Both texts are escaped as strings below, so each needs its end inside its array.
    s.last_failure[sizeof s.last_failure - 1] = s.last_failed_reason[sizeof s.last_failed_reason - 1] = '\0';
    StereoPublished p{};
    gl_renderer_stereo_diag(&p);
    // Six times the field size is the worst case of escaping, and taking it from the fields keeps
    // the buffers right when a field is resized.
    char failure[sizeof s.last_failure * 6], reason[sizeof s.last_failed_reason * 6];
    debug_json_escape(s.last_failure, failure, sizeof failure);
    debug_json_escape(s.last_failed_reason, reason, sizeof reason);
    DebugText t{};
    // The list is the part that varies most, so its real length is added to a fixed 4096 for the
    // rest, which includes both escaped texts.
    if (!debug_text_open(&t, len + 4096)) {
        debug_server_send_error(id, "capture metadata response overflow");
        return;
    }
    // The eye hashes are sent as 16 hex digits in quotes, because many JSON readers hold numbers
    // as doubles and would lose the low bits above 2^53.
    debug_text_put(
        &t,
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
        "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
        "\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"%s\","
        "\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,\"published\":{\"valid\":%u,"
        "\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"staged_mask\":%u,\"mode\":%u,"
        "\"presents\":%llu},\"captures\":%s}",
        id, (ull)s.attempts, (ull)s.pairs, (ull)s.refused, (ull)s.failed, (ull)s.shed, psx_mod_render_stereo_status(),
        (ull)s.last_pair_id, (ull)s.last_guest_cycle, (ull)s.eye_cycles[0], (ull)s.eye_cycles[1], (ull)s.eye_hashes[0],
        (ull)s.eye_hashes[1], s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1],
        s.eye_view[1][2], s.last_eye, failure, (ull)s.last_failed_attempt, s.last_failed_eye, reason,
        (ull)s.retained_pair_id, s.last_pair_ms, s.avg_pair_ms, p.valid, (ull)p.pair_id, (ull)p.guest_cycle, p.width,
        p.height, p.staged_mask, p.mode, (ull)p.presents, list);
    debug_text_send(&t);
}

// The dump folder a client names, under morvex-diag/; an empty name stays empty (disarms).
bool dump_folder(int32_t id, const char* name, char* out, size_t size) {
    // An empty name counts as success with an empty folder, and skips the path check. When this
    // returns false the error reply has been sent, so callers just return.
    if (!name[0]) {
        out[0] = '\0';
        return true;
    }
    if (debug_files_path(name, true, out, size)) return true;
    debug_server_send_error(id, "bad path");
    return false;
}

void handle_stereo_dump(int32_t id, const char* line) {
    const long count = json_get_num_or(line, "count", 1);
    char name[400];
    // A missing path is an error while an empty one is the request to disarm, so the two must not
    // be treated alike.
    if (!json_get_str(line, "path", name, sizeof name)) {
        debug_server_send_error(id, "missing path");
        return;
    }
    // Checked even when disarming, so an empty path with count 0 is refused; leaving "count" out
    // gives 1 and passes.
    if (count < 1 || count > 100) {
        debug_server_send_error(id, "count must be 1..100");
        return;
    }
    char folder[700];
    if (!dump_folder(id, name, folder, sizeof folder)) return;
    // The renderer is only armed here; the reply confirms the request and does not mean that
    // images have been written.
    gl_renderer_stereo_dump_arm(folder, (int)count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%ld}", id, count);
}

void handle_render_pass_dump(int32_t id, const char* line) {
    const long count = json_get_num_or(line, "count", 1);
    char name[400];
    if (!json_get_str(line, "path", name, sizeof name)) {
        debug_server_send_error(id, "missing path");
        return;
    }
    char folder[700];
    // Shares the folder rule with the stereo dump, so an empty path disarms this one too.
    if (!dump_folder(id, name, folder, sizeof folder)) return;
    gl_renderer_pass_dump_arm(folder, (int)count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%ld}", id, count);
}

void handle_render_pass_refuse(int32_t id, const char* line) {
    // Defaults to 1, so the bare command turns refusal on; it stays until a request with "on" set
    // to 0 lifts it.
    const long on = json_get_num_or(line, "on", 1);
    gl_renderer_pass_force_refuse(on != 0);
    // The status is asked for after the switch, so the reply shows what it did. "on" is reduced to
    // 0 or 1, so a request with 5 is answered with 1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on != 0 ? 1 : 0,
                          psx_mod_render_pass_status());
}

// Each new handler needs a row here; one without a row cannot be reached through this family.
const DebugCommand kCommands[] = {
    {"render_pass_stats", handle_render_pass_stats}, {"openxr_stats", handle_openxr_stats},
    {"openxr_views", handle_openxr_views},           {"openxr_control", handle_openxr_control},
    {"openxr_input", handle_openxr_input},           {"openxr_hands", handle_openxr_hands},
    {"stereo_stats", handle_stereo_stats},           {"stereo_dump", handle_stereo_dump},
    {"render_pass_dump", handle_render_pass_dump},   {"render_pass_refuse", handle_render_pass_refuse},
};

}  // namespace

// The size is worked out from the table, so adding a row needs no change here.
const DebugCommandFamily kDebugViewCommands = {"render passes, stereo and OpenXR", kCommands,
                                               sizeof kCommands / sizeof kCommands[0]};
