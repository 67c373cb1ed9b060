// Dynamic-resolution controllers.
#include "render/effects/dynres_ctl.h"

namespace {

// A time so far back that "seconds since" comes out huge: waits count as over and relapse windows
// as past without a separate flag.
constexpr double kNever = -1e9;
// Slack for sums of many small doubles, which can end just short of the length they are compared
// with.
constexpr double kEps = 1e-9;
constexpr int32_t kSlowGapRun = 3;  // gaps in a row from which they count as slow frames

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
double maxd(double a, double b) { return a > b ? a : b; }
double mind(double a, double b) { return a < b ? a : b; }

// The load at level `to` of a load measured at `from`, a `share` of it scaling with the pixels.
double predict(double share, double load, int from, int to) {
    // Levels act as a linear scale, so pixels go with their square. With a share of 0.5, going
    // from 4 to 2 gives r = 0.25 and a load of 1.0 becomes 0.5 * 0.25 + 0.5 = 0.625.
    if (from <= 0 || to <= 0) return load;
    const double r = (double)to * to / ((double)from * from);
    return load * (r * share + (1.0 - share));
}

// Learns the scaled share from a verified step.
double learn_share(double share, double rate, double before, double after, int from, int to) {
    // A tiny load makes the ratio meaningless and equal levels would divide by zero; both keep the
    // old share.
    if (!(before > 0.05) || from == to) return share;
    // Solves predict() for the share. From 4 to 2 with the load falling from 1.0 to 0.7, this is
    // -0.3 / -0.75 = 0.4. The clamp and the partial move by `rate` keep one odd window from
    // swinging later predictions.
    double r = (after / before - 1.0) / ((double)to * to / ((double)from * from) - 1.0);
    r = r < 0.1 ? 0.1 : (r > 0.95 ? 0.95 : r);
    return share + (r - share) * rate;
}

// Blocks down-steps for a length that doubles per block, starting again after a quiet spell.
template <typename C, typename P>
void block_down(C* c, const P& p, double now) {
    // The quiet spell is measured from the start of the last block, not from its end. With a first
    // length of 10 s, blocks in close succession last 10, 20, 40 s and so on up to the cap.
    const double len = now - c->last_down_block_t > p.down_block_reset_s ? p.down_block_first_s : c->down_block_len;
    c->down_blocked_until = now + len;
    c->down_block_len = mind(len * 2.0, p.down_block_max_s);
    c->last_down_block_t = now;
}

// Leaving `level` downwards soon after an up-step reached it blocks stepping up to it again.
template <typename C, typename P>
void relapse_check(C* c, const P& p, double now) {
    // Callers must run this before they change c->level, because it judges the level being left. A
    // level whose entry time is kNever, such as one reached by an undo, is not counted as a
    // relapse.
    const int l = c->level;
    if (now - c->entered_at[l] < p.relapse_s) {
        c->up_blocked_until[l] = now + c->up_block_len[l];
        c->up_block_len[l] = mind(c->up_block_len[l] * 2.0, p.up_block_max_s);
        ++c->relapses;
    }
    c->entered_at[l] = kNever;
}

// Holding a level for stable_s forgives its earlier relapses by resetting its block length.
// Clearing the entry time also means that a later down-step from it is no relapse.
template <typename C, typename P>
void stable_check(C* c, const P& p, double now) {
    const int l = c->level;
    if (now - c->entered_at[l] >= p.stable_s) {
        c->up_block_len[l] = p.up_block_first_s;
        c->entered_at[l] = kNever;
    }
}

// Zeroes the record and fills its start state; null parameters take the defaults.
template <typename C, typename P>
void init_common(C* c, const P* params, void (*defaults)(P*), int floor, int ceiling, int level) {
    *c = C{};
    // The parameters are copied into the record before anything is derived from them; the code
    // below reads that copy.
    if (params)
        c->p = *params;
    else
        defaults(&c->p);
    const P& p = c->p;
    // The order matters: the floor is clamped against the final ceiling and the level against
    // both. Levels therefore start at 1, which leaves 0 free to mean "none" in forced and
    // undo_level.
    c->ceiling = clampi(ceiling, 1, DYNRES_MAX_LEVEL);
    c->floor = clampi(floor, 1, c->ceiling);
    c->level = clampi(level, c->floor, c->ceiling);
    c->share = p.share0;
    c->last_step_t = c->last_down_t = kNever;
    c->down_block_len = p.down_block_first_s;
    c->last_down_block_t = kNever;
    for (int i = 0; i <= DYNRES_MAX_LEVEL; ++i) {
        c->entered_at[i] = kNever;
        c->up_block_len[i] = p.up_block_first_s;
        c->up_blocked_until[i] = 0.0;
    }
    c->reason = "start";
}

template <typename C>
void set_reason(C* c, double now, const char* reason) {
    c->reason = reason;
    c->reason_t = now;
}

// A window that held samples is counted as held, unjudged.
template <typename C, typename Reset>
void drop_window(C* c, Reset reset) {
    // The reset runs even for an empty window, because it also clears the headroom and a step
    // still waiting to be verified.
    if (c->w_samples > 0) ++c->held_windows;
    reset(c);
}

// Whether a sample is measured: not while forced, without a budget, skipped (the window is
// dropped) or held (a window with samples is dropped).
template <typename C, typename S, typename Drop>
bool measured(C* c, double now, const S* s, Drop drop) {
    // Cleared on each sample, so the flag stays set just until the sample after the one that
    // closed a window.
    c->window_closed = 0;
    if (c->forced > 0 || !s || !(s->budget > 0.0)) return false;
    if (s->skip || (now < c->hold_until && c->w_samples > 0)) drop(c);
    return !s->skip && now >= c->hold_until;
}

// Ignores samples until now + seconds (a later hold stays) and drops the open window.
template <typename C, typename Drop>
void hold_common(C* c, double now, double seconds, Drop drop) {
    // Negative seconds count as zero: the window is still dropped, but a sample at the same `now`
    // is measured again.
    const double until = now + maxd(seconds, 0.0);
    if (until > c->hold_until) c->hold_until = until;
    drop(c);
}

template <typename C, typename Drop>
int force_common(C* c, int level, Drop drop) {
    // A level of zero or less releases the force and leaves the level where it was, so control
    // resumes from there. No time is passed in, so reason_t keeps its earlier value.
    if (level > 0) {
        c->forced = c->level = clampi(level, c->floor, c->ceiling);
        c->reason = "forced";
    } else {
        c->forced = 0;
        c->reason = "force released";
    }
    drop(c);
    return c->level;
}

// Seconds left until an up-step to `level` is allowed. The range check guards the array index and
// answers 0 for a level outside it.
template <typename C>
double up_blocked(const C* c, int level, double now) {
    if (level < 0 || level > DYNRES_MAX_LEVEL) return 0.0;
    return maxd(c->up_blocked_until[level] - now, 0.0);
}

// ---- frame-load controller ----

void res_reset_window(DynresController* c) {
    c->w_budget = c->w_busy = c->w_interval = 0.0;
    c->w_samples = c->w_late = c->w_slow = 0;
    // A load is not negative, so -1 stands for "no previous window" and keeps the two-window test
    // from pairing loads across a break. A waiting undo is deliberately not touched here;
    // dynres_force clears it itself.
    c->prev_load = -1.0;
    c->headroom = 0.0;
    c->ready_up = 0;
    c->v_pending = 0;
}

void res_drop_window(DynresController* c) { drop_window(c, res_reset_window); }

// Must run before c->level changes. It keeps the load before the step and the load predicted with
// the present share, which res_close_window later compares with what was measured.
void res_verify_pending(DynresController* c, int from, int to, int down, double before) {
    c->v_pending = 1;
    c->v_from = from;
    c->v_to = to;
    c->v_windows = 0;
    c->v_down = down;
    c->v_before = before;
    c->v_predicted = predict(c->share, before, from, to);
}

void res_step_down(DynresController* c, double now, double load, const char* reason) {
    const DynresParams& p = c->p;
    // Takes the highest lower level whose predicted load fits, or the floor when none does, so one
    // step may cross several levels. With share 0.5, down_target 0.8 and load 1.2 at level 6,
    // levels 5 and 4 predict about 1.02 and 0.87, and level 3 predicts 0.75, so 3 is taken.
    int target = c->floor;
    for (int e = c->level - 1; e >= c->floor; --e)
        if (predict(c->share, load, c->level, e) <= p.down_target) {
            target = e;
            break;
        }
    relapse_check(c, p, now);
    res_verify_pending(c, c->level, target, 1, load);
    c->level = target;
    c->last_down_t = c->last_step_t = now;
    c->last_step_up = 0;
    c->headroom = 0.0;
    c->ready_up = 0;
    c->prev_load = -1.0;
    ++c->downs;
    set_reason(c, now, reason);
}

void res_step_up(DynresController* c, double now, double before, int level) {
    res_verify_pending(c, c->level, level, 0, before);
    c->level = level;
    // The entry time lets relapse_check recognise a quick fall from this level and stable_check
    // recognise a lasting stay.
    c->entered_at[level] = now;
    c->last_step_t = now;
    c->last_step_up = 1;
    c->headroom = 0.0;
    c->ready_up = 0;
    c->prev_load = -1.0;
    ++c->ups;
    set_reason(c, now, "headroom");
}

// Judges a finished window in a fixed order: verify the last step, carry out a due undo, then look
// for overload, and last for headroom. An up-step is not made here but announced through ready_up.
int res_close_window(DynresController* c, double now) {
    const DynresParams& p = c->p;
    const double budget = c->w_budget;
    const double load = budget > 0.0 ? c->w_busy / budget : 0.0;
    c->load = load;
    c->late = c->w_late;
    c->frame_rate = c->w_interval > 0.0 ? c->w_samples / c->w_interval : 0.0;
    c->window_closed = 1;
    ++c->windows;
    const int late = c->w_late;
    // Clears just the sums. res_reset_window would also wipe the headroom, the previous load and
    // the pending verification, which are needed below.
    c->w_budget = c->w_busy = c->w_interval = 0.0;
    c->w_samples = c->w_late = c->w_slow = 0;

    bool settling = false;
    if (c->v_pending) {
        // The first window after a step is not judged, since an up-step can fall in mid-window and
        // mix samples of both levels. The second window decides.
        if (c->v_windows++ == 0) {
            settling = true;
        } else {
            c->v_pending = 0;
            const double predicted_cut = c->v_before - c->v_predicted;
            // Requires a minimum part of the predicted cut. With a factor of 0.3 and a prediction
            // from 1.0 to 0.7, at least 0.09 must be gained; a load of 0.95 gains 0.05, so the
            // step is undone. Up-steps go straight to learning.
            if (c->v_down && predicted_cut > 0.0 && c->v_before - load < p.verify_factor * predicted_cut) {
                block_down(c, p, now);
                c->undo_level = c->v_from;
                c->undo_due = now + p.undo_delay_s;
                set_reason(c, now, "down step did not lower the load (not resolution-bound)");
            } else {
                c->share = learn_share(c->share, p.share_rate, c->v_before, load, c->v_from, c->v_to);
            }
        }
    }
    bool undo_waiting = false;
    // Levels start at 1, so 0 means that no undo is waiting. The bounds are applied again when the
    // undo falls due.
    if (c->undo_level) {
        if (now >= c->undo_due) {
            const int to = clampi(c->undo_level, c->floor, c->ceiling);
            c->undo_level = 0;
            if (to != c->level) {
                ++c->undos;
                c->level = to;
                c->last_step_t = now;
                // An undo raises the level, so the next up-step waits as after an up-step. No
                // entry time is set and no verification is started.
                c->last_step_up = 1;
                c->prev_load = -1.0;
                c->headroom = 0.0;
                c->ready_up = 0;
                set_reason(c, now, "undo");
                return c->level;
            }
        } else {
            undo_waiting = true;
        }
    }
    stable_check(c, p, now);
    // Read before it is overwritten. A settling window stores its load too, so it can serve as the
    // first of the two busy windows.
    const double before_prev = c->prev_load;
    c->prev_load = load;
    if (settling || undo_waiting) return c->level;

    // Late frames confirm an overload within one window; without enough of them, two busy windows
    // in a row are needed.
    const bool over =
        (load >= p.over_load && late >= p.over_late) || (load > p.two_window_load && before_prev > p.two_window_load);
    if (over) {
        c->headroom = 0.0;
        c->ready_up = 0;
        // Enough late frames waive the gap between down-steps, but not the floor or a down-block.
        if (c->level > c->floor && now >= c->down_blocked_until &&
            (now - c->last_down_t >= p.down_gap_s || late >= p.down_soon_late))
            res_step_down(c, now, load, late < p.over_late ? "busy for two windows" : "busy with late frames");
        return c->level;
    }
    // Returning here also keeps the level + 1 index below within the arrays.
    if (c->level >= c->ceiling) {
        c->headroom = 0.0;
        c->ready_up = 0;
        return c->level;
    }
    // Headroom is an unbroken run, counted in budget seconds: one late frame or one window whose
    // predicted load at the next level is too high starts it again.
    if (late > 0)
        c->headroom = 0.0;
    else if (predict(c->share, load, c->level, c->level + 1) <= p.up_limit)
        c->headroom += budget;
    else
        c->headroom = 0.0;
    const double wait = c->last_step_up ? p.wait_after_up_s : p.wait_after_down_s;
    // This is just permission. dynres_sample takes the step on a later frame that has enough idle
    // time to pay for it.
    c->ready_up =
        c->headroom >= p.headroom_s - kEps && now - c->last_step_t >= wait && now >= c->up_blocked_until[c->level + 1];
    return c->level;
}

// ---- render-cost controller ----

void rt_reset_window(DynrtController* c) {
    c->w_budget = c->w_interval = c->w_cost = c->w_stall = c->w_fg = 0.0;
    c->w_samples = c->w_frames = 0;
    // Overload and headroom runs must be unbroken, so a dropped window ends both. The strike and
    // an armed descent survive it.
    c->over_run = 0;
    c->headroom = 0.0;
    c->v_pending = 0;
}

void rt_drop_window(DynrtController* c) { drop_window(c, rt_reset_window); }

void rt_step(DynrtController* c, double now, int target, int down, double f, double l, const char* reason) {
    c->v_pending = 1;
    c->v_from = c->level;
    c->v_to = target;
    c->v_windows = 0;
    c->v_down = down;
    c->v_before = f;
    // The stall share at the time of the step is kept so that verification can recognise a drained
    // queue as success.
    c->v_bp = l;
    c->v_predicted = predict(c->share, f, c->level, target);
    // The down branch needs the old c->level for relapse_check, so the level is assigned after it.
    if (down) {
        relapse_check(c, c->p, now);
        c->last_down_t = now;
        ++c->downs;
    } else {
        c->entered_at[target] = now;
        ++c->ups;
    }
    c->level = target;
    c->last_step_t = now;
    c->over_run = 0;
    c->headroom = 0.0;
    set_reason(c, now, reason);
}

int rt_close_window(DynrtController* c, double now) {
    const DynrtParams& p = c->p;
    const double budget = c->w_budget, interval = c->w_interval, cost = c->w_cost, stall = c->w_stall, fg = c->w_fg;
    const int samples = c->w_samples, frames = c->w_frames;
    c->w_budget = c->w_interval = c->w_cost = c->w_stall = c->w_fg = 0.0;
    c->w_samples = c->w_frames = 0;
    ++c->windows;
    c->window_closed = 1;
    // Too few GPU frames for the samples make the average cost unreliable, so the window is not
    // judged and a pending verification is given up. The test for zero frames also protects the
    // divisions below.
    if (frames == 0 || samples * p.thin_ratio > frames) {
        ++c->thin_windows;
        c->over_run = 0;
        c->headroom = 0.0;
        c->v_pending = 0;
        return c->level;
    }
    // Cost is averaged per GPU frame and compared with the mean budget per sample. A budget of 1.0
    // s over 60 samples is 16.7 ms; 50 frames costing 0.6 s take 12 ms each, so f is 0.72.
    const double B = budget / samples;
    const double f = cost / frames / B;
    const double l = interval > 0.0 ? stall / interval : 0.0;
    c->load = f;
    c->load_no_fg = (cost - fg) / frames / B;
    c->bp_share = l;
    c->guest_hz = interval > 0.0 ? samples / interval : 0.0;

    // The descent time starts at the first judged window after arming, so holds and thin windows
    // before it do not use it up.
    if (c->descent_armed && !c->descent_deadline_set) {
        c->descent_deadline = now + p.descent_s;
        c->descent_deadline_set = 1;
    }
    if (c->descent_armed && now > c->descent_deadline) c->descent_armed = 0;

    const double mean_interval = interval / samples;
    c->guest_bound = 0;
    // Intervals are long although there is little stall and the render cost is small beside them.
    // Fewer pixels would not shorten them, so such a window does not count as over budget.
    if (l < p.guest_bound_bp && mean_interval > p.guest_late_factor * B &&
        p.guest_cost_factor * mean_interval > cost / frames) {
        c->guest_bound = 1;
        ++c->guest_bound_windows;
    }

    bool settling = false;
    if (c->v_pending) {
        if (c->v_windows++ == 0) {
            settling = true;
        } else {
            c->v_pending = 0;
            const double predicted_cut = c->v_before - c->v_predicted;
            // A step taken with a full queue has worked once the stall is gone, even if the cost
            // per frame hardly fell.
            const bool relieved = c->v_bp >= p.queue_full_share && l < p.guest_bound_bp;
            if (c->v_down && predicted_cut > 0.0 && c->v_before - f < p.verify_factor * predicted_cut && !relieved) {
                // A fast descent relies on the predicted cut, so a missed prediction ends it.
                c->descent_armed = 0;
                // One miss may be a change of scene, so it is just noted and the lower level
                // stays. A second miss before the strike lapses undoes both: after 6 to 5 and 5 to
                // 4 the level returns to 6.
                if (!c->strike) {
                    c->strike = 1;
                    c->strike_level = c->v_from;
                    c->strike_t = now;
                    set_reason(c, now, "down step removed less than predicted (one strike)");
                } else {
                    c->strike = 0;
                    block_down(c, p, now);
                    const int to =
                        clampi(c->strike_level > c->v_from ? c->strike_level : c->v_from, c->floor, c->ceiling);
                    if (to != c->level) {
                        ++c->undos;
                        c->level = to;
                        c->last_step_t = now;
                    }
                    c->over_run = 0;
                    c->headroom = 0.0;
                    set_reason(c, now, "two down steps did not lower the cost: undone, down steps blocked");
                    return c->level;
                }
            } else {
                if (c->v_down) c->strike = 0;
                c->share = learn_share(c->share, p.share_rate, c->v_before, f, c->v_from, c->v_to);
            }
        }
    }
    if (c->strike && now - c->strike_t > p.strike_s) c->strike = 0;
    stable_check(c, p, now);
    if (settling) return c->level;

    // A full queue counts as overload whatever the cost per frame is.
    c->over = !c->guest_bound && (l >= p.queue_full_share || f >= 1.0 - p.over_margin);
    if (c->over) {
        ++c->over_run;
        c->headroom = 0.0;
        if (c->level <= c->floor) {
            set_reason(c, now, "over budget at the floor");
            return c->level;
        }
        // The overload run keeps counting during a block, so a step can follow in the first judged
        // window after it.
        if (now < c->down_blocked_until) return c->level;
        const char* reason;
        // A full queue or a very high cost acts at once; a milder overload must last for
        // over_windows windows.
        if (l >= p.queue_full_share || f >= p.interval_load)
            reason = "render cost over the interval";
        else if (c->over_run < p.over_windows)
            return c->level;
        else
            reason = "render cost over budget";
        if (l >= p.queue_full_share) reason = "queue full (render thread behind)";
        int target = c->level - 1;
        if (c->descent_armed && (f >= p.interval_load || c->over_run >= p.over_windows)) {
            const int fast = dynrt_descent_target(c, f, c->level);
            // The predicted target is used just when it goes further than the ordinary single
            // step.
            if (fast < c->level - 1) {
                target = fast;
                ++c->fast_descents;
                reason = "fast descent (predicted from area)";
            }
            c->descent_used = 1;
        }
        rt_step(c, now, target, 1, f, l, reason);
        return c->level;
    }
    c->over_run = 0;
    // An armed descent may take several steps while the overload lasts, and ends at the first
    // judged window that is not over budget.
    if (c->descent_used) c->descent_armed = 0;
    if (c->guest_bound) set_reason(c, now, "guest-bound (no step)");
    if (c->level >= c->ceiling) {
        c->headroom = 0.0;
        return c->level;
    }
    const double next = c->level < 1 ? f : predict(c->share, f, c->level, c->level + 1);
    // The next level must be affordable and the queue nearly free of stalls; otherwise the
    // headroom run starts again.
    if (l < p.guest_bound_bp && next <= p.up_limit)
        c->headroom += budget;
    else
        c->headroom = 0.0;
    // Unlike the frame-load controller, this one steps up as soon as the window closes, without
    // waiting for an idle frame.
    if (c->headroom >= p.headroom_s - kEps && now - c->last_step_t >= p.wait_after_step_s &&
        now >= c->up_blocked_until[c->level + 1]) {
        c->descent_armed = 0;
        rt_step(c, now, c->level + 1, 0, f, l, "headroom");
    }
    return c->level;
}

}  // namespace

