// morvex-recomp: recompiles a guest image into C++ units in continuation form.
//
//   morvex-recomp (--exe FILE | --elf FILE) --out DIR [--name NAME] [--units N]
//                 [--no-symbols] [--entry ADDR]... [--force-slice ADDR] [--compact-from N]
//   morvex-recomp --bios-rom FILE --bios-symbols FILE --bios-descriptor FILE --out DIR
//                 [--name NAME] [--units N] [--module]
//   morvex-recomp --overlay-bin FILE --load-addr ADDR [--segment ADDR] --entry ADDR...
//                 --out-c FILE --out-ranges FILE
//   morvex-recomp --overlay-tag GAME_TOML
//   morvex-recomp --codegen-hash      prints the code-generator hash of this build
//
// Writes DIR/NAME_funcs.h, DIR/NAME_unit_00.cpp ... (exactly N units, some possibly empty) and
// DIR/NAME_tables.cpp; functions of --compact-from instructions or more (default 1024) are written
// in the compact form, which builds in a fraction of the time and runs slower. With --module the
// BIOS image becomes one plain C file, DIR/NAME_module.c, that builds into a BIOS module (a
// shared library the runtime loads). The overlay form writes one plain-C library source and its
// manifest for captured RAM; the tag form prints the cache folder name ("cg..._gc..._f...") this
// build's libraries for that project file belong in. Exit status 0 on success, 1 on an input
// error (3 when no function of the overlay can be compiled), 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/overlay_digest.h"
#include "generated/codegen_identity.h"
#include "tools/recomp/recomp_bios.h"
#include "tools/recomp/recomp_module.h"
#include "tools/recomp/recomp_overlay.h"
#include "tools/recomp/recomp_tables.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: morvex-recomp (--exe FILE | --elf FILE) --out DIR [--name NAME] [--units N]\n"
                 "                     [--no-symbols] [--entry ADDR]... [--force-slice ADDR] [--compact-from N]\n"
                 "       morvex-recomp --bios-rom FILE --bios-symbols FILE --bios-descriptor FILE\n"
                 "                     --out DIR [--name NAME] [--units N] [--module]\n"
                 "       morvex-recomp --overlay-bin FILE --load-addr ADDR [--segment ADDR] --entry ADDR...\n"
                 "                     --out-c FILE --out-ranges FILE\n"
                 "       morvex-recomp --overlay-tag GAME_TOML\n"
                 "       morvex-recomp --codegen-hash\n");
    return 2;
}

bool parse_u32(const char* s, uint32_t& v) {
    char* end = nullptr;
    const unsigned long x = std::strtoul(s, &end, 0);
    if (!*s || *end || x > 0xFFFFFFFFul) return false;
    v = static_cast<uint32_t>(x);
    return true;
}

