// The function names of a program or library from its own symbol table (".symtab"), which also
// holds the static and hidden functions the dynamic loader never sees. Read from the file's bytes
// (a 64-bit little-endian ELF file); a stripped file has no such table.
#pragma once

#include <cstddef>
#include <cstdint>

struct PsxElfFunction {
    uint64_t addr, size;  // as the file gives them: before the loader moves a position-independent file
    uint32_t name;        // offset of the name in PsxElfSymbols::names
};

// The functions sorted by address, with their names. Owns its two blocks.
struct PsxElfSymbols {
    PsxElfFunction* funcs;
    size_t count;
    char* names;
    size_t names_size;
};

// Reads the function symbols (type function, a nonzero address) of the ELF file in `data`.
// 1 with *out filled, 0 when the bytes are not such a file, have no symbol table or no memory
// could be had (*out then empty). Every offset and size is checked against `size`.
int psx_elf_symbols_parse(const uint8_t* data, size_t size, PsxElfSymbols* out);
// Loads the file at `path` (mapped, read and let go); as psx_elf_symbols_parse.
int psx_elf_symbols_load(const char* path, PsxElfSymbols* out);
void psx_elf_symbols_free(PsxElfSymbols* s);
// The function that holds `addr` (a file address): its name and the offset from its start. A
// function without a size (hand-written assembly) holds the addresses up to the next one. Null
// when none does.
const char* psx_elf_symbols_find(const PsxElfSymbols* s, uint64_t addr, uint64_t* displacement);
