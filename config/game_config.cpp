/*
 * Builds a GameConfig from a project's TOML file. load_game_config settles the path and project
 * root, parses the document once and passes it to one reader per section, each filling its part of
 * the same config. GameLoad carries the root, the path text for messages and the executable's name
 * between readers, so it must be filled before the first one runs. Load address, entry point, text
 * size and stack base may be left out of the file and are then taken from the executable's header
 * where it can be read.
 */
#include "config/game_config.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config/game_sections.h"
#include "config/host_paths.h"
#include "config/toml_readers.h"
#include "config/widescreen_sections.h"
#include "platform/input_file.h"
#include "runtime/bios/ps1_exe.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

namespace {

// The last resort for the stack, used when neither the file nor the executable's header gives one.
constexpr uint32_t kDefaultStackBase = 0x801FFFF0u;

// A project file with its widescreen site tables stays far below this.
constexpr uint64_t kGameConfigMaxBytes = 4u << 20;

std::string read_config_text(const fs::path& path, const std::string& shown) {
    std::string text, error;
    if (psx_input_file_read(path.c_str(), kGameConfigMaxBytes, shown.c_str(), &text, &error) != PSX_INPUT_OK)
        config_fail(error);
    return text;
}

toml::value parse_config(const fs::path& path, const std::string& shown) {
    const std::string text = read_config_text(path, shown);
    try {
        return toml_parse_text(text, shown);
    } catch (const toml::syntax_error& e) {
        config_fail(fmt::format("TOML syntax error in {}: {}", shown, e.what()));
    }
}

// Values an accepted PS-X EXE header supplies for keys the file leaves out.
struct ExeGuess {
    uint32_t load_address, entry_pc, text_size, stack_base;
};

std::optional<ExeGuess> guess_from_exe(const fs::path& exe) {
    std::string error;  // a missing or rejected executable only means nothing is detected
    std::optional<Morvex::PS1Executable> parsed = Morvex::PS1ExeParser::parse_file(exe.string(), error);
    if (!parsed) return std::nullopt;
    const Morvex::PS1ExeHeader& h = parsed->header;
    // The text size is rounded up to a whole 4 KiB: 0x1234 becomes 0x2000, while 0x1000 stays
    // 0x1000. A text_size written in the file is not rounded.
    return ExeGuess{h.t_addr, h.pc0, (h.t_size + 0xFFFu) & ~0xFFFu, h.s_addr};
}

// The result refers into the document, so the document must outlive it. [game] wins when both
// blocks are present.
const toml::value& game_table(const toml::value& doc, const GameLoad& load) {
    if (doc.contains("game")) return toml::find(doc, "game");
    if (doc.contains("program")) return toml::find(doc, "program");
    config_fail(fmt::format("{}: missing [game] (or [program]) block", load.path_text));
}

std::string optional_string(const toml::value& t, const char* key) {
    return t.contains(key) ? toml::find<std::string>(t, key) : std::string();
}

}  // namespace

void read_game_section(const toml::value& doc, GameLoad& load, GameConfig& cfg) {
    const toml::value& g = game_table(doc, load);
    cfg.name = toml::find<std::string>(g, "name");
    cfg.id = optional_string(g, "id");
    cfg.region = optional_string(g, "region");
    if (g.contains("players"))
        cfg.players = static_cast<int32_t>(static_cast<uint32_t>(toml::find<toml::integer>(g, "players")));
    if (g.contains("exe"))
        load.exe_text = toml::find<std::string>(g, "exe");
    else if (g.contains("rom"))
        load.exe_text = toml::find<std::string>(g, "rom");
    else
        config_fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", load.path_text));
    cfg.exe = host_resolve(load.root, load.exe_text);

    bool all_given =
        g.contains("load_address") && g.contains("entry_pc") && g.contains("text_size") && g.contains("stack_base");
    // The executable is opened only if at least one of the four keys is missing. A key in the file
    // still beats the header, so one missing key does not replace the other three.
    std::optional<ExeGuess> guess = all_given ? std::nullopt : guess_from_exe(cfg.exe);
    if (g.contains("load_address"))
        cfg.load_address = toml_hex(g, "load_address", "game.load_address");
    else if (guess)
        cfg.load_address = guess->load_address;
    else
        config_fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
    // Unlike the load address and text size, a missing entry point is not an error: without a
    // header it falls back to the load address settled just above, which is why that one is read
    // first.
    if (g.contains("entry_pc"))
        cfg.entry_pc = toml_hex(g, "entry_pc", "game.entry_pc");
    else
        cfg.entry_pc = guess ? guess->entry_pc : cfg.load_address;
    if (g.contains("text_size"))
        cfg.text_size = toml_hex(g, "text_size", "game.text_size");
    else if (guess)
        cfg.text_size = guess->text_size;
    else
        config_fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
    // A header stack address of 0 counts as not given and leads to the default.
    if (g.contains("stack_base"))
        cfg.stack_base = toml_hex(g, "stack_base", "game.stack_base");
    else
        cfg.stack_base = guess && guess->stack_base ? guess->stack_base : kDefaultStackBase;

    // A discs list takes precedence over disc, even when the list is empty.
    if (g.contains("discs")) {
        for (const std::string& d : toml::find<std::vector<std::string>>(g, "discs"))
            cfg.discs.push_back(host_resolve(load.root, d));
    } else if (g.contains("disc")) {
        cfg.discs.push_back(toml_path(g, "disc", load.root));
    }
    if (g.contains("disc_serials")) cfg.disc_serials = toml::find<std::vector<std::string>>(g, "disc_serials");
    if (g.contains("disc_crc")) {
        // The flag tells a given CRC of 0 apart from no CRC.
        cfg.has_disc_crc = true;
        cfg.disc_crc = toml_hex(g, "disc_crc", "game.disc_crc");
    }
    // Lower-cased so that the digest's spelling in the file does not matter to a comparison; it is
    // empty when absent.
    cfg.disc_sha1 = config_lower(optional_string(g, "disc_sha1"));
}

GameConfig load_game_config(const fs::path& path) {
    GameConfig cfg;
    cfg.config_path = host_resolve(fs::path(), path.string());
    GameLoad load;
    load.path_text = cfg.config_path.string();
    std::error_code ec;
    fs::file_status st = fs::status(cfg.config_path, ec);
    // Tested before ec, because a missing file can set the error code as well and would then be
    // thrown as a failed query.
    if (st.type() == fs::file_type::not_found) config_fail(fmt::format("game config not found: {}", load.path_text));
    if (ec) throw fs::filesystem_error("cannot query game config", cfg.config_path, ec);
    cfg.project_root = find_project_root(cfg.config_path);
    // The section readers resolve relative paths against this root, not against the current
    // directory.
    load.root = cfg.project_root;
    toml::value doc = parse_config(cfg.config_path, load.path_text);

    // The order decides which fault a file with several is reported for.
    read_game_section(doc, load, cfg);
    read_netplay_section(doc, cfg);
    read_recompiler_settings(doc, load, cfg);
    read_video_offer_and_shards(doc, cfg);
    read_recompiler_sites(doc, cfg);
    read_vsync_query(doc, load, cfg);
    read_widescreen_group(doc, load.path_text, cfg);
    cfg.runtime = parse_runtime_block(doc, cfg.project_root);
    read_draw_distance_clamps(doc, load.path_text, cfg);
    return cfg;
}

}  // namespace MorvexV4
