// The BIOS module flavour: a player's BIOS image as one plain C file that any C compiler (tcc
// too) builds into a shared library. The file carries the recompiled functions, their dispatch
// table, a dispatcher loop of its own and the four exports the runtime looks up; it reaches the
// runtime only through the service table and the host table handed to its init export.
#pragma once

#include <cstdint>
#include <string>

#include "tools/recomp/recomp_bios.h"

namespace recomp {

// The module's interface word: code flavor 2 in the upper half.
constexpr uint32_t kBiosModuleAbiTag = 0x00020002u;

// The head of the file: the CPU record and the services the generated functions call.
std::string emit_module_prelude();
// The tail: the dispatch table, the dispatcher, the image and backend records and the exports,
// which answer codegen_hash.
bool emit_module_tail(const Program& p, const Flavour& fl, const BiosDescriptor& d, uint32_t codegen_hash,
                      std::string& out, std::string& error);

}  // namespace recomp