// The values are matched to the fields by position, so adding or moving a field in DynresParams
// means editing this list in the same order.
void dynres_default_params(DynresParams* p) {
    *p = DynresParams{0.5,  1.1,  4.0,  1.0, 0.9, 2,   0.92, 0.8,  2.0,  6,   0.3, 1.0, 30.0,
                      480., 300., 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160., 60., 0.6, 0.3, 0.004};
}

void dynres_init(DynresController* c, const DynresParams* p, int floor, int ceiling, int level) {
    init_common(c, p, dynres_default_params, floor, ceiling, level);
    c->prev_load = -1.0;
    // Read from the record's own copy, which init_common has filled with either the caller's
    // parameters or the defaults.
    c->step_cost_s = c->p.step_cost0_s;
}

int dynres_sample(DynresController* c, double now, const DynresSample* s) {
    // One gap is a hitch (a load, a dragged window) and is held over; a run of them is the load
    // itself, which the controller is there to measure.
    const bool gap = s && s->budget > 0.0 && s->interval > c->p.gap_factor * s->budget;
    // Counted before measured() can return, because the first gap starts a hold and the gaps
    // during it must still lengthen the run. A normal or skipped frame ends the run; forced
    // samples leave it alone.
    if (s && c->forced <= 0 && s->budget > 0.0) c->gap_run = gap && !s->skip ? c->gap_run + 1 : 0;
    if (!measured(c, now, s, res_drop_window)) return c->level;
    if (gap && c->gap_run < kSlowGapRun) {
        dynres_hold(c, now, c->p.gap_hold_s);
        set_reason(c, now, "gap");
        return c->level;
    }
    const double busy = s->busy > 0.0 ? s->busy : 0.0;
    // The step lands on a frame whose idle time covers its estimated cost: with 16.7 ms of budget
    // and 12 ms busy, a cost of up to 4.7 ms fits. This sample is left out of the window.
    if (!gap && c->ready_up && s->budget - busy >= c->step_cost_s && c->level < c->ceiling) {
        res_step_up(c, now, c->load, c->level + 1);
        return c->level;
    }
    c->w_budget += s->budget;
    c->w_busy += busy;
    c->w_interval += s->interval;
    ++c->w_samples;
    if (s->interval > c->p.late_factor * s->budget) ++c->w_late;
    if (gap) ++c->w_slow;
    // Slow frames add little budget for their length: at 16.7 ms of budget and 200 ms each, a 1 s
    // window would take 60 frames or 12 s. Counting real time closes it after 5.
    if (c->w_budget >= c->p.window_s - kEps || (c->w_slow > 0 && c->w_interval >= c->p.window_s - kEps))
        return res_close_window(c, now);
    return c->level;
}

