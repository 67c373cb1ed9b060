#include "tools/recomp/recomp_bios.h"

#include "runtime/cdrom/digest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace recomp {

namespace {

std::string u(uint32_t v) { return "0x" + hex8(v) + "u"; }

// Maps an address in any segment to the run address of the region that holds it.
bool to_run(const Image& img, uint32_t a, uint32_t& run) {
    for (const Region& r : img.regions) {
        const uint32_t base = r.run_base & 0x1FFFFFFFu;
        const uint32_t pa = a & 0x1FFFFFFFu;
        if (pa >= base && pa - base < r.bytes.size()) {
            run = r.run_base + (pa - base);
            return true;
        }
    }
    return false;
}

std::string sha256_hex(const std::vector<uint8_t>& msg) {
    uint8_t digest[32];
    psx_sha256_compute(msg.data(), msg.size(), digest);
    char out[65];
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return out;
}

}  // namespace

bool load_bios(const std::string& rom, const std::string& symbols, const std::string& descriptor, Image& img,
               BiosDescriptor& d, std::string& error) {
    std::vector<uint8_t> b;
    if (!read_file(rom, b) || b.empty() || b.size() > 0x80000) {
        error = "cannot read a ROM image of at most 524288 bytes from " + rom;
        return false;
    }
    b.resize(0x80000, 0);  // a shorter image (a test ROM) reads as zeros beyond its end
    std::ifstream in(descriptor);
    if (!in) {
        error = "cannot read " + descriptor;
        return false;
    }
    std::vector<std::pair<std::string, std::vector<uint32_t>>> raw;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (const size_t h = line.find('#'); h != std::string::npos) line.resize(h);
        const size_t eq = line.find('=');
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (eq == std::string::npos) {
            error = descriptor + ":" + std::to_string(n) + ": expected key = value";
            return false;
        }
        std::string key = line.substr(0, eq);
        key.erase(key.find_last_not_of(" \t") + 1);
        key.erase(0, key.find_first_not_of(" \t"));
        std::istringstream vs(line.substr(eq + 1));
        if (key == "name" || key == "prefix") {
            std::string v;
            vs >> v;
            (key == "name" ? d.name : d.prefix) = v;
            continue;
        }
        std::vector<uint32_t> nums;
        std::string tok;
        while (vs >> tok) {
            char* end = nullptr;
            nums.push_back(static_cast<uint32_t>(std::strtoul(tok.c_str(), &end, 0)));
            if (*end) {
                error = descriptor + ":" + std::to_string(n) + ": bad number " + tok;
                return false;
            }
        }
        raw.push_back({key, nums});
    }
    for (const auto& [key, v] : raw) {
        auto need = [&](size_t k) {
            if (v.size() == k) return true;
            error = descriptor + ": " + key + " takes " + std::to_string(k) + " numbers";
            return false;
        };
        if (key == "kernel") {
            if (!need(3)) return false;
            d.kernel_ram_lo = v[0];
            d.kernel_ram_hi = v[1];
            d.kernel_rom_off = v[2];
        } else if (key == "shell") {
            if (!need(3)) return false;
            d.shell_ram_base = v[0] & 0x1FFFFFFFu;
            d.shell_size = v[1];
            d.shell_rom_off = v[2];
        } else if (key == "shell_entry") {
            if (!need(1)) return false;
            d.shell_entry = v[0];
        } else if (key == "deliver_event_ret") {
            if (!need(1)) return false;
            d.deliver_event_ret = v[0];
        } else if (key == "builtin") {
            if (!need(1)) return false;
            d.builtin = v[0];
        } else if (key == "patch") {
            if (!need(2)) return false;
            d.patch_ranges.push_back({v[0] & 0x1FFFFFFFu, v[1] & 0x1FFFFFFFu});
        } else if (key == "restore" || key == "trap" || key == "entry") {
            if (!need(1)) return false;
            (key == "restore" ? d.restore_functions : key == "trap" ? d.trap_entries : d.rfe_sites).push_back(v[0]);
        } else {
            error = descriptor + ": unknown key " + key;
            return false;
        }
    }
    if (d.kernel_ram_hi < d.kernel_ram_lo || d.kernel_rom_off + (d.kernel_ram_hi - d.kernel_ram_lo) > b.size() ||
        d.shell_rom_off + d.shell_size > b.size()) {
        error = descriptor + ": kernel or shell outside the image";
        return false;
    }
    d.size = static_cast<uint32_t>(b.size());
    d.crc32 = crc32_compute(b.data(), b.size());
    d.wordsum = 0;
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        d.wordsum += uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
    d.sha256 = sha256_hex(b);

    // Regions in ascending run address: kernel (RAM), shell (KSEG0 RAM), ROM (KSEG1).
    if (d.kernel_ram_hi > d.kernel_ram_lo) {
        Region k;
        k.name = "kernel";
        k.run_base = k.key_base = d.kernel_ram_lo;
        k.resume_base = 0xBFC00000u + d.kernel_rom_off;
        k.bytes.assign(b.begin() + d.kernel_rom_off,
                       b.begin() + d.kernel_rom_off + (d.kernel_ram_hi - d.kernel_ram_lo));
        img.regions.push_back(std::move(k));
    }
    if (d.shell_size) {
        Region s;
        s.name = "shell";
        s.run_base = 0x80000000u | d.shell_ram_base;
        s.key_base = 0x1FC00000u + d.shell_rom_off;
        s.resume_base = 0xBFC00000u + d.shell_rom_off;
        s.bytes.assign(b.begin() + d.shell_rom_off, b.begin() + d.shell_rom_off + d.shell_size);
        img.regions.push_back(std::move(s));
    }
    Region r;
    r.name = "rom";
    r.run_base = r.resume_base = 0xBFC00000u;
    r.key_base = 0x1FC00000u;
    r.uncached = true;
    r.bytes = b;
    img.regions.push_back(std::move(r));
    img.entry = 0xBFC00000u;

    std::ifstream sy(symbols);
    if (!sy) {
        error = "cannot read " + symbols;
        return false;
    }
    while (std::getline(sy, line)) {
        std::istringstream ls(line);
        std::string addr, tok, last;
        std::vector<std::string> toks;
        if (!(ls >> addr)) continue;
        while (ls >> tok) toks.push_back(tok);
        if (toks.empty()) continue;
        last = toks.back();
        // "ADDRESS TYPE NAME" as nm prints it: only code symbols (T, t, W, w) are entries.
        if (toks.size() >= 2 && (toks[0].size() != 1 || std::string("TtWw").find(toks[0][0]) == std::string::npos))
            continue;
        char* end = nullptr;
        const uint32_t a = static_cast<uint32_t>(std::strtoul(addr.c_str(), &end, 16));
        if (*end || (a & 3)) continue;
        uint32_t run;
        if (to_run(img, a, run)) img.symbols[run] = last;
    }
    // Further entries of the descriptor join the symbols.
    for (uint32_t a : d.rfe_sites) {
        uint32_t run;
        if (to_run(img, a, run)) img.symbols[run] = "entry";
    }
    return true;
}