// Rewrites a file only when its contents change, so unchanged units are not rebuilt.
bool write_if_changed(const std::string& path, const std::string& text) {
    std::vector<uint8_t> old;
    if (recomp::read_file(path, old) && old.size() == text.size() &&
        std::memcmp(old.data(), text.data(), text.size()) == 0)
        return true;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The overlay form: captured bytes in, library source and manifest out.
int overlay_main(const std::string& bin, uint32_t load_addr, uint32_t segment, const std::vector<uint32_t>& entries,
                 const std::string& out_c, const std::string& out_ranges) {
    recomp::OverlayInput in;
    if (!recomp::read_file(bin, in.bytes)) {
        std::fprintf(stderr, "morvex-recomp: cannot read %s\n", bin.c_str());
        return 1;
    }
    in.load_addr = load_addr;
    in.segment = segment;
    in.entries = entries;
    recomp::OverlayOutput out;
    std::string error;
    if (!recomp::emit_overlay(in, out, error)) {
        std::fprintf(stderr, "morvex-recomp: %s: %s\n", bin.c_str(), error.c_str());
        return 3;
    }
    if (!write_if_changed(out_c, out.c_text)) {
        std::fprintf(stderr, "morvex-recomp: cannot write %s\n", out_c.c_str());
        return 1;
    }
    if (!write_if_changed(out_ranges, out.manifest)) {
        std::fprintf(stderr, "morvex-recomp: cannot write %s\n", out_ranges.c_str());
        return 1;
    }
    std::fprintf(stderr, "morvex-recomp: overlay %08X: %u functions, %u left to the interpreter\n", load_addr,
                 out.functions, out.refused);
    return 0;
}

int tag_main(const std::string& game_toml) {
    uint32_t digest = 0;
    try {
        digest = MorvexV4::overlay_codegen_config_hash(MorvexV4::load_game_config(game_toml));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvex-recomp: %s\n", e.what());
        return 1;
    }
    std::printf("cg%u_%08x_gc%08x_f%u\n", static_cast<unsigned>(CODEGEN_VERSION), static_cast<unsigned>(CODEGEN_HASH),
                digest, 2u);
    return 0;
}

// One analysed function: its translation, or the stub of an entry that is not translated.
std::string function_text(const recomp::Program& prog, const recomp::Function& f, const recomp::Flavour& fl) {
    return fl.bios && fl.trap_entries.count(f.start) ? recomp::emit_trap_stub_at(prog, f.start, fl)
                                                     : recomp::emit_function(prog, f, fl);
}

// What a BIOS image adds after its functions: the continuation stubs, and a stub for each
// entry that is not translated and starts no analysed function.
std::string bios_stubs(const recomp::Program& prog, const recomp::Flavour& fl) {
    std::string text = recomp::emit_cont_stubs(prog, fl);
    for (uint32_t t : fl.trap_entries) {
        const recomp::Function* f = prog.function_at(t);
        if (!f || f->start != t) text += recomp::emit_trap_stub_at(prog, t, fl);
    }
    return text;
}

// The module flavour: every function, its stubs and the module's own tables in one C file.
int write_module(const recomp::Program& prog, const recomp::Flavour& fl, const recomp::BiosDescriptor& bd,
                 const std::string& path) {
    std::string text = recomp::emit_module_prelude() + recomp::emit_declarations(prog, fl);
    for (const recomp::Function& f : prog.functions) text += function_text(prog, f, fl);
    text += bios_stubs(prog, fl);
    std::string error;
    if (!recomp::emit_module_tail(prog, fl, bd, CODEGEN_HASH, text, error)) {
        std::fprintf(stderr, "morvex-recomp: %s\n", error.c_str());
        return 1;
    }
    if (!write_if_changed(path, text)) {
        std::fprintf(stderr, "morvex-recomp: cannot write %s\n", path.c_str());
        return 1;
    }
    std::fprintf(stderr, "morvex-recomp: %zu functions, %zu blocks, one module file\n", prog.functions.size(),
                 prog.blocks.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string exe, elf, out_dir, name = "game", rom, syms, desc, ovl_bin, out_c, out_ranges, tag_toml;
    uint32_t load_addr = 0, segment = 0x80000000u;
    uint32_t units = 1;
    recomp::AnalysisOptions opt;
    recomp::Flavour fl;
    if (argc == 2 && std::strcmp(argv[1], "--codegen-hash") == 0) {
        std::printf("%08x\n", static_cast<unsigned>(CODEGEN_HASH));
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto val = [&](std::string& s) {
            if (i + 1 >= argc) return false;
            s = argv[++i];
            return true;
        };
        auto num = [&](uint32_t& v) { return i + 1 < argc && parse_u32(argv[++i], v); };
        uint32_t x = 0;
        if (a == "--exe"               ? val(exe)
            : a == "--elf"             ? val(elf)
            : a == "--out"             ? val(out_dir)
            : a == "--name"            ? val(name)
            : a == "--bios-rom"        ? val(rom)
            : a == "--bios-symbols"    ? val(syms)
            : a == "--bios-descriptor" ? val(desc)
            : a == "--units"           ? (num(units) && units > 0 && units <= 512)
            : a == "--force-slice"     ? num(fl.force_slice_block)
            : a == "--compact-from"    ? num(fl.compact_from)
            : a == "--entry"           ? (num(x) && (opt.extra_entries.push_back(x), true))
            : a == "--no-symbols"      ? (opt.use_symbols = false, true)
            : a == "--overlay-bin"     ? val(ovl_bin)
            : a == "--load-addr"       ? num(load_addr)
            : a == "--segment"         ? num(segment)
            : a == "--out-c"           ? val(out_c)
            : a == "--out-ranges"      ? val(out_ranges)
            : a == "--overlay-tag"     ? val(tag_toml)
            : a == "--module"          ? (fl.module = true, true)
                                       : false)
            continue;
        return usage();
    }
    if (!tag_toml.empty()) return tag_main(tag_toml);
    if (!ovl_bin.empty()) {
        if (out_c.empty() || out_ranges.empty() || opt.extra_entries.empty()) return usage();
        return overlay_main(ovl_bin, load_addr, segment, opt.extra_entries, out_c, out_ranges);
    }
    const int inputs = !exe.empty() + !elf.empty() + !rom.empty();
    if (out_dir.empty() || inputs != 1 || (!rom.empty() && (syms.empty() || desc.empty())) ||
        (fl.module && rom.empty()))
        return usage();

    recomp::Image image;
    recomp::BiosDescriptor bd;
    std::string error;
    bool ok;
    if (!rom.empty()) {
        ok = recomp::load_bios(rom, syms, desc, image, bd, error);
        fl.bios = true;
        fl.func_prefix = bd.prefix + "func_";
        opt.merge_shared = false;
        opt.pointer_entries = false;  // the ROM's symbol list names its functions
        recomp::bios_flavour(image, bd, fl);
    } else {
        ok = !exe.empty() ? recomp::load_psx_exe(exe, image, error) : recomp::load_elf(elf, image, error);
    }
    if (!ok) {
        std::fprintf(stderr, "morvex-recomp: %s\n", error.c_str());
        return 1;
    }

    recomp::Program prog;
    recomp::analyse(image, opt, prog);
    if (prog.functions.empty()) {
        std::fprintf(stderr, "morvex-recomp: no code found\n");
        return 1;
    }

    if (fl.module) return write_module(prog, fl, bd, out_dir + "/" + name + "_module.c");

    const std::string decls = name + "_funcs.h";
    if (!write_if_changed(out_dir + "/" + decls, recomp::emit_declarations(prog, fl))) {
        std::fprintf(stderr, "morvex-recomp: cannot write %s/%s\n", out_dir.c_str(), decls.c_str());
        return 1;
    }
    // Units by size: consecutive functions until each unit holds its share of the code. A compact
    // function counts an eighth of its size, about what it costs the compiler next to the others.
    auto weight = [&](const recomp::Function& f) -> uint64_t {
        return recomp::compact_form(f, fl) ? (f.end - f.start) / 8 : f.end - f.start;
    };
    uint64_t total = 0;
    for (const recomp::Function& f : prog.functions) total += weight(f);
    const uint64_t share = total / units + 1;
    std::vector<std::string> texts(units, recomp::emit_unit_preamble(decls));
    uint32_t unit = 0;
    uint64_t filled = 0;
    size_t instructions = 0;
    for (const recomp::Function& f : prog.functions) {
        if (filled >= share && unit + 1 < units) {
            ++unit;
            filled = 0;
        }
        texts[unit] += function_text(prog, f, fl);
        filled += weight(f);
        instructions += (f.end - f.start) / 4;
    }
    if (fl.bios) texts[unit] += bios_stubs(prog, fl);
    for (uint32_t i = 0; i < units; ++i) {
        char file[64];
        std::snprintf(file, sizeof file, "_unit_%02u.cpp", i);
        const std::string unit_path = out_dir + "/" + name + file;
        if (!write_if_changed(unit_path, texts[i])) {
            std::fprintf(stderr, "morvex-recomp: cannot write %s\n", unit_path.c_str());
            return 1;
        }
    }
    std::string tables;
    ok = fl.bios ? recomp::emit_bios_tables(prog, fl, bd, decls, tables, error)
                 : recomp::emit_game_tables(prog, fl, decls, tables, error);
    const std::string tables_path = out_dir + "/" + name + "_tables.cpp";
    if (!ok || !write_if_changed(tables_path, tables)) {
        if (ok)
            std::fprintf(stderr, "morvex-recomp: cannot write %s\n", tables_path.c_str());
        else
            std::fprintf(stderr, "morvex-recomp: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "morvex-recomp: %zu functions, %zu blocks, %zu instructions, %u units\n",
                 prog.functions.size(), prog.blocks.size(), instructions, units);
    return 0;
}
