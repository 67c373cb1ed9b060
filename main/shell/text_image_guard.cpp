/*
 * Gets the game executable's bytes from a local file or, failing that, from the disc, and compares
 * its text with the image the linked game code carries. A match registers that image with the
 * dirty-RAM tracking; any other outcome removes the code tables, so the two results exclude each
 * other. The guest-RAM reader at the end works on its own and shares no state with the rest.
 */
#include "main/shell/text_image_guard.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/iso_reader.h"
#include "runtime/exec/dispatch_tables.h"

namespace {

constexpr size_t kExeHeader = 2048;

std::string file_name_of(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The address is little-endian at offset 0x18, so 0x1C bytes are the least that hold it: bytes 00
// 00 01 80 give 0x80010000. A shorter buffer gives 0.
uint32_t header_load_address(const std::vector<uint8_t>& exe) {
    if (exe.size() < 0x1C) return 0;
    return static_cast<uint32_t>(exe[0x18]) | static_cast<uint32_t>(exe[0x19]) << 8 |
           static_cast<uint32_t>(exe[0x1A]) << 16 | static_cast<uint32_t>(exe[0x1B]) << 24;
}

// Registers the linked image when the executable's text is exactly it. 1 armed, 0 not.
int register_if_linked(const std::vector<uint8_t>& exe, uint32_t load_address, const char* source) {
    if (exe.size() <= kExeHeader) return 0;
    if (load_address == 0) load_address = header_load_address(exe);
    // Base address, length and content must all agree. The executable's text may be longer than
    // the linked image, since file padding can follow it; only the image's own length is compared.
    const PsxGameCodeTables* t = psx_game_code_tables();
    const size_t text = exe.size() - kExeHeader;
    if (!t || !t->text_image || !t->text_image_size || t->text_image_base != load_address ||
        text < t->text_image_size ||
        !std::equal(t->text_image, t->text_image + t->text_image_size, exe.begin() + kExeHeader))
        return 0;
    // Turns the segment address into a RAM offset: 0x80010000 becomes 0x00010000.
    const uint32_t off = load_address & 0x1FFFFFFFu & g_psx_ram_mask;
    dirty_ram_register_text_image(off, t->text_image, t->text_image_size);
    std::printf("morvex: text image guard armed (0x%08X..0x%08X, %s)\n", load_address,
                load_address + t->text_image_size, source);
    return 1;
}

// A file of 2,048 bytes or fewer has no text and counts as unreadable, which lets the caller go on
// to the disc.
bool read_local(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out->size() > kExeHeader;
}

bool disc_has(PS1::ISOReader& iso, const std::string& name) {
    PS1::ISOFileEntry e;
    return !name.empty() && iso.FindFile(name, &e);
}

}  // namespace

std::string boot_name_from_system_cnf(const std::string& text) {
    // The search runs on a lowered copy of equal length, so its offsets also fit the original
    // text, from which the name is cut with its case kept. "cdrom:\GAME\MAIN.EXE;1" gives
    // "MAIN.EXE".
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return std::string();
    at += 6;
    while (at < text.size() && (text[at] == '\\' || text[at] == '/')) ++at;
    std::string name;
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        if (name.size() > 64) break;
        name.push_back(c);
    }
    return file_name_of(name);
}

int arm_text_image_guard(const std::string& exe_path, uint32_t load_address, const std::string& disc_path) {
    std::vector<uint8_t> exe;
    bool found = false;
    const char* source = "local EXE";
    // Declared out here because source may point into it until the registration has printed.
    std::string label;
    // A readable local file settles the choice: the disc is not consulted even when that file's
    // text turns out to differ.
    if (!exe_path.empty() && read_local(exe_path, &exe)) {
        found = true;
    } else if (!disc_path.empty()) {
        PS1::ISOReader iso;
        if (iso.Open(disc_path) && iso.ParseVolumeDescriptor()) {
            std::string name = file_name_of(exe_path);
            if (!disc_has(iso, name)) {
                std::vector<uint8_t> cnf(2047);
                const uint64_t n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
                const std::string boot =
                    boot_name_from_system_cnf(std::string(reinterpret_cast<const char*>(cnf.data()), n));
                // SYSTEM.CNF decides only when the disc lacks a file with the local executable's
                // name, or no such name was given.
                if (disc_has(iso, boot)) name = boot;
            }
            const uint32_t size = disc_has(iso, name) ? iso.GetFileSize(name) : 0;
            if (size > kExeHeader) {
                exe.resize(size);
                // Cuts the buffer to what was really read, so zero filling never takes part in the
                // comparison.
                exe.resize(iso.ReadFile(name, exe.data(), size));
                if (exe.size() > kExeHeader) {
                    found = true;
                    label = "disc " + name;
                    source = label.c_str();
                }
            }
        }
    }
    if (found && register_if_linked(exe, load_address, source)) return 1;
    if (psx_game_code_tables()) psx_game_code_set_tables(nullptr);
    std::printf(
        "morvex: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text dispatch will be "
        "conservative\n");
    return 0;
}

uint32_t gcs_gate_read_ram(uint32_t address, uint32_t width) {
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t size = memory_get_ram_bytes();
    if (!ram || size == 0 || width == 0) return 0;
    // The mask works because the RAM size is a power of two. With 2 MiB, a 4-byte read at
    // 0x801FFFFF takes offsets 0x1FFFFF, 0, 1 and 2.
    const uint32_t mask = size - 1;
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(ram[(address + i) & mask]) << ((8 * i) % 32);
    return v;
}
