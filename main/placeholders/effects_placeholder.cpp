// Stand-in for the presentation effects' dynamic-resolution controllers: each keeps its
// level (or the forced one). Delete when the presentation effects land.
#include "main/placeholders/effects_placeholder.h"

namespace {
// With floor 1 and ceiling 4, a level of 9 becomes 4 and 0 becomes 1.
int clamp_level(const DynresController* c, int level) {
    if (level < c->floor) return c->floor;
    if (level > c->ceiling) return c->ceiling;
    return level;
}
}  // namespace

void dynres_default_params(DynresParams* p) { *p = DynresParams{{0.1, 1.1, 0.0, 0.0}}; }
void dynres_init(DynresController* c, const DynresParams* p, int floor, int ceiling, int level) {
    *c = DynresController{};
    // The parameters are copied, so p need not outlive the controller. The reset above also leaves
    // forced at 0, meaning no forced level.
    c->params = *p;
    c->floor = floor;
    c->ceiling = ceiling;
    // Stored as given, without the clamp that dynres_force applies.
    c->level = level;
}
int dynres_sample(DynresController* c, const DynresSample*) { return c->forced > 0 ? c->forced : c->level; }
// Stored as an absolute time: 10.0 plus 2.5 seconds gives 12.5. A later call replaces it, even
// with an earlier end.
void dynres_hold(DynresController* c, double now_s, double seconds) { c->hold_until = now_s + seconds; }
int dynres_force(DynresController* c, int level) {
    // Clamped before it is stored, so the caller gets back the level really in force. Writing it
    // to level as well keeps both fields in step.
    c->forced = clamp_level(c, level);
    c->level = c->forced;
    return c->forced;
}
void dynres_note_step_cost(DynresController* c, double seconds) { c->step_cost_s = seconds; }
void dynrt_default_params(DynresParams* p) { *p = DynresParams{{0.1, 1.1, 0.0, 0.0}}; }
// Both controller families work on the same struct through the same functions, so a change to a
// dynres function changes its dynrt twin.
void dynrt_init(DynresController* c, const DynresParams* p, int floor, int ceiling, int level) {
    dynres_init(c, p, floor, ceiling, level);
}
int dynrt_sample(DynresController* c, const DynrtSample*) { return c->forced > 0 ? c->forced : c->level; }
void dynrt_hold(DynresController* c, double now_s, double seconds) { dynres_hold(c, now_s, seconds); }
int dynrt_force(DynresController* c, int level) { return dynres_force(c, level); }
void dynrt_arm_descent(DynresController*) {}
