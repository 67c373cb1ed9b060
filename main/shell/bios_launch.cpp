/*
 * Settles which BIOS file the session runs and activates the backend that matches it. The chooser
 * takes a candidate from the given or remembered path, validation identifies it by size and CRC-32
 * or has a module built for it, and activation comes last. When no candidate holds, control passes
 * to the built-in image, the picker or an empty result. s_bios_exe_dir feeds the module checks:
 * while it is empty, modules count as unsupported and such images are refused.
 */
#include "main/shell/bios_launch.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "config/brindle_port.h"
#include "config/game_options.h"
#include "config/host_keymap.h"
#include "config/host_paths.h"
#include "config/user_settings.h"
#include "main/shell/disc_launch.h"
#include "runtime/bios/bios_module.h"
#include "runtime/bios/bios_view.h"
#include "runtime/cdrom/digest.h"

const char* const s_bundled_bios_rel = "bios/openbios.bin";
std::string s_bios_exe_dir;
int s_openbios_allowed = 1;

namespace {

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

bool modules_supported() { return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()); }

// No selectable backend and no module can be built: only the built-in image can run.
bool user_bios_impossible() { return !psx_bios_has_selectable() && !modules_supported(); }

const char* display_name(const psx_bios_backend* b) {
    return b && b->image && b->image->image_id ? b->image->image_id : "(unnamed)";
}

// The && order matters: activation is tried last, once the file is known to exist and its size and
// CRC-32 have selected the bundled backend itself. Any failure warns the player and gives an empty
// path.
fs::path use_builtin(const char* argv0) {
    const psx_bios_backend* bundled = psx_bios_bundled();
    const fs::path p = resolve_bios_path(s_bundled_bios_rel, argv0);
    if (path_exists(p) && bundled && bios_backend_for_file(p, nullptr, nullptr) == bundled &&
        psx_bios_activate(bundled))
        return p;
    launcher_warning("Bundled BIOS Missing",
                     std::string("This build ships its own BIOS (") + display_name(bundled) +
                         "), but the bundled image is missing or does not match.\n\nExpected next "
                         "to the executable:\n" +
                         (*s_bundled_bios_rel ? s_bundled_bios_rel : "(default path)") + "\n\nReinstall or rebuild.");
    return fs::path();
}

}  // namespace

// Tries the path from the working folder first, then the name resolve_bios_rom offers. Relative
// text goes on to the executable's folder and its ancestors, and last to a morvex-v4 folder
// beneath them. The result need not exist: an unmatched path comes back as it was given, so
// callers test it with path_exists. Null or empty text gives an empty path.
fs::path resolve_bios_path(const char* text, const char* argv0) {
    if (!text || !*text) return fs::path();
    const fs::path p(text);
    if (path_exists(p)) return absolute_or_same(p);
    const fs::path rom = MorvexV4::resolve_bios_rom(p);
    if (rom != p) return absolute_or_same(rom);
    if (MorvexV4::host_path_is_absolute(text)) return p;
    const fs::path exe_dir = absolute_or_same(exe_dir_from_argv(argv0));
    const fs::path up = find_upward(exe_dir, text);
    if (!up.empty()) return up / p;
    for (fs::path dir = exe_dir;; dir = dir.parent_path()) {
        const fs::path arg = dir / p;
        // A result equal to the argument counts as no alternative found, so the walk moves on to
        // the parent folder.
        const fs::path r = MorvexV4::resolve_bios_rom(arg);
        if (r != arg && path_exists(r)) return r;
        // The root's parent is the root itself, and a relative folder ends in an empty parent.
        // Both tests are needed for the walk to end in either case.
        if (dir.parent_path().empty() || dir.parent_path() == dir) break;
    }
    const fs::path v4 = find_upward(exe_dir, (fs::path("morvex-v4") / p).string());
    if (!v4.empty()) return v4 / "morvex-v4" / p;
    return p;
}

