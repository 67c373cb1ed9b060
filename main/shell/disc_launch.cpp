/*
 * Picks the disc image to mount and checks its identity before the launch. Each candidate in
 * choose_disc_for_launch is first turned into its mountable path and then has to pass
 * validate_disc_for_launch; an empty result means that no image was accepted. Roster entries,
 * serials and configured paths are matched by upper-cased file stem, so folder, extension and
 * ASCII case don't count. g_disc_serials is shared state read during validation, so it has to be
 * filled before a disc is chosen.
 */
#include "main/shell/disc_launch.h"

#include <cctype>
#include <filesystem>

#include "config/brindle_port.h"
#include "config/game_options.h"
#include "config/host_keymap.h"
#include "config/host_paths.h"
#include "config/user_settings.h"
#include "mods/mod_runtime.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/disc_identity.h"

std::unordered_map<std::string, std::string> g_disc_serials;
std::string s_picker_game_name = "Morvex";

namespace {

bool file_exists(const std::string& p) {
    // With the error_code overload a failed lookup counts as absent instead of throwing.
    std::error_code ec;
    return !p.empty() && fs::exists(fs::path(p), ec);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

std::string disc_stem_upper(const std::string& path) {
    std::string p = path;
    // Outside Windows fs::path does not split at backslashes, so without this "D:\games\Disc1.cue"
    // would keep its folders in the stem; with it the result is DISC1.
    for (char& c : p)
        if (c == '\\') c = '/';
    return upper(fs::path(p).stem().string());
}

int roster_index_for_disc(const std::vector<std::string>& roster, const std::string& path) {
    if (path.empty()) return -1;
    const std::string stem = disc_stem_upper(path);
    // The first match wins when two images share a stem.
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_stem_upper(roster[i]) == stem) return static_cast<int>(i);
    return -1;
}

std::string resolve_selected_disc(const std::vector<std::string>& roster, int number, const std::string& configured) {
    if (roster.size() < 2 || number < 1 || static_cast<size_t>(number) > roster.size()) return configured;
    const std::string& pick = roster[static_cast<size_t>(number) - 1];
    // With number 2 and roster image "b/Game2.cue", a configured "/x/game2.chd" is kept, so a copy
    // of the right disc in another place or format isn't swapped for the roster's.
    if (!configured.empty() && disc_stem_upper(configured) == disc_stem_upper(pick)) return configured;
    return pick;
}

std::string normalize_disc_path_for_launch(const std::string& path) {
    if (path.empty()) return path;
    const MorvexV4::DiscPathResolution r = MorvexV4::resolve_disc_path(fs::path(path));
    return r.mount_path.empty() ? path : r.mount_path.string();
}

std::string expected_serial_for_disc(const std::string& path, const std::string& configured_serial) {
    // Once the map holds a serial, configured_serial is ignored: an image missing from the map
    // gets an empty serial, which validate_disc_for_launch takes as nothing to compare.
    if (g_disc_serials.empty()) return configured_serial;
    const auto it = g_disc_serials.find(disc_stem_upper(path));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

bool validate_disc_for_launch(const std::string& path, const std::string& configured_serial) {
    const std::string serial = expected_serial_for_disc(path, configured_serial);
    const MorvexV4::DiscIdentity id = MorvexV4::identify_disc(path, serial, 0, false, false, nullptr);
    // An image the drive could never mount is refused here, with the reader's own words.
    if (!id.mount_error.empty()) {
        launcher_warning("Disc Image Not Usable", id.mount_error + ".");
        return false;
    }
    const bool serial_ok = serial.empty() || id.serial_match;
    std::string message = id.reason;
    if (id.image_opened && id.iso_found && !serial_ok && message.empty())
        message = "The disc header is readable, but it does not contain the expected game ID " + upper(serial) +
                  " in the early disc metadata.";
    if (!id.image_opened) {
        launcher_warning("Disc Image Not Found", message + "\n\nSelected path:\n" + path);
        return false;
    }
    if (!id.iso_found || !serial_ok)
        launcher_warning(
            "Disc Image Warning",
            message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    return true;
}

std::string session_disc_path(const std::string& stock) {
    const std::string effective = MorvexV4::mod_runtime_effective_disc_path().string();
    if (effective.empty()) return stock;
    std::printf("morvex: stock disc remains %s; mounting private mod cache %s\n", stock.c_str(), effective.c_str());
    return effective;
}

std::string choose_disc_for_launch(const DiscChoiceInput& in) {
    // An explicit disc is final: if it fails the check, the result is empty and no other source is
    // tried.
    if (in.disc_given) {
        const std::string p = normalize_disc_path_for_launch(in.cli_disc);
        return validate_disc_for_launch(p, in.configured_serial) ? p : std::string();
    }
    if (!in.have_project && in.configured_disc.empty()) return std::string();
    if (!in.configured_disc.empty()) {
        std::string p = in.configured_disc;
        if (!MorvexV4::host_path_is_absolute(p)) {
            const fs::path found = resolve_existing_runtime_path(p.c_str(), in.argv0);
            if (!found.empty()) p = found.string();
        }
        p = normalize_disc_path_for_launch(p);
        // file_exists goes first so that a stale path falls through to the next source without a
        // warning dialog.
        if (file_exists(p) && validate_disc_for_launch(p, in.configured_serial)) return p;
    }
    const fs::path remembered = read_cached_path(in.argv0, "disc.cfg");
    if (!remembered.empty()) {
        const std::string p = normalize_disc_path_for_launch(remembered.string());
        if (file_exists(p) && validate_disc_for_launch(p, in.configured_serial)) return p;
    }
    const std::string title = "Select " + s_picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    const PickerFilters filters = {
        {"PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)", "*.cue;*.bin;*.img;*.iso;*.car;*.chd"},
        {"All Files (*.*)", "*.*"}};
    fs::path picked;
    // A refused image brings the picker back; the loop ends when an image passes or
    // pick_runtime_file returns false.
    while (pick_runtime_file(title, filters, &picked, "--disc")) {
        const std::string p = normalize_disc_path_for_launch(picked.string());
        if (validate_disc_for_launch(p, in.configured_serial)) {
            // Only an accepted pick is remembered, in its normalized form, for the cached lookup
            // above on a later run.
            write_cached_path(in.argv0, "disc.cfg", fs::path(p));
            return p;
        }
    }
    return std::string();
}