void bios_flavour(const Image& img, const BiosDescriptor& d, Flavour& fl) {
    for (const auto& [lo, hi] : d.patch_ranges) fl.patch_ranges.push_back({lo, hi});
    uint32_t run;
    for (uint32_t a : d.restore_functions)
        if (to_run(img, a, run)) fl.restore_functions.insert(run);
    for (uint32_t a : d.trap_entries)
        if (to_run(img, a, run)) fl.trap_entries.insert(run);
}

std::string emit_trap_stub_at(const Program& p, uint32_t entry, const Flavour& fl) {
    const Region& r = p.image->regions[p.region_of(entry)];
    return fn_linkage(fl) + function_name(p, fl, entry) + "(CPUState* ctx) {\n  psx_unknown_dispatch(ctx, " +
           u(r.resume(entry)) + ", " + u(r.key(entry)) + ");\n}\n\n";
}

std::string emit_cont_stubs(const Program& p, const Flavour& fl) {
    std::string out;
    for (const Function& f : p.functions) {
        const Region& r = p.image->regions[p.region_of(f.start)];
        const std::string fn = function_name(p, fl, f.start);
        for (auto it = p.blocks.upper_bound(f.start); it != p.blocks.end() && *it < f.end; ++it)
            out += fn_linkage(fl) + fn + "_cont_" + hex8(r.resume(*it)) +
                   "(CPUState* ctx) {\n  ctx->pc = " + u(r.resume(*it)) + ";\n  " + fn + "(ctx);\n}\n\n";
    }
    return out;
}

bool bios_rows(const Program& p, const Flavour& fl, std::vector<BiosRow>& rows, std::vector<std::string>& stubs,
               std::string& error) {
    for (const Function& f : p.functions) {
        const Region& r = p.image->regions[p.region_of(f.start)];
        const std::string fn = function_name(p, fl, f.start);
        rows.push_back({r.key(f.start), fn, f.start, f.end});
        for (auto it = p.blocks.upper_bound(f.start); it != p.blocks.end() && *it < f.end; ++it) {
            const std::string stub = fn + "_cont_" + hex8(r.resume(*it));
            stubs.push_back(stub);
            // A trap entry inside a function takes the place of the resume row.
            rows.push_back({r.key(*it), fl.trap_entries.count(*it) ? function_name(p, fl, *it) : stub, f.start, f.end});
        }
    }
    for (uint32_t t : fl.trap_entries) {
        const int ri = p.region_of(t);
        if (ri < 0) {
            error = "trap entry 0x" + hex8(t) + " lies outside the image";
            return false;
        }
        const Function* f = p.function_at(t);
        if (f && f->start == t) continue;  // the function's own row names the stub
        stubs.push_back(function_name(p, fl, t));
        if (f && p.blocks.count(t)) continue;  // the resume row names it
        rows.push_back({p.image->regions[ri].key(t), function_name(p, fl, t), t, t + 4});
    }
    std::sort(rows.begin(), rows.end(), [](const BiosRow& a, const BiosRow& b) { return a.key < b.key; });
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].key == rows[i - 1].key) {
            error = "two functions under key 0x" + hex8(rows[i].key);
            return false;
        }
    return true;
}

