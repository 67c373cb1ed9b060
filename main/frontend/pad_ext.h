// Mod controller sources and pad transforms, and the per-port frame builder that calls the
// host's pad operations and the two mod stages in a fixed order. Every record a mod returns
// is checked; invalid ones become neutral input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "main/frontend/netplay.h"

// Records shared with mod code: fixed layouts.
struct PSXModControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t analog;
};
static_assert(sizeof(PSXModControllerState) == 28);

struct PSXModPadFrame {
    uint32_t struct_size;  // 44
    uint32_t player;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t type;
    uint32_t host_flags;  // bit 0 host gamepad open, bit 1 left trigger axis, bit 2 right trigger axis
    uint32_t left_trigger, right_trigger;
};
static_assert(sizeof(PSXModPadFrame) == 44);

struct PSXModPadOutput {
    uint32_t struct_size;  // 40
    uint32_t buttons;
    uint32_t type;
    uint32_t lx, ly, rx, ry;
    uint32_t negcon_i, negcon_ii, negcon_l;
};
static_assert(sizeof(PSXModPadOutput) == 40);

typedef int (*PSXModPadTransformFn)(const PSXModPadFrame* frame, PSXModPadOutput* out);
struct PSXModPadTransform {
    uint32_t struct_size;  // 24
    uint32_t allowed_types;
    uint32_t initial_type;
    uint32_t pad_;
    PSXModPadTransformFn callback;
};
static_assert(sizeof(PSXModPadTransform) == 24 && offsetof(PSXModPadTransform, callback) == 16);

typedef int (*PSXModControllerSourceFn)(PSXModControllerState* state);

struct PadExtOps {
    void* user_data;
    int (*guard)(void* user);
    int (*capture_local)(void* user, unsigned port, PsxNetPad* out, int guard);
    int (*source_sample)(void* user, unsigned port, PSXModControllerState* state, int* released);
    void (*source_release)(void* user, unsigned port, PsxNetPad* out);
    void (*source_resolve)(void* user, unsigned port, const PSXModControllerState* state, int guard, PsxNetPad* out);
    void (*mouse_reset)(void* user);
    void (*mouse_fold)(void* user, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* user, unsigned port, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
    int (*pad_transform)(void* user, unsigned port, const PSXModPadFrame* frame, const PSXModPadOutput* base,
                         PSXModPadOutput* out);
    int (*host_pad)(void* user, unsigned port, uint16_t* buttons, uint8_t sticks[4]);
};

struct PadExtLiveState {
    uint32_t leading;  // always 0
    uint32_t headless, netplay_active, netplay_resimulating, selfcheck_locked, selfcheck_resim, render_pass,
        savestate_menu_open, rewind_open, input_guard;
};

// 1 when `pad` holds this port's frame, 0 when the port has none this frame.
int pad_ext_resolve(const PadExtOps* ops, unsigned port, PsxNetPad* pad);
bool pad_ext_live(const PadExtLiveState* s);

extern "C" {
int psx_mod_set_controller_source(unsigned player, PSXModControllerSourceFn source);
int psx_mod_set_pad_transform(unsigned player, const PSXModPadTransform* rec);
}
void mod_controller_source_reset(void);
void mod_controller_source_begin_frame(void);
bool mod_controller_source_present(unsigned player);
int mod_controller_source_sample(unsigned player, PSXModControllerState* state, int* released);
void mod_pad_transform_reset(void);
int mod_pad_transform_initial_type(unsigned player);
int mod_pad_transform_run(unsigned player, const PSXModPadFrame* frame, const PSXModPadOutput* base,
                          PSXModPadOutput* out);