void dynres_hold(DynresController* c, double now, double seconds) { hold_common(c, now, seconds, res_drop_window); }

int dynres_force(DynresController* c, int level) {
    // Otherwise an undo left from before would move the level after the force is released.
    c->undo_level = 0;
    return force_common(c, level, res_drop_window);
}

void dynres_note_step_cost(DynresController* c, double seconds) {
    // A running average with weight 0.3: an estimate of 4 ms and a measured 10 ms give 5.8 ms.
    if (seconds > 0.0) c->step_cost_s += (seconds - c->step_cost_s) * 0.3;
}

double dynres_up_blocked_s(const DynresController* c, int level, double now) { return up_blocked(c, level, now); }

double dynres_predict(const DynresController* c, double load, int from, int to) {
    return predict(c->share, load, from, to);
}

void dynrt_default_params(DynrtParams* p) {
    *p = DynrtParams{0.25, 0.15, 2,    1.0,  0.05, 0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.,
                     300., 2.0,  10.0, 10.0, 160., 60.,  0.8,  0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtController* c, const DynrtParams* p, int floor, int ceiling, int level) {
    init_common(c, p, dynrt_default_params, floor, ceiling, level);
    // A fresh controller may descend fast from its start level, unless the parameters set no
    // descent time.
    c->descent_armed = c->p.descent_s > 0.0;
}

int dynrt_sample(DynrtController* c, double now, const DynrtSample* s) {
    if (!measured(c, now, s, rt_drop_window)) return c->level;
    // Stall time is taken off first, so waiting on a slow renderer is measured as load and not
    // discarded as a hitch.
    if (s->interval - maxd(s->stall, 0.0) > c->p.gap_factor * s->budget) {
        dynrt_hold(c, now, c->p.gap_hold_s);
        set_reason(c, now, "gap");
        return c->level;
    }
    c->w_budget += s->budget;
    c->w_interval += s->interval;
    ++c->w_samples;
    // A sample without a finished GPU frame still adds budget and interval, which is how a window
    // can turn out thin.
    if (s->gpu_frames > 0 && s->gpu_cost >= 0.0) {
        c->w_frames += s->gpu_frames;
        c->w_cost += s->gpu_cost;
        // Limited to between zero and the whole cost, so the load without this part cannot become
        // negative.
        c->w_fg += mind(s->gpu_cost, maxd(s->fg_cost, 0.0));
    }
    if (s->stall > 0.0) c->w_stall += s->stall;
    if (c->w_budget >= c->p.window_s - kEps) return rt_close_window(c, now);
    return c->level;
}

void dynrt_hold(DynrtController* c, double now, double seconds) { hold_common(c, now, seconds, rt_drop_window); }

int dynrt_force(DynrtController* c, int level) { return force_common(c, level, rt_drop_window); }

// Calling this again restarts the descent, with a new deadline set at the next judged window.
void dynrt_arm_descent(DynrtController* c) {
    if (c->p.descent_s <= 0.0) return;
    c->descent_armed = 1;
    c->descent_used = 0;
    c->descent_deadline_set = 0;
}

double dynrt_up_blocked_s(const DynrtController* c, int level, double now) { return up_blocked(c, level, now); }

double dynrt_predict(const DynrtController* c, double load, int from, int to) {
    return predict(c->share, load, from, to);
}

// Scales the load by pixels alone, without the learned share. At level 8 with load 1.6 and a
// target of 0.8, levels 7 and 6 give 1.225 and 0.9, and level 5 gives 0.625, so 5 is the answer.
// When no level fits, it is the floor, but never a level above the given one.
int dynrt_descent_target(const DynrtController* c, double load, int level) {
    for (int i = level - 1; i >= c->floor + 1; --i)
        if (c->p.descent_target >= (double)i * i * load / ((double)level * level)) return i;
    return c->floor < level ? c->floor : level;
}
