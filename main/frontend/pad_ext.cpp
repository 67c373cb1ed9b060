/*
 * Lets mods stand in for or rewrite a player's pad. Resolving a port takes a mod source or the
 * local capture, passes the result through an optional transform, and last folds in the mouse, all
 * through callbacks in PadExtOps. The other half keeps the two per-player registries, whose sample
 * and run functions have the shape those callbacks need. Removing a mod's hook leaves a release
 * pending that is delivered once, so the player gets a neutral state before normal input returns.
 * Sources are cached per frame, so mod_controller_source_begin_frame must run before a frame's
 * first sample.
 */
#include "main/frontend/pad_ext.h"

#include <cstdio>
#include <cstring>

namespace {

// release is a one-shot debt left by a removed source. The cache holds the frame's answer together
// with its release flag, so repeated samples within the frame agree.
struct SourceSlot {
    PSXModControllerSourceFn source;
    bool release;
    bool cache_valid;
    PSXModControllerState cache;
    bool cache_released;
    uint32_t bad_count;
};

// active and release exclude each other: installing a transform clears release, and removing an
// active one sets it.
struct TransformSlot {
    bool active;
    bool release;
    PSXModPadTransform xf;
    uint32_t bad_count;
};

SourceSlot s_sources[2];
TransformSlot s_transforms[2];

constexpr PSXModControllerState kNeutralState = {28, 0xFFFF, 128, 128, 128, 128, 1};

PSXModPadOutput neutral_output(uint32_t type) { return PSXModPadOutput{40, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

// First and then every 600th: a broken mod must not flood the log.
bool report_due(uint32_t count_before) { return count_before % 600 == 0; }

}  // namespace

int pad_ext_resolve(const PadExtOps* ops, unsigned port, PsxNetPad* pad) {
    if (!ops || !pad) return 0;
    void* u = ops->user_data;
    int guard = ops->guard ? ops->guard(u) : 0;
    int had_source = 0;
    bool skip_transform = false;
    PSXModControllerState state = kNeutralState;
    int released = 0;
    if (ops->source_sample && ops->source_sample(u, port, &state, &released)) {
        if (released) {
            // The release callback fills the pad itself, and the transform is skipped so that it
            // cannot alter that result.
            ops->source_release(u, port, pad);
            skip_transform = true;
        } else {
            PsxNetPad scratch{};
            int ok = ops->capture_local(u, port, &scratch, guard);
            pad->buttons = (uint16_t)state.buttons;
            // Active-low words combine with AND, so a button pressed on either side counts. Source
            // 0xFFFE and local 0xFFEF give 0xFFEE, both buttons down. If the local capture fails,
            // the source's buttons stand alone.
            if (ok) pad->buttons &= scratch.buttons;
            ops->source_resolve(u, port, &state, guard, pad);
            had_source = 1;
        }
    } else {
        if (!ops->capture_local(u, port, pad, guard)) {
            if (port == 0) ops->mouse_reset(u);
            return 0;
        }
        // Under guard this counts as having a source, which keeps the host pad from being read for
        // the transform below.
        had_source = guard;
    }
    if (!skip_transform && ops->pad_transform) {
        PSXModPadOutput base = {
            40, pad->buttons, pad->type, pad->sticks[0], pad->sticks[1], pad->sticks[2], pad->sticks[3], 0, 0, 0};
        PSXModPadFrame frame = {
            44, port, pad->buttons, pad->sticks[0], pad->sticks[1], pad->sticks[2], pad->sticks[3], pad->type, 0, 0, 0};
        uint16_t hb;
        uint8_t hs[4];
        // A type 0 pad from local capture gives the transform the host's own buttons and sticks to
        // work from. Only the frame changes; base keeps the captured values.
        if (!had_source && pad->type == 0 && ops->host_pad && ops->host_pad(u, port, &hb, hs)) {
            frame.buttons = hb;
            frame.lx = hs[0];
            frame.ly = hs[1];
            frame.rx = hs[2];
            frame.ry = hs[3];
        }
        if (ops->host_extras) ops->host_extras(u, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
        if (guard) frame.left_trigger = frame.right_trigger = 0;
        PSXModPadOutput out{};
        if (ops->pad_transform(u, port, &frame, &base, &out)) {
            // The transform still runs under guard and may choose the pad type, but its buttons,
            // sticks and analog values are blanked so that no input gets through.
            if (guard) {
                out.buttons = 0xFFFF;
                out.lx = out.ly = out.rx = out.ry = 128;
                out.negcon_i = out.negcon_ii = out.negcon_l = 0;
            }
            pad->buttons = (uint16_t)out.buttons;
            pad->type = (uint8_t)out.type;
            if (out.type == 0) {
                for (uint8_t& s : pad->sticks) s = 0x80;
            } else if (out.type == 3) {
                pad->sticks[0] = (uint8_t)out.lx;
                pad->sticks[1] = (uint8_t)out.negcon_l;
                pad->sticks[2] = (uint8_t)out.negcon_i;
                pad->sticks[3] = (uint8_t)out.negcon_ii;
            } else {
                pad->sticks[0] = (uint8_t)out.lx;
                pad->sticks[1] = (uint8_t)out.ly;
                pad->sticks[2] = (uint8_t)out.rx;
                pad->sticks[3] = (uint8_t)out.ry;
            }
        }
    }
    if (port == 1) return 1;
    if (guard || pad->type == 3)
        ops->mouse_reset(u);
    else
        ops->mouse_fold(u, pad->valid, pad->type, pad->buttons, &pad->sticks[2], &pad->sticks[3]);
    return 1;
}

bool pad_ext_live(const PadExtLiveState* s) {
    if (!s) return false;
    // Reads ten consecutive 32-bit words starting at leading, and any nonzero one makes the answer
    // false. Keep those fields adjacent and of that width, and change the count when adding one.
    const uint32_t* f = &s->leading;
    for (int i = 0; i < 10; ++i)
        if (f[i]) return false;
    return true;
}

int psx_mod_set_controller_source(unsigned player, PSXModControllerSourceFn source) {
    if (player > 1) return 0;
    SourceSlot& s = s_sources[player];
    // A new source cancels a pending release. Clearing twice keeps it, since the second call finds
    // no source and leaves the flag as it was.
    if (source)
        s.release = false;
    else if (s.source)
        s.release = true;
    s.source = source;
    s.cache_valid = false;
    s.bad_count = 0;
    return 1;
}

void mod_controller_source_reset(void) {
    for (SourceSlot& s : s_sources) {
        if (s.source) s.release = true;
        s.source = nullptr;
        s.cache_valid = false;
        s.bad_count = 0;
    }
}

void mod_controller_source_begin_frame(void) {
    for (SourceSlot& s : s_sources) s.cache_valid = false;
}

bool mod_controller_source_present(unsigned player) { return player <= 1 && s_sources[player].source; }

int mod_controller_source_sample(unsigned player, PSXModControllerState* state, int* released) {
    if (released) *released = 0;
    if (player > 1 || !state) return 0;
    SourceSlot& s = s_sources[player];
    // cache_valid has to be part of this test: after a release is consumed, both the source and
    // the flag are gone, yet later samples in the same frame must still see it.
    if (!s.source && !s.release && !s.cache_valid) return 0;
    if (s.cache_valid) {
        *state = s.cache;
        if (released) *released = s.cache_released;
        return 1;
    }
    *state = kNeutralState;
    bool rel = false;
    if (s.release) {
        s.release = false;
        rel = true;
    } else if (s.source(state)) {
        // The upper bounds matter because the fields are wider than the pad's bytes and would be
        // cut when stored.
        bool ok = state->struct_size == 28 && state->buttons <= 0xFFFF && state->lx <= 255 && state->ly <= 255 &&
                  state->rx <= 255 && state->ry <= 255 && state->analog <= 1;
        if (!ok) {
            uint32_t before = s.bad_count++;
            if (report_due(before))
                std::fprintf(stderr,
                             "morvex: mod controller source (player %u) returned an invalid state (struct_size %u, "
                             "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u "
                             "so far)\n",
                             player, state->struct_size, 28u, state->buttons, state->lx, state->ly, state->rx,
                             state->ry, state->analog, s.bad_count);
            *state = kNeutralState;
        } else if (state->analog == 0) {
            // A digital pad has no sticks, so whatever the mod left there is replaced with centre.
            state->lx = state->ly = state->rx = state->ry = 128;
        }
    } else {
        *state = kNeutralState;
    }
    // Neutral results from a declining or invalid source are cached too, so the source runs at
    // most once between frame starts. The function still returns 1, so the player stays under the
    // mod's control.
    s.cache = *state;
    s.cache_released = rel;
    s.cache_valid = true;
    if (released) *released = rel;
    return 1;
}

int psx_mod_set_pad_transform(unsigned player, const PSXModPadTransform* rec) {
    if (player > 1) return 0;
    TransformSlot& t = s_transforms[player];
    if (!rec) {
        if (t.active) t.release = true;
        t.active = false;
        t.xf = PSXModPadTransform{};
        return 1;
    }
    // allowed_types is a mask with one bit per type, 0 to 3. Mask 9 allows types 0 and 3, so
    // initial_type 1 is refused because 9 >> 1 has bit 0 clear. A refused record leaves the
    // earlier transform in place.
    bool ok = rec->struct_size == 24 && rec->callback && rec->allowed_types >= 1 && rec->allowed_types <= 15 &&
              rec->initial_type <= 3 && (rec->allowed_types >> rec->initial_type & 1u);
    if (!ok) {
        std::fprintf(stderr,
                     "morvex: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, rec->struct_size, 24u, rec->callback ? "set" : "NULL", rec->allowed_types,
                     rec->initial_type);
        return 0;
    }
    // The record is copied, so the caller's own may go away after the call.
    std::memcpy(&t.xf, rec, sizeof t.xf);
    t.active = true;
    t.release = false;
    t.bad_count = 0;
    return 1;
}

void mod_pad_transform_reset(void) {
    for (TransformSlot& t : s_transforms) {
        if (t.active) t.release = true;
        t.active = false;
        t.xf = PSXModPadTransform{};
        t.bad_count = 0;
    }
}

int mod_pad_transform_initial_type(unsigned player) {
    return player <= 1 && s_transforms[player].active ? (int)s_transforms[player].xf.initial_type : -1;
}

int mod_pad_transform_run(unsigned player, const PSXModPadFrame* frame, const PSXModPadOutput* base,
                          PSXModPadOutput* out) {
    if (player > 1 || !frame || !out) return 0;
    TransformSlot& t = s_transforms[player];
    if (!t.active && !t.release) return 0;
    // One neutral frame of the current type is delivered after removal; the next call finds
    // neither flag set and returns 0.
    if (t.release && !t.active) {
        t.release = false;
        *out = neutral_output(frame->type);
        return 1;
    }
    // The callback starts from a filled-in candidate and needs to change only the fields it cares
    // about.
    PSXModPadOutput cand = base ? *base : PSXModPadOutput{40,        frame->buttons, frame->type, frame->lx, frame->ly,
                                                          frame->rx, frame->ry,      0,           0,         0};
    if (!t.xf.callback(frame, &cand)) {
        *out = cand;
        return 1;
    }
    bool ok = cand.struct_size == 40 && cand.buttons <= 0xFFFF && cand.type <= 3 &&
              (t.xf.allowed_types >> cand.type & 1u) && cand.lx <= 255 && cand.ly <= 255 && cand.rx <= 255 &&
              cand.ry <= 255 && cand.negcon_i <= 255 && cand.negcon_ii <= 255 && cand.negcon_l <= 255;
    if (ok) {
        *out = cand;
        return 1;
    }
    // An invalid frame is replaced with neutral but the transform stays active, so the callback is
    // tried again on the next run.
    uint32_t before = t.bad_count++;
    if (report_due(before))
        std::fprintf(stderr,
                     "morvex: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     player, cand.struct_size, cand.type, cand.buttons, t.bad_count);
    *out = neutral_output(frame->type);
    return 1;
}
