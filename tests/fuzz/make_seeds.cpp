// Writes the fuzz targets' seed folders: sections and savestate images from a started machine
// (fresh, and busy with an open upload, a polyline, running counters, a paced MDEC transfer and
// a drive command), settings and key files from their own writers, a PS-X EXE, pad scripts,
// copies of the disc images and TOML fixtures the other tests use, the mod manifests of the
// manifest reader's cases, state.toml files, package archives and raw DEFLATE streams.
//   morvex_fuzz_seeds <seeds folder> <disc images folder> <TOML fixtures folder>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/brindle_port.h"
#include "content/gpu_hd_textures.h"
#include "content/hd_texture_pack.h"
#include "config/keybinds.h"
#include "config/user_settings.h"
#include "main/frontend/input_config.h"
#include "runtime/bios/ps1_exe.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/memory.h"
#include "savestate/boot_state.h"
#include "tests/fuzz/fuzz_content.h"
#include "tests/fuzz/fuzz_sections.h"
#include "tests/fuzz/fuzz_resident.h"
#include "tests/fuzz/fuzz_support.h"
#include "mods/mod_package.h"
#include "tests/unit/mods/manifest_cases.h"
#include "tests/unit/mods/zip_fixture.h"

namespace fs = std::filesystem;

namespace {

fs::path s_out;
CPUState* s_cpu = nullptr;

// Ends the run at the first problem, so callers go on without a check of their own: read_file can
// use f, and write_disc_seeds can dereference pack, because a failed test never returns.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "morvex_fuzz_seeds: %s\n", what.c_str());
    std::exit(1);
}

void put(const std::string& target, const std::string& name, const void* data, size_t size) {
    const fs::path dir = s_out / target;
    fs::create_directories(dir);
    const fs::path path = dir / name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The close is checked as well, since buffered bytes may reach the disk only then and a full
    // disk would show up there. With size 0 nothing is written and the file stays empty.
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        fail("cannot write " + path.string());
}

void put_text(const std::string& target, const std::string& name, const std::string& text) {
    put(target, name, text.data(), text.size());
}