void bios_row_text(const std::vector<BiosRow>& rows, const BiosDescriptor& d, std::string& table, std::string& bodies,
                   uint32_t& body_count) {
    for (const BiosRow& r : rows) {
        table += "  {" + u(r.key) + ", 0u, " + r.fn + "},\n";
        if (r.key >= d.kernel_ram_lo && r.key < d.kernel_ram_hi) {
            bodies += "  {" + u(r.key) + ", " + u(r.body_start) + ", " + u(r.body_end) + "},\n";
            ++body_count;
        }
    }
}

std::string bios_image_fields(const BiosDescriptor& d, uint32_t bundled) {
    return "{\n  " + u(d.kernel_ram_lo) + ", " + u(d.kernel_ram_hi) + ", " + u(d.kernel_rom_off) + ", " +
           u(d.shell_entry & 0x1FFFFFFFu) + ", " + u(d.deliver_event_ret) + ", " + std::to_string(d.size) + "u, " +
           u(d.crc32) + ", " + u(d.wordsum) + ",\n  \"" + d.sha256 + "\", \"" + d.name + "\", " +
           std::to_string(bundled) + "u}";
}

bool emit_bios_tables(const Program& p, const Flavour& fl, const BiosDescriptor& d, const std::string& decls_header,
                      std::string& out, std::string& error) {
    std::vector<BiosRow> rows;
    std::vector<std::string> stubs;
    if (!bios_rows(p, fl, rows, stubs, error)) return false;
    std::string decls;
    for (const std::string& s : stubs) decls += "void " + s + "(CPUState* ctx);\n";
    const std::string P = d.prefix;
    out += "// Generated by morvex-recomp. Do not edit.\n#include <cstdint>\n\n";
    out += "#include \"runtime/bios/bios_registry.h\"\n#include \"runtime/exec/dispatch_tables.h\"\n";
    out += "#include \"runtime/exec/dispatcher.h\"\n#include \"" + decls_header + "\"\n\n";
    out += "extern \"C\" {\n" + decls + "}\n\nnamespace {\n\nconst PsxDispatchRow dispatch_table[] = {\n";
    std::string bodies;
    uint32_t body_count = 0;
    bios_row_text(rows, d, out, bodies, body_count);
    out += "};\n\nconst PsxBiosCodeMap k_code_map = {dispatch_table, " + std::to_string(rows.size()) + "u, " +
           u(d.kernel_ram_lo) + ", " + u(d.kernel_ram_hi) + ", " + u(d.kernel_rom_off) + ", " + u(d.shell_ram_base) +
           ", " + u(d.shell_size) + ", " + u(d.shell_rom_off) + "};\n\n";
    out += "// Runs before the start-up code: the executable carries continuation-form BIOS code.\n";
    out +=
        "__attribute__((constructor)) void psx_bios_unit_ctor() { psx_cps_mark_bios_ctor(); }\n\n}  // namespace\n\n";
    out += "extern \"C\" {\n\n";
    out += "void " + P +
           "psx_dispatch(CPUState* ctx, uint32_t target) { psx_dispatch_impl(&k_code_map, ctx, target, 0); }\n";
    out += "void " + P + "psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t stop_at) {\n";
    out += "  psx_dispatch_impl(&k_code_map, ctx, target, stop_at);\n}\n\n";
    out += "extern const psx_bios_kernel_body " + P + "psx_bios_kernel_bodies[];\n";
    out += "const psx_bios_kernel_body " + P + "psx_bios_kernel_bodies[] = {\n" + bodies + "  {0u, 0u, 0u},\n};\n\n";
    out += "extern const psx_bios_patch_range " + P + "psx_bios_kernel_patch_ranges[];\n";
    out += "const psx_bios_patch_range " + P + "psx_bios_kernel_patch_ranges[] = {\n";
    for (const auto& [lo, hi] : d.patch_ranges) out += "  {" + u(lo) + ", " + u(hi) + "},\n";
    out += "  {0u, 0u},\n};\n\n";
    out += "extern const struct psx_bios_image " + P + "psx_bios_image;\n";
    out += "const struct psx_bios_image " + P + "psx_bios_image = " + bios_image_fields(d, d.builtin) + ";\n\n";
    out += "extern const psx_bios_backend " + P + "psx_bios_backend;\n";
    out += "const psx_bios_backend " + P + "psx_bios_backend = {\n  &" + P + "psx_bios_image, " + P + "psx_dispatch, " +
           P + "psx_dispatch_call,\n  " + P + "psx_bios_kernel_bodies, " + std::to_string(body_count) + "u, " + P +
           "psx_bios_kernel_patch_ranges, " + std::to_string(d.patch_ranges.size()) + "u};\n\n";
    if (d.builtin) {
        out += "const psx_bios_backend* const psx_bios_builtin_registry[] = {&" + P + "psx_bios_backend};\n";
        out += "const uint32_t psx_bios_builtin_registry_count = 1;\n\n";
    }
    out += "}  // extern \"C\"\n";
    return true;
}

}  // namespace recomp
