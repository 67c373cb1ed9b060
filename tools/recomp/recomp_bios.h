// The BIOS flavour: a ROM image with its symbol list ("ADDRESS [TYPE] NAME" lines; with a type,
// only code symbols T, t, W and w count) and image descriptor, split into the code
// that runs from ROM, the kernel copied into RAM and the shell copied into RAM.
//
// Descriptor: one "key = value" per line, "#" starts a comment. Numbers in C notation.
//   name = OPENBIOS              image id
//   prefix = OpenBIOS_           prefix of every exported name
//   kernel = LO HI ROM_OFFSET    kernel window in RAM [LO, HI) and the ROM offset of its image
//   shell = BASE SIZE ROM_OFFSET shell RAM base (physical), size, ROM offset of its image
//   shell_entry = ADDR           physical shell entry (0 = none)
//   deliver_event_ret = ADDR     return point inside the kernel's event delivery (0 = none)
//   patch = START END            kernel words games patch (repeatable)
//   restore = ADDR               a routine that reloads a saved context and returns (repeatable)
//   trap = ADDR                  an entry that is not translated (repeatable)
//   entry = ADDR                 a further function entry (repeatable)
//   builtin = 0|1                the image is built into the program (emits the built-in list)
// Addresses may be given in any segment; they are matched by their physical address.
#pragma once

#include <string>

#include "tools/recomp/recomp_tables.h"

namespace recomp {

bool load_bios(const std::string& rom, const std::string& symbols, const std::string& descriptor, Image& out,
               BiosDescriptor& d, std::string& error);
void bios_flavour(const Image& image, const BiosDescriptor& d, Flavour& fl);
// A stub for an entry that is not translated: psx_unknown_dispatch (ctx, resume key, key).
std::string emit_trap_stub_at(const Program& p, uint32_t entry, const Flavour& fl);
std::string emit_cont_stubs(const Program& p, const Flavour& fl);

}  // namespace recomp
