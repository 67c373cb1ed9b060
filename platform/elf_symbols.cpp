#include "platform/elf_symbols.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kShtSymtab = 2;
constexpr uint8_t kSttFunc = 2;
constexpr size_t kEhdrBytes = 64, kShdrBytes = 64, kSymBytes = 24;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return static_cast<uint32_t>(u16(p)) | static_cast<uint32_t>(u16(p + 2)) << 16; }
uint64_t u64(const uint8_t* p) { return static_cast<uint64_t>(u32(p)) | static_cast<uint64_t>(u32(p + 4)) << 32; }

// [off, off + len) inside a file of `size` bytes, without overflow.
bool inside(uint64_t off, uint64_t len, size_t size) { return off <= size && len <= size - off; }

struct Section {
    uint32_t type, link;
    uint64_t offset, size, entsize;
};

bool section_at(const uint8_t* data, size_t size, uint64_t shoff, uint32_t index, Section* out) {
    const uint64_t at = shoff + static_cast<uint64_t>(index) * kShdrBytes;
    if (!inside(at, kShdrBytes, size)) return false;
    const uint8_t* h = data + at;
    out->type = u32(h + 4);
    out->offset = u64(h + 24);
    out->size = u64(h + 32);
    out->link = u32(h + 40);
    out->entsize = u64(h + 56);
    return inside(out->offset, out->size, size);
}

}  // namespace

int psx_elf_symbols_parse(const uint8_t* data, size_t size, PsxElfSymbols* out) {
    if (!out) return 0;
    *out = PsxElfSymbols{};
    if (!data || size < kEhdrBytes || std::memcmp(data, "\x7F" "ELF", 4) != 0) return 0;
    if (data[4] != 2 || data[5] != 1) return 0;  // 64-bit, little-endian
    const uint64_t shoff = u64(data + 40);
    const uint16_t shentsize = u16(data + 58), shnum = u16(data + 60);
    if (shentsize != kShdrBytes || shnum == 0) return 0;
    Section sym{}, str{};
    uint32_t i = 0;
    for (; i < shnum; ++i)
        if (section_at(data, size, shoff, i, &sym) && sym.type == kShtSymtab) break;
    if (i == shnum || sym.entsize != kSymBytes || sym.link >= shnum || !section_at(data, size, shoff, sym.link, &str))
        return 0;
    if (str.size == 0 || str.size > UINT32_MAX) return 0;
    const size_t n = static_cast<size_t>(sym.size / kSymBytes);
    size_t count = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* e = data + sym.offset + k * kSymBytes;
        if ((e[4] & 0xF) == kSttFunc && u64(e + 8) != 0 && u32(e) < str.size) ++count;
    }
    if (count == 0) return 0;
    PsxElfFunction* funcs = static_cast<PsxElfFunction*>(std::malloc(count * sizeof(PsxElfFunction)));
    // One zero byte more, so the last name ends even when the table does not end in one.
    char* names = static_cast<char*>(std::malloc(static_cast<size_t>(str.size) + 1));
    if (!funcs || !names) {
        std::free(funcs);
        std::free(names);
        return 0;
    }
    std::memcpy(names, data + str.offset, static_cast<size_t>(str.size));
    names[str.size] = '\0';
    size_t w = 0;
    for (size_t k = 0; k < n && w < count; ++k) {
        const uint8_t* e = data + sym.offset + k * kSymBytes;
        if ((e[4] & 0xF) != kSttFunc || u64(e + 8) == 0 || u32(e) >= str.size) continue;
        funcs[w++] = PsxElfFunction{u64(e + 8), u64(e + 16), u32(e)};
    }
    std::sort(funcs, funcs + w, [](const PsxElfFunction& a, const PsxElfFunction& b) {
        return a.addr != b.addr ? a.addr < b.addr : a.size > b.size;
    });
    *out = PsxElfSymbols{funcs, w, names, static_cast<size_t>(str.size) + 1};
    return 1;
}

int psx_elf_symbols_load(const char* path, PsxElfSymbols* out) {
    if (!out) return 0;
    *out = PsxElfSymbols{};
    if (!path) return 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    int ok = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            ok = psx_elf_symbols_parse(static_cast<const uint8_t*>(map), size, out);
            ::munmap(map, size);
        }
    }
    ::close(fd);
    return ok;
}

void psx_elf_symbols_free(PsxElfSymbols* s) {
    if (!s) return;
    std::free(s->funcs);
    std::free(s->names);
    *s = PsxElfSymbols{};
}

const char* psx_elf_symbols_find(const PsxElfSymbols* s, uint64_t addr, uint64_t* displacement) {
    if (!s || !s->funcs || s->count == 0) return nullptr;
    // The last function that starts at or below addr.
    const PsxElfFunction* begin = s->funcs;
    const PsxElfFunction* it =
        std::upper_bound(begin, begin + s->count, addr, [](uint64_t a, const PsxElfFunction& f) { return a < f.addr; });
    if (it == s->funcs) return nullptr;
    // Aliases share a start; the sort put the largest first, so step back to it. One without a
    // size reaches to the next start, which lies above addr.
    const PsxElfFunction* first = it - 1;
    while (first > s->funcs && (first - 1)->addr == first->addr) --first;
    const uint64_t off = addr - first->addr;
    if (first->size != 0 && off >= first->size) return nullptr;
    if (first->name >= s->names_size) return nullptr;
    if (displacement) *displacement = off;
    return s->names + first->name;
}
