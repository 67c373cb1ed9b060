// The bus's hook table with the entries of no watcher.
#include "runtime/bus/bus_hooks.h"

namespace {

uint32_t no_ls_load(uint32_t, uint32_t, uint32_t value) { return value; }
void no_ls_store(uint32_t, uint32_t, uint32_t) {}
void no_note(void) {}
void no_ds_access(uint32_t, uint32_t) {}

}  // namespace

extern "C" {

BusHooks g_bus_hooks = {no_ls_load, no_ls_store, no_note, no_ds_access, no_ds_access, no_note, nullptr};
int32_t g_ls_suppress_record = 0;

}  // extern "C"
