// The render-pass transaction: guest render code run again on the emulation thread under a
// checkpoint of the guest, with guest time frozen under a cycle watchdog, and rolled back so the
// guest goes on as if the pass had never run. Everything here runs on the emulation thread.
#pragma once

#include <cstdint>

#include "render/effects/render_pass.h"
#include "runtime/bus/cpu_state.h"

extern "C" {

struct RenderPassRequest {
    uint32_t struct_size;  // at least 16
    uint32_t alpha_q16;    // blend phase 1..65535 of a pass; a stereo request's period
    uint16_t x, y, w, h;   // 1x video-memory pixels
};
static_assert(sizeof(RenderPassRequest) == 16, "the request is handed over as 16 bytes");

// Non-zero keeps the picture.
typedef int (*RenderPassCallback)(CPUState* cpu, void* user, uint32_t arg);

enum : int { RENDER_PASS_KIND_PASS = -1, RENDER_PASS_KIND_LOCAL = -2 };  // 0 and 1: a stereo eye
enum : int { RENDER_PASS_STATUS_PASS = 0, RENDER_PASS_STATUS_STEREO = 1, RENDER_PASS_STATUS_LOCAL = 2 };
enum : uint32_t {
    RENDER_PASS_READY = 0,
    RENDER_PASS_UNAVAILABLE = 1,
    RENDER_PASS_REFUSED = 2,
    RENDER_PASS_DISABLED = 3,
    RENDER_PASS_BLOCKED = 4,
    RENDER_PASS_SHED = 5,
    RENDER_PASS_BUSY = 6,
};

// 1 when the picture was kept.
uint32_t render_transaction(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* user,
                            int kind);
uint32_t transaction_status(int status_kind);
// Called once by the start-up: a fresh session's statistics and renderer stereo state.
void render_pass_reset_session(void);
// A fresh session whose switches are read again on next use.
void render_pass_reset_for_tests(void);
// Fills the bus's links with the access rules of a pass.
void render_pass_install_links(void);
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);

// The planner's share of the module's state.
void render_pass_note_plan(uint32_t wanted, uint32_t count, uint32_t period);
int render_pass_netplay_enabled(void);
void render_pass_set_netplay_allowed(int allowed);
uint64_t render_pass_plan_serial(void);
void render_pass_bump_plan_serial(void);
void render_pass_clear_open_generation(void);
// Counts a guest span run for a mod.
void render_pass_note_span(int ok);
int render_pass_local_scope(void);
void render_pass_note_local_attempt(void);
// An attempt refused for its arguments before it reached the transaction.
void render_pass_refuse_arguments(const RenderPassRequest* request, int status_kind);

// The stereo record, written per eye by the transaction.
RenderStereoStats* render_pass_stereo_record(void);
void render_pass_stereo_session_reset(void);

}  // extern "C"
