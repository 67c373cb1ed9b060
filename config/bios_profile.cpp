/*
 * Turns a TOML profile into a BiosProfile in one pass: the path is made absolute, the project root
 * is found from it, the file is parsed, and the program and recompiler tables are copied out field
 * by field. The project root has to come first, because the relative paths in the file are
 * resolved against it. A missing required key or a refused value ends the load through
 * config_fail, so a caller gets a complete profile or an exception. Optional tables that are
 * absent leave their lists empty and their fields at the defaults.
 */
#include "config/bios_profile.h"

#include <system_error>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/host_paths.h"
#include "config/toml_readers.h"

namespace MorvexV4 {

namespace {

// Keeps the low 32 bits of a TOML integer, with no range check: -1 becomes 0xFFFFFFFF and
// 0x100000001 becomes 1.
uint32_t low32(const toml::value& t, const char* key) { return (uint32_t)(uint64_t)toml::find<int64_t>(t, key); }

// The reference points into the parsed document, which must outlive it. A missing key or a value
// that is not an array raises the TOML library's own exception.
const toml::array& array_of(const toml::value& t, const char* key) { return toml::find(t, key).as_array(); }

}  // namespace

BiosProfile load_bios_config(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    BiosProfile p;
    p.config_path = host_path_is_absolute(path.string()) ? path : fs::absolute(path);
    const std::string at = p.config_path.string();
    std::error_code ec;
    // With an error code passed in, a failed query returns false instead of throwing, so a path
    // that cannot be examined is reported as not found too.
    if (!fs::exists(p.config_path, ec)) config_fail(fmt::format("config file not found: {}", at));
    p.project_root = find_project_root(p.config_path);

    toml::value root;
    try {
        root = toml_parse_file(p.config_path, at, 4u << 20);
    } catch (const toml::syntax_error& e) {
        // Only syntax errors are reworded here. A key with the wrong type, met further down,
        // surfaces as the TOML library's own exception.
        config_fail(fmt::format("TOML syntax error in {}: {}", at, e.what()));
    }
    // Only a table is refused; a plain value named runtime passes and is not read.
    if (toml_has(root, "runtime") && toml::find(root, "runtime").is_table())
        config_fail(
            fmt::format("{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. "
                        "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                        "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                        "deliver_event_ret enables the kernel-call HLE tier.)",
                        at));
    // When a file has both blocks, [program] is used and [game] is ignored; rom and exe below are
    // ranked the same way.
    const char* program_key = toml_has(root, "program") ? "program" : toml_has(root, "game") ? "game" : nullptr;
    if (!program_key) config_fail(fmt::format("{}: missing [program] (or [game]) block", at));
    const toml::value& prog = toml::find(root, program_key);

    p.name = toml::find<std::string>(prog, "name");
    if (toml_has(prog, "id")) p.id = toml::find<std::string>(prog, "id");
    const char* rom_key = toml_has(prog, "rom") ? "rom" : toml_has(prog, "exe") ? "exe" : nullptr;
    if (!rom_key) config_fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", at));
    // The text is kept as written because the default output stem is derived from it further down.
    const std::string rom_text = toml::find<std::string>(prog, rom_key);
    p.exe = resolve_bios_rom(host_resolve(p.project_root, rom_text));

    p.load_address = toml_hex(prog, "load_address", "program.load_address");
    // A profile without entry_pc starts at its load address: load_address 0xBFC00000 alone gives
    // entry_pc 0xBFC00000 as well.
    p.entry_pc = toml_has(prog, "entry_pc") ? toml_hex(prog, "entry_pc", "program.entry_pc") : p.load_address;
    p.text_size = toml_hex(prog, "text_size", "program.text_size");
    if (toml_has(prog, "image")) {
        const toml::value& image = toml::find(prog, "image");
        if (toml_has(image, "sha256")) p.image_sha256 = toml::find<std::string>(image, "sha256");
        if (toml_has(image, "redistributable")) p.redistributable = toml::find<bool>(image, "redistributable");
    }

    if (!toml_has(root, "recompiler")) config_fail(fmt::format("{}: missing [recompiler] block", at));
    const toml::value& rc = toml::find(root, "recompiler");
    if (!toml_has(rc, "seeds")) config_fail(fmt::format("{}: [recompiler] missing 'seeds' field", at));
    p.seeds = toml_path(rc, "seeds", p.project_root);
    p.out_dir =
        host_resolve(p.project_root, toml_has(rc, "out_dir") ? toml::find<std::string>(rc, "out_dir") : "generated");
    if (toml_has(rc, "strict")) p.strict = toml::find<bool>(rc, "strict");
    // The default stem comes from the file name written in the profile, not from the path
    // resolve_bios_rom returned, so the place where the image was found does not affect the output
    // names.
    p.out_stem =
        toml_has(rc, "out_stem") ? toml::find<std::string>(rc, "out_stem") : derive_out_stem(host_file_name(rom_text));

    if (toml_has(rc, "bios_vectors"))
        for (const toml::value& v : array_of(rc, "bios_vectors")) {
            // Zeroed first, so a table without table_ram_addr keeps 0 there.
            BiosVectorTable t{};
            t.ram_addr = toml_hex(v, "ram_addr", "bios_vectors.ram_addr");
            t.index_reg = low32(v, "index_reg");
            t.table_rom_addr = toml_hex(v, "table_rom_addr", "bios_vectors.table_rom_addr");
            t.table_count = low32(v, "table_count");
            if (toml_has(v, "table_ram_addr"))
                t.table_ram_addr = toml_hex(v, "table_ram_addr", "bios_vectors.table_ram_addr");
            p.bios_vectors.push_back(t);
        }
    if (toml_has(rc, "bios_aliases"))
        for (const toml::value& v : array_of(rc, "bios_aliases"))
            p.bios_aliases.push_back({toml_hex(v, "ram_addr", "bios_aliases.ram_addr"),
                                      toml_hex(v, "target_key", "bios_aliases.target_key")});
    if (toml_has(rc, "address_model")) {
        const toml::value& am = toml::find(rc, "address_model");
        // The mask is checked but not stored, so leaving it out is the same as giving 0x1FFFFFFF.
        // That mask drops the top three address bits, which folds the cached and uncached views
        // together: 0x80010000 and 0xA0010000 both become 0x00010000.
        if (toml_has(am, "normalize_mask") &&
            toml_hex(am, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            config_fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", at));
        if (toml_has(am, "copy"))
            for (const toml::value& v : array_of(am, "copy")) {
                BiosAddrCopy c{};
                c.name = toml::find<std::string>(v, "name");
                c.rom_lo = toml_hex(v, "rom_lo", "address_model.copy.rom_lo");
                c.rom_hi = toml_hex(v, "rom_hi", "address_model.copy.rom_hi");
                c.ram_lo = toml_hex(v, "ram_lo", "address_model.copy.ram_lo");
                c.runtime_base = toml_hex(v, "runtime_base", "address_model.copy.runtime_base");
                // The comparison is exact, so "RAM" is refused. Past the check only two values
                // remain, which is why one bool can hold the answer.
                const std::string key = toml::find<std::string>(v, "dispatch_key");
                if (key != "ram" && key != "rom")
                    config_fail(
                        fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                                    at, c.name, key));
                c.dispatch_key = key == "ram";
                if (toml_has(v, "kernel_bless")) c.kernel_bless = toml::find<bool>(v, "kernel_bless");
                p.address_copies.push_back(c);
            }
    }
    if (toml_has(rc, "install_slots"))
        for (const toml::value& v : array_of(rc, "install_slots")) {
            BiosInstallSlot s{};
            s.ram_addr = toml_hex(v, "ram_addr", "install_slots.ram_addr");
            // A slot that gives no len gets 0x10, and one that gives no resume is treated as
            // "jalr". An unknown resume word stops the load and names the slot by its RAM address.
            s.len = toml_has(v, "len") ? toml_hex(v, "len", "install_slots.len") : 0x10;
            s.resume = BIOS_SLOT_JALR;
            if (toml_has(v, "resume")) {
                const std::string r = toml::find<std::string>(v, "resume");
                if (r == "jalr")
                    s.resume = BIOS_SLOT_JALR;
                else if (r == "fallthrough")
                    s.resume = BIOS_SLOT_FALLTHROUGH;
                else if (r == "none")
                    s.resume = BIOS_SLOT_NONE;
                else
                    config_fail(fmt::format(
                        "{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'",
                        at, s.ram_addr, r));
            }
            p.install_slots.push_back(s);
        }
    // An address left out stays 0, so writing 0 in the file has the same effect as omitting the
    // key.
    if (toml_has(rc, "runtime_exports")) {
        const toml::value& ex = toml::find(rc, "runtime_exports");
        if (toml_has(ex, "shell_entry_phys"))
            p.shell_entry_phys = toml_hex(ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (toml_has(ex, "deliver_event_ret"))
            p.deliver_event_ret = toml_hex(ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
    return p;
}

}  // namespace MorvexV4
