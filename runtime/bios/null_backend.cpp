#include "runtime/bios/null_backend.h"

#include "runtime/exec/dispatcher.h"

namespace {

const PsxBiosCodeMap kEmptyMap{};
const PsxBiosCodeMap* s_map = &kEmptyMap;

void null_dispatch(CPUState* ctx, uint32_t target) { psx_dispatch_impl(s_map, ctx, target, 0); }
void null_dispatch_call(CPUState* ctx, uint32_t target, uint32_t stop_at) {
    psx_dispatch_impl(s_map, ctx, target, stop_at);
}

}  // namespace

extern "C" {

const struct psx_bios_image psx_bios_null_image = {0, 0, 0, 0, 0, 0, 0, 0, "", "NULL", 0};

const psx_bios_backend psx_bios_null_backend = {
    &psx_bios_null_image, null_dispatch, null_dispatch_call, nullptr, 0, nullptr, 0};

void psx_bios_null_set_code_map(const PsxBiosCodeMap* map) { s_map = map ? map : &kEmptyMap; }

}  // extern "C"
