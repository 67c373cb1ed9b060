// A module's own symbol table, read for the names of native stack frames. Whatever the bytes,
// the reader answers 0 or 1; every function it keeps is sorted, has a name inside the names it
// copied, and is found again at its own start.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/elf_symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PsxElfSymbols s;
    const int ok = psx_elf_symbols_parse(data, size, &s);
    if (ok != 0 && ok != 1) std::abort();
    if (!ok) {
        if (s.funcs || s.names || s.count) std::abort();
        return 0;
    }
    if (s.names_size == 0 || s.names[s.names_size - 1] != '\0') std::abort();
    for (size_t i = 0; i < s.count; ++i) {
        const PsxElfFunction& f = s.funcs[i];
        if (f.name >= s.names_size || (i && s.funcs[i - 1].addr > f.addr)) std::abort();
        uint64_t off = 1;
        const char* name = psx_elf_symbols_find(&s, f.addr, &off);
        if (!name || off != 0 || std::strlen(name) >= s.names_size) std::abort();
    }
    psx_elf_symbols_find(&s, UINT64_MAX, nullptr);
    psx_elf_symbols_free(&s);
    return 0;
}
