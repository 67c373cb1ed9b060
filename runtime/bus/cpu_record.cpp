// Creation of the guest CPU record and the globals of the recompiled-function contract.
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"

extern "C" {

uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
PsxExactSwitches g_psx_exact_switches = {};
int32_t g_psx_cps_mode = 0;

void psx_cpu_state_init(CPUState* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->ld_pending_reg = PSX_LD_NONE;
    ctx->ld_last_reg = PSX_LD_NONE;  // no load committed yet, as after every reset
    ctx->read_word = psx_read_word;
    ctx->write_word = psx_write_word;
    ctx->read_half = psx_read_half;
    ctx->write_half = psx_write_half;
    ctx->read_byte = psx_read_byte;
    ctx->write_byte = psx_write_byte;
    ctx->pc = PSX_RESET_PC;
    ctx->cop0[PSX_COP0_SR] = PSX_SR_BEV;
    // The GTE's words are kept in read-back form by every transfer and command, which count on
    // it: LZCR reads 32 for an LZCS of 0.
    ctx->gte_data[31] = 32;
}

}  // extern "C"
