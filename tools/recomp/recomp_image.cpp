/*
 * Turns a PS-X EXE or a 32-bit little-endian MIPS ELF file into one code region plus an entry
 * address and physical page bounds. Both loaders read the whole file into memory, check the
 * header, copy the code bytes into a Region and append it to the caller's Image. Only the ELF path
 * fills in symbols. On failure they return false with a message and add no region.
 */
#include "tools/recomp/recomp_image.h"

#include <cstdio>
#include <cstring>

namespace recomp {

namespace {

// Assembles the word byte by byte, so host endianness and alignment don't matter. The caller must
// ensure that at + 3 lies inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Here hi is exclusive, hence hi - 1: for 0x80010000 to 0x80012000 the pages are 0x10000 to
// 0x12000, while an end of 0x80012001 gives 0x13000. The mask drops the segment bits.
void set_pages(Image& img, uint32_t lo, uint32_t hi) {
    img.text_page_lo = lo & 0x1FFFF000u;
    img.text_page_hi = ((hi - 1) & 0x1FFFF000u) + 0x1000u;
}

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only after the open succeeds, so a file that can't be opened leaves the caller's
    // buffer as it was.
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

bool load_psx_exe(const std::string& path, Image& out, std::string& error) {
    std::vector<uint8_t> b;
    if (!read_file(path, b)) {
        error = "cannot read " + path;
        return false;
    }
    if (b.size() < 0x800 || std::memcmp(b.data(), "PS-X EXE", 8) != 0) {
        error = path + ": not a PS-X EXE";
        return false;
    }
    const uint32_t pc0 = le32(b, 0x10), t_addr = le32(b, 0x18), t_size = le32(b, 0x1C);
    // The text must lie wholly in the file after the 0x800-byte header and start on a word
    // boundary; bytes beyond t_size are ignored.
    if (t_size == 0 || 0x800 + size_t{t_size} > b.size() || (t_addr & 3) != 0) {
        error = path + ": bad text size or address";
        return false;
    }
    Region r;
    r.name = "game";
    r.run_base = r.key_base = r.resume_base = t_addr;
    r.bytes.assign(b.begin() + 0x800, b.begin() + 0x800 + t_size);
    out.regions.push_back(std::move(r));
    out.entry = pc0;
    set_pages(out, t_addr, t_addr + t_size);
    return true;
}

bool load_elf(const std::string& path, Image& out, std::string& error) {
    std::vector<uint8_t> b;
    if (!read_file(path, b)) {
        error = "cannot read " + path;
        return false;
    }
    if (b.size() < 52 ||
        std::memcmp(b.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        b[4] != 1 || b[5] != 1 || le16(b, 18) != 8) {
        error = path + ": not a 32-bit little-endian MIPS ELF file";
        return false;
    }
    const uint32_t entry = le32(b, 24), phoff = le32(b, 28), shoff = le32(b, 32);
    const uint16_t phentsize = le16(b, 42), phnum = le16(b, 44);
    const uint16_t shentsize = le16(b, 46), shnum = le16(b, 48);
    // All loadable bytes as one image, from the lowest to the highest file-backed address, as the
    // packer lays them into the EXE.
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + size_t{i} * phentsize;
        // Only PT_LOAD segments with file bytes count, so a segment that is purely
        // zero-initialised doesn't widen the range.
        if (ph + 32 > b.size() || le32(b, ph) != 1 || le32(b, ph + 16) == 0) continue;
        const uint32_t vaddr = le32(b, ph + 8), filesz = le32(b, ph + 16);
        lo = std::min(lo, vaddr);
        hi = std::max(hi, vaddr + filesz);
    }
    if (lo >= hi) {
        error = path + ": no loadable bytes";
        return false;
    }
    Region r;
    r.name = "game";
    r.run_base = r.key_base = r.resume_base = lo;
    // Zero fill covers gaps between segments: 0x100 bytes at 0x80010000 and 0x80 at 0x80010200
    // give 0x280 bytes, with zeros from offset 0x100 to 0x1FF.
    r.bytes.assign(hi - lo, 0);
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + size_t{i} * phentsize;
        // Keep this test identical to the first pass, which sized the buffer from the segments it
        // accepted.
        if (ph + 32 > b.size() || le32(b, ph) != 1 || le32(b, ph + 16) == 0) continue;
        const uint32_t off = le32(b, ph + 4), vaddr = le32(b, ph + 8), filesz = le32(b, ph + 16);
        if (size_t{off} + filesz > b.size()) {
            error = path + ": segment outside the file";
            return false;
        }
        std::memcpy(r.bytes.data() + (vaddr - lo), b.data() + off, filesz);
    }
    // Function symbols.
    for (uint16_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t{i} * shentsize;
        if (sh + 40 > b.size() || le32(b, sh + 4) != 2) continue;  // SHT_SYMTAB
        const uint32_t off = le32(b, sh + 16), size = le32(b, sh + 20), link = le32(b, sh + 24);
        // The symbol table's link field is the section index of its string table.
        const size_t str_sh = shoff + size_t{link} * shentsize;
        if (str_sh + 40 > b.size()) continue;
        const uint32_t str_off = le32(b, str_sh + 16);
        for (uint32_t j = 0; j + 16 <= size; j += 16) {
            const uint32_t name = le32(b, off + j), value = le32(b, off + j + 4);
            const uint8_t info = b[off + j + 12];
            if ((info & 0xF) != 2 || value < lo || value >= hi || (value & 3) != 0) continue;  // STT_FUNC
            const char* s = reinterpret_cast<const char*>(b.data() + str_off + name);
            // Keyed by address, so a later symbol at the same address replaces the earlier name.
            out.symbols[value] = s;
        }
    }
    out.regions.push_back(std::move(r));
    out.entry = entry;
    set_pages(out, lo, hi);
    return true;
}

}  // namespace recomp