void copy(const fs::path& from, const std::string& target, const std::string& name) {
    fs::create_directories(s_out / target);
    std::error_code ec;
    fs::copy_file(from, s_out / target / name, fs::copy_options::overwrite_existing, ec);
    if (ec) fail("cannot copy " + from.string() + ": " + ec.message());
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read " + path.string());
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// ---- Machine sections --------------------------------------------------------------

void le32(std::vector<uint8_t>& v, uint32_t x) {
    // Lowest byte first, the order fuzz::Cursor::u32 reads: 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A step of the section target: kind, then a 32-bit value.
void step(std::vector<uint8_t>& v, uint8_t kind, uint32_t value) {
    // The target takes the action from the low three bits and a register slot from the upper five,
    // so kind 12 is a write (4) to slot 1.
    v.push_back(kind);
    le32(v, value);
}

// Snapshots every section of the machine as it stands. A seed is the body's length, the body and
// then the steps; the plain seed goes out first and the same buffer is extended for the one with
// steps. Without a tail only the plain seed is written.
void write_sections(const char* tag, const std::vector<uint8_t>& tail) {
    int count = 0;
    const fuzz::Section* list = fuzz::sections(&count);
    for (int i = 0; i < count; ++i) {
        const fuzz::Section& s = list[i];
        std::vector<uint8_t> body(s.bytes());
        if (!body.empty()) s.write(body.data());
        std::vector<uint8_t> seed;
        le32(seed, uint32_t(body.size()));
        seed.insert(seed.end(), body.begin(), body.end());
        put(std::string("section_") + s.name, tag, seed.data(), seed.size());
        if (tail.empty()) continue;
        seed.insert(seed.end(), tail.begin(), tail.end());
        put(std::string("section_") + s.name, std::string(tag) + "_steps", seed.data(), seed.size());
    }
}

void write_savestate(const char* tag) {
    uint8_t* image = nullptr;
    size_t length = 0;
    if (!boot_state_save_buffer(s_cpu, fuzz::kStateChecksum, fuzz::kStateEntry, &image, &length))
        fail("cannot write a savestate image");
    put("savestate", tag, image, length);
    // The save function hands the image over to the caller, who frees it.
    std::free(image);
}

// Opens the transfers and pending work a snapshot can catch halfway.
void make_busy() {
    gpu_write_gp0(0xE3000000u);  // draw area from 0,0
    gpu_write_gp0(0xE4000000u | (511u << 10) | 639u);
    // Eight pixels of 16 bits fill four words. One is sent here, so the transfer waits for three
    // more, and busy_tail supplies them.
    gpu_write_gp0(0xA0000000u);  // CPU -> VRAM, 4 x 2 at 16,8: open after one word
    gpu_write_gp0(0x00080010u);
    gpu_write_gp0(0x00020004u);
    gpu_write_gp0(0x7FFF001Fu);
    psx_write_word(0xBF801100u + 0x04, 0x0058u);  // counter 0 repeating with its interrupt
    psx_write_word(0xBF801100u + 0x08, 0x0100u);
    psx_write_word(0xBF801074u, 0x7FFu);
    // MDEC input from RAM, paced: a decode command and its data.
    psx_write_word(0xBF8010F0u, psx_read_word(0xBF8010F0u) | 8u);
    // The command's low half announces 16 words of data, written by the loop right after it. That
    // makes 17 words from 0x80008000 on.
    psx_write_word(0x80008000u, 0x30000000u | 16u);
    for (uint32_t k = 1; k <= 16; ++k) psx_write_word(0x80008000u + 4 * k, 0xFE00FE00u);
    psx_write_word(0xBF801080u, 0x8000u);
    // One block of 0x11, or 17, words: the command and its 16 data words. If the loop's count
    // changes, this count and the one in the command must change with it.
    psx_write_word(0xBF801084u, 0x00010011u);
    psx_write_word(0xBF801088u, 0x01000201u);
    // The index goes first, because it decides which register the next port address means.
    psx_write_byte(0xBF801800u, 0);  // drive: Getstat
    psx_write_byte(0xBF801801u, 0x01);
    psx_write_half(0xBF801DAAu, 0xC000u);  // SPU on, unmuted; voice 0 keyed on
    psx_write_half(0xBF801C00u, 0x3FFFu);
    psx_write_half(0xBF801C08u, 0x80FFu);
    // Voice 0 is keyed on after its volume and envelope are set, so it starts with them.
    psx_write_half(0xBF801D88u, 1u);
    fuzz::run_machine(1000);
}

// Steps made to follow make_busy's state. The same list is appended to every section's busy seed,
// yet the target loads just one section into a fresh machine, so the upload words can find an open
// upload only in the gpu seed; elsewhere the GPU takes them as commands.
std::vector<uint8_t> busy_tail() {
    std::vector<uint8_t> t;
    step(t, 0, 0x7FFF7FFFu);  // the upload's remaining words
    step(t, 0, 0x7FFF7FFFu);
    step(t, 0, 0x7FFF7FFFu);
    step(t, 0, 0x48FF00FFu);  // an open polyline
    step(t, 0, 0x00100010u);
    step(t, 0, 0x00200040u);
    // The clock runs between two vertices, so the line is still open while the devices are
    // serviced. The third vertex and the end code 0x55555555 follow.
    step(t, 2, 300);
    step(t, 0, 0x00300010u);
    step(t, 0, 0x55555555u);
    step(t, 0, 0x380000FFu);  // a shaded quad
    // The seven words after the command: a corner, then three pairs of colour and corner. Corners
    // hold y above x, so 0x00400000 is x 0, y 64.
    for (uint32_t v : {0x00000000u, 0x0000FF00u, 0x00000040u, 0x00FF0000u, 0x00400000u, 0x000000FFu, 0x00400040u})
        step(t, 0, v);
    step(t, 1, 0x08000001u);       // display mode
    step(t, 4 | (1 << 3), 0x01u);  // a register write, then a read
    step(t, 6, 0);
    step(t, 2, 0xFFF);
    step(t, 3, 0);
    return t;
}

// ---- Files from writers and literals -----------------------------------------------------

void write_exe() {
    const uint32_t words[] = {0x3C088001u, 0x25080040u, 0x01000008u, 0x00000000u,  // lui; addiu; jr; nop
                              0x24020001u, 0x03E00008u, 0x00000000u, 0x00000000u};
    for (int guard = 0; guard < 2; ++guard) {
        // Zeroing the header first leaves no stray stack bytes in the file, and the seed comes out
        // the same on each run.
        Morvex::PS1ExeHeader h{};
        std::memcpy(h.magic, "PS-X EXE", 8);
        h.pc0 = 0x80010000u;
        h.t_addr = 0x80010000u;
        h.t_size = sizeof words;
        // The code is 8 words, or 32 bytes, so this area starts at 0x80010020, right behind it.
        h.b_addr = 0x80010000u + sizeof words;
        h.b_size = 0x100;
        h.s_addr = 0x801FFF00u;
        std::snprintf(h.marker, sizeof h.marker, "Sony Computer Entertainment Inc. for Europe area");
        if (guard) {
            std::memcpy(h.guard_magic, "MRVXGRD1", 8);
            h.guard_count = 16;
        }
        std::vector<uint8_t> image(sizeof h + sizeof words);
        std::memcpy(image.data(), &h, sizeof h);
        std::memcpy(image.data() + sizeof h, words, sizeof words);
        put("exe", guard ? "guarded.exe" : "plain.exe", image.data(), image.size());
    }
}

// A small ELF file with a symbol table by the format's layout: the header, the names, a null
// symbol and three functions (one without a size), and the null, .symtab and .strtab sections.
void write_elf_symbols() {
    // The offsets in name_at count from the leading NUL, which is the empty name: first starts at
    // 1, second at 7 and the last name at 14. Changing a name means recounting them.
    const char names[] = "\0first\0second\0_Z4asmv";
    const uint32_t name_at[] = {1, 7, 14};
    const uint64_t value[] = {0x1000, 0x2000, 0x3000}, size[] = {0x100, 0x40, 0};
    // The names take 22 of the 32 bytes before the symbols. Four symbols of 24 bytes then end at
    // 192, where three 64-byte section headers bring the file to 384 bytes.
    const size_t str_off = 64, sym_off = 96, sym_size = 24 * 4, sh_off = sym_off + sym_size;
    std::vector<uint8_t> b(sh_off + 3 * 64, 0);
    // Stores the low bytes of v, lowest first, to match the little-endian mark in b[5]. Callers
    // keep off + bytes within b.
    auto at = [&b](size_t off, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(b.data(), "\x7F" "ELF", 4);
    b[4] = 2;
    b[5] = 1;
    b[6] = 1;
    at(16, 3, 2);
    at(40, sh_off, 8);
    at(52, 64, 2);
    at(58, 64, 2);
    at(60, 3, 2);
    std::memcpy(b.data() + str_off, names, sizeof names);
    for (size_t i = 0; i < 3; ++i) {
        // Entry 0 is the null symbol the format asks for and stays zero, so the first function
        // goes to 96 + 24 = 120.
        const size_t e = sym_off + 24 * (i + 1);
        at(e, name_at[i], 4);
        b[e + 4] = 0x12;  // a global function
        at(e + 6, 1, 2);
        at(e + 8, value[i], 8);
        at(e + 16, size[i], 8);
    }
    at(sh_off + 64 + 4, 2, 4);
    at(sh_off + 64 + 24, sym_off, 8);
    at(sh_off + 64 + 32, sym_size, 8);
    // Links the symbol table to section 2, whose strings hold its names; the order of the section
    // headers fixes this number.
    at(sh_off + 64 + 40, 2, 4);
    at(sh_off + 64 + 56, 24, 8);
    at(sh_off + 128 + 4, 3, 4);
    at(sh_off + 128 + 24, str_off, 8);
    at(sh_off + 128 + 32, sizeof names, 8);
    put("elf_symbols", "three_functions.elf", b.data(), b.size());
}

void write_text_seeds(const fs::path& toml_fixtures) {
    put_text("post_chain", "fxaa.pfx",
             "pfx 1\npass fxaa\n  shader builtin:fxaa\n  input u_tex source\n  uniform u_quality 1\n");
    put_text("post_chain", "every_directive.pfx",
             "pfx 1  # two passes over the picture\r\n"
             "pass glow\n  shader builtin:bloom_bright\n  input u_tex source_down\n  input u_mask mask\n"
             "  scale 0.25\n  format rgba16f\n  filter nearest\n  generated reuse\n  uniform u_thr 0.55\n"
             "pass out\n  shader s.glsl\n  input u_tex source\n  input u_glow previous\n  input u_first glow\n"
             "  blend screen\n  uniform u_mix 0.5 1 -2 3e-1\n");
    put_text("trace_ranges", "two.txt", "0x100,0x200; 0x300,0x400");
    // Mixes hexadecimal, plain and zero-led numbers with stray blanks. The last range ends at
    // 0x20000000, one past the highest end the trace range target accepts from the parser.
    put_text("trace_ranges", "mixed.txt", "  16 ,\t0x20;010,011 ;0x1FFFFF00,0x20000000");
    put_text("trace_ranges", "trailing.txt", "0x100,0x200;");
    put_text("pad_script", "walk.txt",
             "# walk right, jump, then the analog stick\n0 -\n10 right\n20 right+cross\n"
             "30 start\n40 - 128 128\n50 l1+r2+triangle 0 255\n");

    for (const auto& e : fs::directory_iterator(toml_fixtures))
        if (e.path().extension() == ".toml") copy(e.path(), "game_toml", e.path().filename().string());

    // A staging folder for files whose writers want a path. It sits inside the seeds folder, so it
    // must be gone before the function ends or it would pass for a target.
    const fs::path work = s_out / "work";
    fs::create_directories(work);
    MorvexV4::UserSettings settings;
    settings.has_renderer = true;
    settings.renderer = 0;
    settings.has_window_width = true;
    settings.window_width = 1920;
    settings.has_supersampling = true;
    settings.supersampling = 2;
    if (!MorvexV4::save_user_settings(work / "settings.toml", settings)) fail("cannot write settings.toml");
    copy(work / "settings.toml", "settings_toml", "written.toml");

    put_text("bios_profile", "profile.toml",
             "[program]\nname = \"SCPH-1001\"\nid = \"1001\"\nrom = \"bios/scph1001.BIN\"\n"
             "[program.image]\nsha256 = \"abc\"\nredistributable = true\n"
             "[recompiler]\nseeds = \"seeds/bios.txt\"\nstrict = false\n"
             "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\n"
             "table_count = 4\n[[recompiler.bios_aliases]]\nram_addr = \"80001000\"\ntarget_key = \"BFC01000\"\n"
             "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
             "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"BFC10000\"\nrom_hi = \"BFC20000\"\n"
             "[[recompiler.install_slots]]\nram_addr = \"A0\"\nlen = \"8\"\nresume = \"none\"\n"
             "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\n");
    put_text("game_options", "options.toml",
             "[[option]]\nname = \"volume\"\naddr = \"8001F000\"\nsize = 1\nmax = 10\n"
             "[[option]]\nname = \"speed\"\naddr = \"0x8001F002\"\nsize = 2\nmin = 5\ninit_store_pc = \"80012340\"\n");
    put_text("xlate", "entries.toml",
             "[[entry]]\nsrc_hex = \"44454d4f3a2063617264\"\nen = \"Hi!\"\n"
             "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"A\\nB\"\nde = \"C\"\nterm = \"ffff\"\n"
             "ram_addr = 0x80060000\n");
    // Both addresses lie in the 4096 bytes from 0x80060000 where the xlate target copies its
    // input. The picture patch covers 2 x 1 pixels of 16 bits, which is 4 bytes, hence eight hex
    // digits on each side.
    put_text("xlate", "patches.toml",
             "[[glyph_label]]\naddr = 0x80060010\nsrc_hex = \"81408140\"\nen = \"Go\"\nwidth = 5\n"
             "[[msg_sep]]\naddr = 0x80060020\n"
             "[[vram_patch]]\nx = 640\ny = 0\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"ff7fff7f\"\n");
    put_text("xlate", "bad.toml", "entry = [1, 2]\n[[glyph_label]]\naddr = 1\n");
    put_text("host_keymap", "hotkeys.ini",
             "[KeyMap]\nTurbo = Tab, Shift+Tab, F5\nRewind = F9\nScanlines = Ctrl + F, F6\nFullscreen = Alt+Return\n"
             "SaveStateMenu = None\n");

    // keybinds.ini: a missing file is written from the default bindings.
    psx_keybinds_init((work.string() + "/").c_str());
    copy(work / "keybinds.ini", "keybinds", "default.ini");

    BrindlePortConfig port;
    port.path = (work / "brindle-port.ini").string();
    port.values = {{"window_width", "1280"},
                   {"window_height", "960"},
                   {"aspect", "4:3"},
                   {"player1_device", "keyboard"},
                   {"filter", "bilinear"}};
    if (!port.save()) fail("cannot write brindle-port.ini");
    copy(work / "brindle-port.ini", "port_settings", "written.ini");

    put_text("input_ini", "default.ini", input_config_default_text());
    fs::remove_all(work);

    for (const manifest_cases::Case& c : manifest_cases::cases())
        put_text("mod_manifest", std::string(c.name) + ".toml", c.toml);

    // Debug request lines of the kinds a client sends, and two the server refuses.
    const char* const requests[] = {
        "{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":16,\"id\":3}\n",
        "{\"cmd\":\"write_ram\",\"addr\":2147549184,\"val\":1FF}\n",
        "{\"cmd\":\"gcp_ring\",\"key\":\"fn\",\"path\":\"runs/gcp.csv\",\"overwrite\":1}\n",
        "{\"cmd\":\"xprobe_watch\",\"targets\":\"0x80010000, 0x80020000;0x80030000\"}\n",
        "{\"cmd\":\"x\",\"note\":\"\\\"ping\\\" \\u00e9\\ud83d\\ude00\",\"n\":{\"a\":[1,2,{\"b\":null}]}}\n",
        "ping\r\n",
        "{\"cmd\":\n",
        "{\"id\":\"0x10\"}",
    };
    int n = 0;
    for (const char* r : requests) put_text("debug_request", "request" + std::to_string(n++) + ".txt", r);
}

// ---- Mod packages --------------------------------------------------------------------

void write_mod_seeds() {
    put_text("mod_state", "empty.toml", "format_version = 2\n");
    put_text("mod_state", "format1.toml",
             "format_version = 1\n[[package]]\nid = \"old\"\nenabled = true\nversion = \"1.0.0\"\n"
             "[package.values]\nspeed = 3\nfast = true\nname = \"x\"\n");
    put_text("mod_state", "bad_version.toml", "format_version = 3\n");
    // A state the writer made, with every kind of record and texts TOML must escape.
    const fs::path work = s_out / "mod_state_work";
    MorvexV4::ModPackageManager m(work);
    m.source_bindings["disc.main"] = "/discs/main \"disc\".cue";
    // A bare dotted key would mean nested tables in TOML, so the writer has to quote this id.
    MorvexV4::ModSelection& s = m.selections["pkg.with.dots"];
    s.version = "1.2.0";
    MorvexV4::ModFeatureSelection& f = s.features["hud"];
    f.enabled = f.enabled_set = true;
    // A newline, a backslash and two control characters, none of which may stand raw in a basic
    // TOML string.
    f.values["ui.scale"] = "line\nbreak \\ \x01 \x7F";
    f.resources["notes"] = "/notes/readme.txt";
    m.selections["other"].features["off"].enabled_set = true;
    if (!m.save_state()) fail("cannot write the state seed");
    copy(work / "state.toml", "mod_state", "written.toml");
    fs::remove_all(work);

    using zip_fixture::make_zip;
    const std::string pack =
        "format_version = 7\nid = \"e2e.pack\"\nversion = \"1.2.0\"\nname = \"Pack\"\n[[target]]\ngame_id = \"*\"\n"
        "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n"
        "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 0\nmax = 4\n"
        "step = 2\ndefault = 2\n"
        "[[resource]]\nfeature = \"hud\"\nid = \"notes\"\nlabel = \"Notes\"\ndefault = \"data/readme.txt\"\n";
    const auto put_zip = [](const char* name, const zip_fixture::Built& z) {
        put("mod_archive", name, z.bytes.data(), z.bytes.size());
    };
    // The name is stored with a backslash while the manifest asks for data/readme.txt, so the two
    // meet only if a reader treats both separators alike. The folder has an entry of its own.
    put_zip("pack.zip", make_zip({{"manifest.toml", pack},
                                  {"data\\readme.txt", std::string(300, 'r') + "\n"},
                                  {"data/", "", 0},
                                  {"art/logo.bin", std::string(100, '\x5A'), 0}}));
    put_zip("legacy.zip", make_zip({{"manifest.toml", "format_version = 1\nid = \"old\"\nversion = \"0.1.0\"\n"
                                                      "name = \"Old\"\n[[target]]\ngame_id = \"*\"\n", 0}}));
    put_zip("no_target.zip", make_zip({{"manifest.toml", "format_version = 1\nid = \"x\"\n"}}));
    // In a ZIP file the comment comes after the end record, so a reader has to search backwards
    // for that record instead of finding it in the last 22 bytes.
    put_zip("comment.zip", make_zip({{"manifest.toml", pack}}, "a comment"));

    // Raw streams after the four bytes of the output limit.
    const std::string text = pack + pack + std::string(2000, 'z') + "tail";
    // One counter over both loops numbers the 16 streams: level 6 and Z_HUFFMAN_ONLY are each
    // third in their list, which gives 2 * 4 + 2, stream10.bin.
    int n = 0;
    for (int level : {0, 1, 6, 9}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
            // The limit is the exact output size, lowest byte first. Two bytes of it are filled
            // in, so the text must stay below 65536 bytes; a size of 3000 would be B8 0B 00 00.
            std::vector<uint8_t> bytes = {uint8_t(text.size()), uint8_t(text.size() >> 8), 0, 0};
            const std::vector<uint8_t> stream = zip_fixture::deflate_raw(text, level, strategy);
            bytes.insert(bytes.end(), stream.begin(), stream.end());
            put("mod_inflate", "stream" + std::to_string(n++) + ".bin", bytes.data(), bytes.size());
        }
    }
}

void write_disc_seeds(const fs::path& discs) {
    for (const char* c : {"mixed.cue", "shared.cue", "mode1.cue", "mode2_2336.cue", "form1.cue"})
        copy(discs / c, "cue_sheet", c);
    for (const char* c :
         {"form1.chd", "iso.chd", "mode1.chd", "mode2_2336.chd", "mixed_cdlz.chd", "mixed_cdzl.chd", "mixed_cdfl.chd"})
        copy(discs / c, "chd", c);
    // The disc image target's first byte picks the file name: odd for a cooked .iso, even for a .bin.
    for (auto [name, prefix] : {std::pair{"game.iso", uint8_t(1)}, std::pair{"data.bin", uint8_t(0)}}) {
        std::vector<uint8_t> bytes = read_file(discs / name);
        bytes.insert(bytes.begin(), prefix);
        put("disc_image", name, bytes.data(), bytes.size());
    }
    // Donor media: the first byte picks the format (2: a disc; 14, also bit 3: read as a .iso).
    for (auto [name, prefix] : {std::pair{"game.iso", uint8_t(14)}, std::pair{"data.bin", uint8_t(2)}}) {
        std::vector<uint8_t> bytes = read_file(discs / name);
        bytes.insert(bytes.begin(), prefix);
        put("mod_donor", name, bytes.data(), bytes.size());
    }
    std::vector<uint8_t> rom = {1, 0x37, 0x80, 0x40, 0x12};  // an N64 ROM in 16-bit swapped order
    rom.resize(1 + 256, 0x5A);
    put("mod_donor", "rom.v64", rom.data(), rom.size());
    // The NUL format byte is built by count, since a literal starting with \0 would end right
    // there when made into a string.
    const std::string file = std::string(1, '\0') + "a donor file";
    put("mod_donor", "file.bin", file.data(), file.size());
    // The effective disc's files: a cooked image (even first byte) and a raw one (odd).
    for (auto [name, prefix] : {std::pair{"game.iso", uint8_t(0)}, std::pair{"data.bin", uint8_t(1)}}) {
        std::vector<uint8_t> bytes = read_file(discs / name);
        bytes.insert(bytes.begin(), prefix);
        put("mod_disc_file", name, bytes.data(), bytes.size());
    }
    // A derived disc's source cue sheet (even first byte) and its cache sidecar (odd).
    for (const char* cue : {"mixed.cue", "shared.cue", "mode1.cue"}) {
        std::vector<uint8_t> bytes = read_file(discs / cue);
        bytes.insert(bytes.begin(), uint8_t(0));
        put("mod_image_source", cue, bytes.data(), bytes.size());
    }
    put_text("mod_image_source", "sidecar",
             std::string(1, '\1') + std::string(64, 'a') + " 1898064 -4639270897086071475\n");
    // A resident pack file built from the target's own request and disc.
    fuzz_resident::install_disc();
    const PSXResidentSpec spec = fuzz_resident::spec();
    std::string error;
    // The disc has to be installed first, as the build reads its files from it.
    const auto pack = MorvexV4::resident_build(spec, error);
    if (!pack) fail("resident seed: " + error);
    // The key comes from the target's own spec and plan fingerprint, so a change to either calls
    // for new seeds. The pack's data is not part of this call's result and is appended after it.
    std::vector<uint8_t> pack_file =
        MorvexV4::resident_serialise(*pack, MorvexV4::resident_key(spec, fuzz_resident::plan_fp()));
    pack_file.insert(pack_file.end(), pack->data.begin(), pack->data.end());
    put("mod_resident_pack", "two_files.pack", pack_file.data(), pack_file.size());
    // Takes the disc away again, so later steps don't run with it installed.
    MorvexV4::resident_set_disc(nullptr);
    // A host's feature lists of a netplay mod plan: options, a malformed one, another feature.
    put_text("mod_netplay_plan", "options", "hd=scale~2+filter~,view");
    put_text("mod_netplay_plan", "malformed", "hd=~2");
    put_text("mod_netplay_plan", "others", "hd,hd=a~1,hd=b~2");
}

// ---- Texture packs -------------------------------------------------------------------

// Blocks of the fixture's pack: tracking with a wrapping upload, a cut one and the named one;
// the residency blob of a session on that pack; Hashes.ini lines; images.
void write_content_seeds() {
    put_text("hashes_ini", "names.ini",
             "# names\n[textures]\nabcd-12 = grass\nABCD-0012=stone\nzz-1=x\n00000001-2 =\n");
    const fs::path work = s_out / "content_work";
    std::vector<uint16_t> vram = fuzz_content::vram_pattern();
    const std::string root = fuzz_content::make_pack(work, vram);
    // The session gets a bare pointer, so vram must outlive it; shutdown and the null pointer at
    // the end come before the vector goes away.
    gpu_hd_textures_set_vram(vram.data());
    char error[256];
    if (!gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error)) fail(std::string("HD session: ") + error);
    // VRAM is 1024 x 512, so 40 x 20 at 1000,500 runs 16 columns past the right edge and 8 rows
    // past the bottom and wraps on both axes.
    gpu_hd_textures_track_upload(1000, 500, 40, 20, nullptr);
    gpu_hd_textures_track_upload(200, 100, 64, 64, nullptr);
    // This 16 x 16 hole starts 16 in from the left and top of the 64 x 64 upload at 200,100, so
    // parts of that upload remain on all four sides.
    gpu_hd_textures_invalidate(216, 116, 16, 16);
    gpu_hd_textures_track_upload(fuzz_content::kUploadX, fuzz_content::kUploadY, fuzz_content::kUploadW,
                                 fuzz_content::kUploadH, nullptr);
    uint8_t* blob = nullptr;
    size_t len = 0;
    if (!gpu_hd_textures_residency_save(&blob, &len)) fail("no residency blob");
    put("phdr", "tracked.phdr", blob, len);
    // The hdt1 target gets the same blob without its first 16 bytes, so it starts at the inner
    // block.
    put("hdt1", "tracked.hdt1", blob + 16, len - 16);
    std::free(blob);
    // Forgets the uploads but keeps the session, so the second pair shows a blob with nothing
    // tracked.
    gpu_hd_textures_reset_tracking();
    if (!gpu_hd_textures_residency_save(&blob, &len)) fail("no residency blob");
    put("phdr", "empty.phdr", blob, len);
    put("hdt1", "empty.hdt1", blob + 16, len - 16);
    std::free(blob);
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);

    std::vector<uint8_t> gradient;
    // 80 pixels of four bytes, as a 40 x 2 picture needs. i stops at 79, so i * 3 peaks at 237 and
    // no channel wraps.
    for (int i = 0; i < 40 * 2; ++i) gradient.insert(gradient.end(), {uint8_t(i * 3), uint8_t(255 - i), 9, uint8_t(i)});
    const std::vector<uint8_t> small = content_test::png_solid(4, 3, 1, 2, 3), wide = content_test::png_rgba(40, 2, gradient);
    put("texture_image", "small.png", small.data(), small.size());
    put("texture_image", "wide.png", wide.data(), wide.size());
    // A start mark, one 16-byte header segment and an end mark: it has the signature of a JPEG but
    // no picture data.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9};
    put("texture_image", "stub.jpg", jpeg, sizeof jpeg);

    // A Tessel pack's config.yaml: every option, quoting and comments, aliases of both forms.
    put_text("tessel_config", "options.yaml",
             "# options\nMaxVRAMWriteSplits: 2\nMaxVRAMWriteCoalesceWidth: '64'\nMaxVRAMWriteCoalesceHeight: 0\n"
             "DumpTextureWidthThreshold: 16\nDumpTextureHeightThreshold: 16\nDumpVRAMWriteWidthThreshold: 128\n"
             "DumpVRAMWriteHeightThreshold: 128\nDumpTexturePages: Yes\nDumpFullTexturePages: no\n"
             "DumpTextureForceAlphaChannel: off\nDumpVRAMWriteForceAlphaChannel: \"true\"\nDumpC16Textures: 0\n"
             "ReducePaletteRange: on # a note\nConvertCopiesToWrites: 1\nReplacementScaleLinearFilter: false\n"
             "MaxHashCacheEntries: 100000\nMaxHashCacheVRAMUsageMB: 200\nMaxReplacementCacheVRAMUsage: 32\n");
    // The second alias's text is indented deeper than its key and belongs to the block; the last
    // one's is level with its key, where a YAML block ends. One path climbs out with ../.
    put_text("tessel_config", "aliases.yaml",
             "Aliases:\n  texupload-C16-0123456789ABCDEF-64x64-0-0-64x64: art/floor.png\n"
             "  texpage-P8-00000000000000AB-FEDCBA9876543210-128x256-0-0-16x16-P3-9.webp: |\n      art\\wall.webp\n"
             "  texupload-C16-00000000000000B1-64x64-0-0-64x64: ../floor.png\n"
             "  texupload-C16-00000000000000B5-64x64-0-0-64x64: >-\n  art/floor.png\nOther: 1\n  nested: 2\n");
    put_text("tessel_name", "sample.png", "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-64x64-P0-15.png");
    put_text("tessel_name", "page.webp", "texpage-STC16-00000000000000AB-256x256-0-0-256x256.webp");
    put_text("tessel_name", "p8.jpeg", "texupload-P8-0123456789abcdef-fedcba9876543210-16x16-2-0-30x16-P3-9.old.JPEG");
    fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: morvex_fuzz_seeds <seeds folder> <disc images folder> <TOML fixtures folder>");
    s_out = argv[1];
    std::error_code ec;
    // Everything in the output folder is deleted, so that seeds of an earlier run don't linger.
    // The path must not hold anything else worth keeping.
    fs::remove_all(s_out, ec);
    fs::create_directories(s_out);

    s_cpu = fuzz::start_machine();
    // The cpu_timing section needs this record, so it's set before the first snapshot.
    fuzz::sections_set_cpu(s_cpu);
    write_sections("fresh", {});
    write_savestate("fresh.pst");
    // Changes the machine for good, so the fresh seeds have to be written before it.
    make_busy();
    write_sections("busy", busy_tail());
    write_savestate("busy.pst");

    write_exe();
    write_elf_symbols();
    write_text_seeds(argv[3]);
    write_disc_seeds(argv[2]);
    write_content_seeds();
    write_mod_seeds();
    return 0;
}
