// Local mouse policy: a mod may turn the host mouse into player 1's right stick while the left
// button holds it captured. Without an installed policy these hooks only keep swallowed keys
// and buttons away from the rest of the program.
#pragma once

#include <cstdint>

struct PsxHostEvent;

struct PSXModMouseEvent {
    uint32_t struct_size;  // 32
    uint32_t kind;         // 0 release, 1 capture, 2 motion, 3 hold begin, 4 hold end
    uint64_t time_ns;
    double dx, dy;
};
static_assert(sizeof(PSXModMouseEvent) == 32);

struct PSXModMouseSample {
    uint32_t struct_size;  // 16
    uint32_t active;
    uint32_t x, y;
};
static_assert(sizeof(PSXModMouseSample) == 16);

struct PSXModMousePolicy {
    uint32_t struct_size;  // 32
    uint32_t hold_mode;    // 0 none, 1 right mouse button, 2 Left Alt
    int (*allowed)(uint32_t buttons);
    void (*on_event)(const PSXModMouseEvent* ev);
    void (*sample)(uint64_t time_ns, PSXModMouseSample* out);
};
static_assert(sizeof(PSXModMousePolicy) == 32);

extern "C" int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy);
void psx_local_mouse_clear(void);
bool psx_local_mouse_installed(void);
void psx_local_mouse_reset(void);
// `window` is the host window handle the mouse belongs to (may be null).
void psx_local_mouse_begin(void* window, bool live);
// True when the event is consumed.
bool psx_local_mouse_event(const PsxHostEvent* ev);
void psx_local_mouse_pad(bool valid, bool typed, uint16_t buttons, uint8_t* x, uint8_t* y);
