// Stand-in for the presentation effects' dynamic-resolution controllers (timer-based and
// render-cost): they hold their level between floor and ceiling and never move on their own.
// Delete when the presentation effects land.
#pragma once

#include <cstdint>

struct DynresParams {
    double p[4];  // p[1] is the lateness factor
};
struct DynresController {
    DynresParams params;
    int floor, ceiling, level, forced;
    double hold_until;
    uint64_t downs, ups, undos, relapses, windows, held_windows, steps;
    int window_closed;  // the last sample closed a measuring window
    double load;
    int late;
    double vblank_hz;
    double step_cost_s;
};
struct DynresSample {
    double period, elapsed, busy;
    int excluded;
};
struct DynrtSample {
    double period, elapsed;
    uint64_t frames;
    double cost_s, wait_s;
    int excluded;
    double gen_s;
};

void dynres_default_params(DynresParams* p);
void dynres_init(DynresController* c, const DynresParams* p, int floor, int ceiling, int level);
int dynres_sample(DynresController* c, const DynresSample* s);
void dynres_hold(DynresController* c, double now_s, double seconds);
int dynres_force(DynresController* c, int level);
void dynres_note_step_cost(DynresController* c, double seconds);
void dynrt_default_params(DynresParams* p);
void dynrt_init(DynresController* c, const DynresParams* p, int floor, int ceiling, int level);
int dynrt_sample(DynresController* c, const DynrtSample* s);
void dynrt_hold(DynresController* c, double now_s, double seconds);
int dynrt_force(DynresController* c, int level);
void dynrt_arm_descent(DynresController* c);