// A null result still fills the outputs as far as the read got: a file that cannot be opened
// leaves both at 0, while an unknown image reports its real length and CRC, which
// validate_bios_for_launch needs for the module lookup and the mismatch text.
const psx_bios_backend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* length_out) {
    if (crc_out) *crc_out = 0;
    if (length_out) *length_out = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return nullptr;
    if (length_out) *length_out = size;
    // The running value starts at all ones and is inverted once after the loop, so the pieces
    // chain into the same CRC as a single pass over the file.
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<char> piece(1u << 16);
    uint64_t got = 0;
    while (got < size) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        crc = crc32_update(crc, piece.data(), static_cast<uint64_t>(n));
        got += static_cast<uint64_t>(n);
    }
    // A read that stops early must not be compared, because its CRC covers just part of the image.
    if (got < size) return nullptr;
    crc = ~crc;
    if (crc_out) *crc_out = size ? crc : 0;
    const uint32_t n = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < n; ++i) {
        const psx_bios_backend* b = psx_bios_registry_entry(i);
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

std::string bios_accepted_images(void) {
    std::string text;
    auto add = [&](const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
    const uint32_t n = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < n; ++i) {
        const psx_bios_backend* b = psx_bios_registry_entry(i);
        if (b && b->image && !b->image->bundled)
            add(std::string(display_name(b)) + " (" + std::to_string(b->image->size / 1024) + " KB)");
    }
    // Images a module can be built for are added after the linked ones, and a model whose name
    // already appears in the text is left out so that it is not offered twice.
    if (modules_supported())
        for (uint32_t i = 0; const psx_known_bios_image* k = psx_bios_known_image(i); ++i)
            if (text.find(k->model) == std::string::npos)
                add(std::string(k->model) + " (" + std::to_string(k->size / 1024) + " KB, built on first use)");
    if (text.empty()) text = "(this build ships its own BIOS)";
    return text;
}

bool validate_bios_for_launch(const fs::path& path) {
    uint32_t crc = 0;
    uint64_t length = 0;
    if (const psx_bios_backend* b = bios_backend_for_file(path, &crc, &length)) return psx_bios_activate(b) != 0;
    // The length test guards the cast: a file of 4 GiB + 512 KB would otherwise shrink to 524288
    // bytes and could pass for a 512 KB image.
    const char* known = modules_supported() && length <= UINT32_MAX
                            ? psx_bios_module_known_id(crc, static_cast<uint32_t>(length))
                            : nullptr;
    if (known) {
        // The notice appears before the acquire call because that call may compile for a minute; a
        // cached module needs no such warning.
        if (!psx_bios_module_is_cached(path.c_str(), s_bios_exe_dir.c_str()))
            launcher_message(
                LAUNCHER_INFO, "Preparing your BIOS",
                std::string(known) +
                    " is not part of this build, so it will be compiled from your own image now. This happens once "
                    "and can take a minute; the game starts when it finishes.");
        char error[256] = {};
        const psx_bios_backend* b =
            psx_bios_module_acquire(path.c_str(), s_bios_exe_dir.c_str(), 1, error, sizeof error);
        if (b) return psx_bios_activate(b) != 0;
        launcher_warning("BIOS Not Prepared",
                         std::string("Could not build a backend for this BIOS: ") + error +
                             "\n\nSee the log beside the executable. Clear the BIOS field to play on the "
                             "bundled OpenBIOS.");
        return false;
    }
    char text[512];
    std::snprintf(
        text, sizeof text,
        "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build accepts: "
        "%s\n\nThe compiled-in code would execute against mismatched data and crash.",
        static_cast<unsigned long long>(length), crc, bios_accepted_images().c_str());
    launcher_warning("BIOS Mismatch", text);
    return false;
}

fs::path choose_bios_for_launch(const BiosChoiceInput& in) {
    if (psx_bios_registry_seeded_count() == 0) {
        launcher_warning(
            "Setup host — finish Generate & rebuild",
            "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & rebuild "
            "in the launcher. After that succeeds, open this same shortcut again — it starts the game from "
            "build-release/ (where bios/, mods/, and settings live).\n\nOr run build-release/<game>.exe directly.");
        return fs::path();
    }
    const bool builtin_ok = s_openbios_allowed && psx_bios_bundled();
    // Here no image but the built-in one could find a backend, so the given and remembered paths
    // are not even looked at.
    if (builtin_ok && user_bios_impossible()) return use_builtin(in.argv0);
    fs::path candidate;
    if (in.bios_given && !in.bios_path.empty()) {
        candidate = resolve_bios_path(in.bios_path.c_str(), in.argv0);
    } else {
        // The remembered file is consulted just when no path was given. A given path that does not
        // exist goes on to the built-in image or the picker instead.
        const fs::path remembered = read_cached_path(in.argv0, "bios.cfg");
        if (path_exists(remembered)) candidate = remembered;
    }
    if (!path_exists(candidate)) {
        // The built-in image comes before the picker, so the player is asked for a file when the
        // built-in one is disallowed or not linked.
        if (builtin_ok) return use_builtin(in.argv0);
        const std::string accepted = bios_accepted_images();
        launcher_message(
            LAUNCHER_INFO, s_picker_game_name + " — PlayStation BIOS needed",
            s_picker_game_name +
                " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, select "
                "your PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
                accepted +
                ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise "
                "legally obtain it.\n\n(This is NOT the game disc — that is asked for next.)");
        const std::string title = s_picker_game_name + " — Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
        const PickerFilters filters = {{"PlayStation BIOS (*.bin)", "*.bin"}, {"All Files (*.*)", "*.*"}};
        fs::path picked;
        // A refused file brings the picker back until one is accepted or the pick yields nothing.
        // The path is cached after validation, so a refused file is not remembered.
        while (pick_runtime_file(title, filters, &picked, "--bios")) {
            if (validate_bios_for_launch(picked)) {
                write_cached_path(in.argv0, "bios.cfg", picked);
                return picked;
            }
        }
        return fs::path();
    }
    // An existing candidate that is refused does not open the picker: the built-in image takes
    // over if it may, and otherwise the launch gets an empty path.
    if (validate_bios_for_launch(candidate)) return candidate;
    if (builtin_ok) return use_builtin(in.argv0);
    return fs::path();
}
