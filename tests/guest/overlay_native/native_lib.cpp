// The compiled overlay library of the program's three RAM functions, written by hand in the
// shape generated code has: the interface exports, one function per manifest entry, cycles
// counted and flushed through the service table, stores through the CPU record.
#include <cstdint>

#include "runtime/exec/cpu_state.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void* const* s_table = nullptr;
uint32_t s_pending = 0;
}  // namespace

EXPORT uint32_t overlay_abi(void) { return 0x0002001Eu; }
EXPORT void overlay_init(void* const* table) { s_table = table; }
EXPORT void overlay_flush_cycles(void) {
  if (s_pending && s_table) reinterpret_cast<void (*)(uint32_t)>(s_table[3])(s_pending);
  s_pending = 0;
}

EXPORT void func_80100000(CPUState* c) {
  c->gpr[2] = c->gpr[4] + 1u;
  s_pending += 3;
  c->pc = 0;
}

EXPORT void func_80102340(CPUState* c) {
  c->gpr[2] = c->gpr[4] << 1;
  s_pending += 3;
  c->pc = 0;
}

EXPORT void func_80100100(CPUState* c) {
  *static_cast<uint32_t*>(s_table[46]) = 0x80100100u;  // the store's pc, as compiled code notes it
  s_pending += 1;
  c->write_word(c->gpr[5], c->gpr[4]);
  s_pending += 2;
  c->pc = 0;
}
