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
#include <vector>

#include "tools/recomp/recomp_tables.h"

namespace recomp {

bool load_bios(const std::string& rom, const std::string& symbols, const std::string& descriptor, Image& out,
               BiosDescriptor& d, std::string& error);
void bios_flavour(const Image& image, const BiosDescriptor& d, Flavour& fl);
// A stub for an entry that is not translated: psx_unknown_dispatch (ctx, resume key, key).
std::string emit_trap_stub_at(const Program& p, uint32_t entry, const Flavour& fl);
std::string emit_cont_stubs(const Program& p, const Flavour& fl);

// One row of a BIOS dispatch table: its key, the host function and the function's body.
struct BiosRow {
    uint32_t key;
    std::string fn;
    uint32_t body_start, body_end;
};
// The rows sorted by key, and the stubs (continuations and traps inside functions) that need a
// declaration of their own; false with the error for two rows under one key.
bool bios_rows(const Program& p, const Flavour& fl, std::vector<BiosRow>& rows, std::vector<std::string>& stubs,
               std::string& error);
// The rows as initialisers {key, 0, fn} appended to table, and the kernel window's rows as
// {entry, body start, body end} appended to bodies (counted in body_count).
void bios_row_text(const std::vector<BiosRow>& rows, const BiosDescriptor& d, std::string& table, std::string& bodies,
                   uint32_t& body_count);
// The image record's initialiser, its fields in the runtime's order.
std::string bios_image_fields(const BiosDescriptor& d, uint32_t bundled);

}  // namespace recomp
