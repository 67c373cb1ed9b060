// The mod runtime's record, start-up on the mods folder, the commit of a launch and the guarded
// writes into guest memory. Everything runs on the start-up thread and then on the emulation
// thread, without locks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/launch_timing.h"
#include "content/gpu_hd_textures.h"
#include "mods/mod_builtin_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/motion.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

RuntimeMods& mod_state() {
    static RuntimeMods s;
    return s;
}

namespace {

// Nothing in the program installs an archive (a launcher does, through install_archive); one
// left in the mods folder or in installed/ would otherwise be passed over without a word.
void note_archives(const fs::path& root) {
    for (const fs::path& dir : {root, root / "installed"}) {
        std::vector<fs::path> found;
        std::error_code ec;
        // A missing or unreadable folder sets `ec`, which ends the walk at once and leaves the
        // list empty, so a mods folder without installed/ is no error.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string ext = it->path().extension().string();
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            // A separate error code, so an entry that cannot be examined doesn't end the walk over
            // the rest. Such an entry counts as a file and is still reported.
            std::error_code fec;
            if (ext == ".zip" && !it->is_directory(fec)) found.push_back(it->path());
        }
        // Directory order is unspecified; sorting keeps the messages in the same order from run to
        // run.
        std::sort(found.begin(), found.end());
        for (const fs::path& p : found)
            std::fprintf(stderr,
                         "morvex: %s is a package archive and is not installed; unpack it into %s/<id>/<version>/\n",
                         p.c_str(), (root / "installed").c_str());
    }
}

// Held outside the RuntimeMods record, so drop_committed_plan leaves it alone;
// mod_runtime_initialize empties it explicitly.
std::string& session_plan_fp() {
    static std::string fp;
    return fp;
}

// Persistent data of the program: $XDG_DATA_HOME/morvex, else ~/.local/share/morvex.
fs::path data_folder() {
    const char* xdg = env_get("XDG_DATA_HOME");
    // A variable that is set but empty counts as unset, here and for HOME below.
    if (xdg && *xdg) return fs::path(xdg) / "morvex";
    const char* home = env_get("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share" / "morvex";
    std::error_code ec;
    return fs::temp_directory_path(ec) / "morvex";
}

// Makes a single path component of a game id: every byte other than an ASCII letter, a digit, '-'
// or '_' becomes '_', so "AB.12/c" gives "AB_12_c" and neither a separator nor ".." can get
// through. An empty id gives "game".
std::string pack_folder_name(const std::string& game_id) {
    std::string out;
    for (char c : game_id) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += keep ? c : '_';
    }
    return out.empty() ? "game" : out;
}

// Gives a default pack folder to each selected package that targets this game (or "*") and carries
// the texture plugin, if its feature has no folder yet. It needs the catalog and the loaded
// choices, so it runs after scan and load_state.
void give_texture_packs_folders(RuntimeMods& s) {
    const std::string part = pack_folder_name(s.game_id);
    for (const auto& [id, versions] : s.manager.catalog) {
        const ModPackage* p = s.manager.selected_package(id);
        if (!p) continue;
        bool targets = false;
        for (const ModTarget& t : p->targets) targets |= t.game_id == s.game_id || t.game_id == "*";
        if (!targets) continue;
        for (const ModPlugin& plugin : p->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            const std::string& f = plugin.feature;
            // A path that is already chosen is kept; only an empty one gets the default.
            if (!s.manager.feature_resource_path(id, f, "pack").empty()) continue;
            const ModResource* pack = nullptr;
            for (const ModResource& r : p->resources)
                if (r.feature == f && r.id == "pack" && (r.format == "folder" || r.format == "directory")) {
                    pack = &r;
                    break;
                }
            if (!pack) continue;
            std::error_code ec;
            // Made absolute so that the stored choice doesn't depend on the working directory.
            // Each later step runs only while `ec` is clear, and folders that already exist are no
            // error.
            const fs::path folder = fs::absolute(s.manager.root / "texture-packs" / part, ec);
            if (!ec) fs::create_directories(folder / "replacements", ec);
            if (!ec) fs::create_directories(folder / "dumps", ec);
            if (ec) {
                std::fprintf(stderr, "morvex: texture pack folder: %s\n", ec.message().c_str());
                // A folder that cannot be made costs only this plugin its default; start-up goes
                // on.
                continue;
            }
            std::string why;
            if (!s.manager.set_feature_resource_path(id, f, "pack", folder, &why))
                std::fprintf(stderr, "morvex: texture pack folder: %s\n", why.c_str());
        }
    }
}

bool main_write(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

// Writes the whole replacement when there are no fields, otherwise only the bytes of each field,
// leaving the gaps between them as the guest has them. With address 0x80010000 and a two-byte
// field at offset 4, it writes 0x80010004 and 0x80010005, then marks two bytes at 0x00010004. It
// checks nothing itself: callers compare the expected bytes first.
void apply_main_write(const ModResolution::Write& w) {
    if (w.fields.empty()) {
        for (size_t i = 0; i < w.replacement.size(); ++i)
            psx_host_write_byte((uint32_t)(w.address + i), w.replacement[i]);
        dirty_ram_mark_executable_range((uint32_t)w.address & 0x1FFFFFFFu, (uint32_t)w.replacement.size());
        return;
    }
    for (const ModResolution::Write::Field& f : w.fields) {
        for (size_t j = 0; j < f.bytes.size(); ++j)
            psx_host_write_byte((uint32_t)(w.address + f.offset + j), f.bytes[j]);
        dirty_ram_mark_executable_range((uint32_t)(w.address + f.offset) & 0x1FFFFFFFu, (uint32_t)f.bytes.size());
    }
}

}  // namespace

// The extents and tracks can point into the plan's resource bytes, so they are emptied before the
// plan that owns those bytes is replaced.
void drop_committed_plan(RuntimeMods& s) {
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.audio_tracks.clear();
    s.extent_base_lba = 0;
    s.plan = ModResolution{};
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc_path.clear();
    s.plan_applied = s.disc_patches_enabled = s.disc_plan_rejected = s.local_view_active = false;
    s.last_error.clear();
}

bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t apply_address,
                            const fs::path& main_exe, std::string* error) {
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& s = mod_state();
    // Choices set aside by an earlier netplay session must not be put back over the ones about to
    // be loaded.
    s.offline_manager_before_netplay.reset();
    mod_builtin_plugins_linked();
    mod_runtime_set_session_plan_fp("");
    s.manager.set_root({});
    drop_committed_plan(s);
    s.game_id.clear();
    s.exe_sha256.clear();
    s.disc_sha256.clear();
    s.disc_path.clear();
    s.apply_pc = 0;
    // drop_committed_plan doesn't touch these two flags. `initialized` stays false until the end,
    // so after a failed start the later calls treat mods as off.
    s.initialized = s.plan_rejected = false;
    s.manager.set_root(mods_root);
    s.game_id = game_id;
    // The segment bits are dropped so that the dispatch test matches through any mirror:
    // 0x80010000 and 0xA0010000 both become 0x00010000.
    s.apply_pc = apply_address & 0x1FFFFFFFu;
    if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) {
        if (error) *error = s.last_error;
        return false;
    }
    for (const std::string& text : s.manager.manifest_errors)
        std::fprintf(stderr, "morvex: mod manifest ignored: %s\n", text.c_str());
    note_archives(s.manager.root);
    for (const std::string& id : s.manager.dormant_selections())
        std::printf("morvex: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    give_texture_packs_folders(s);
    // An executable that cannot be hashed doesn't fail the start. The digest stays empty for
    // resolution to judge, and the error is cleared so that it isn't taken for a later failure.
    if (!sha256_file(main_exe, s.exe_sha256, &s.last_error)) {
        s.exe_sha256.clear();
        s.last_error.clear();
    }
    s.initialized = true;
    return true;
}

bool mod_runtime_prepare_resources(const fs::path& disc_path, std::string* error) {
    RuntimeMods& s = mod_state();
    HostLaunchTimingScope stage(HOST_LAUNCH_PREPARE_RESOURCES);
    // With mods off there is nothing to prepare, and that counts as success so that the launch
    // goes on.
    if (!s.initialized) {
        stage.set_ok(true);
        return true;
    }
    const bool ok = s.manager.prepare_resources(s.game_id, disc_path, data_folder() / "imports", &s.last_error, false);
    if (ok)
        stage.set_ok(true);
    else if (error)
        *error = s.last_error;
    return ok;
}

bool mod_runtime_commit(const fs::path& disc_path, std::string* error, bool offline) {
    RuntimeMods& s = mod_state();
    HostLaunchTimingScope stage(HOST_LAUNCH_COMMIT);
    s.local_view_active = false;
    if (!s.initialized) {
        stage.set_ok(true);
        return true;
    }
    // The digest is kept per path: committing again with the same path skips the hash, so a file
    // replaced under that path keeps its old digest until another path is committed or the runtime
    // is initialized again.
    if (disc_path != s.disc_path) {
        std::string digest;
        {
            HostLaunchTimingScope hash(HOST_LAUNCH_DISC_HASH);
            if (!disc_path.empty()) psx_mod_counter_add("startup.disc_hash", 1);
            std::string dropped;
            // A failed hash leaves an empty digest and drops the message; the commit goes on and
            // resolution sees a disc without a digest.
            if (sha256_file(disc_path, digest, &dropped))
                hash.set_ok(true);
            else
                digest.clear();
        }
        s.disc_path = disc_path;
        s.disc_sha256 = digest;
    }
    // Preparation comes before resolve, which works on the same manager; if it fails, the
    // previously installed plan is left as it was.
    if (!mod_runtime_prepare_resources(disc_path, error)) return false;
    ModResolution plan;
    {
        HostLaunchTimingScope resolve(HOST_LAUNCH_RESOLVE);
        plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
        resolve.set_ok(plan.ok);
    }
    // One flag decides both: an offline commit saves the choices and skips the netplay checks, any
    // other does the reverse.
    const bool ok = install_plan(std::move(plan), offline, !offline, error);
    stage.set_ok(ok);
    return ok;
}

bool mod_runtime_prepare_for_launcher(const fs::path& disc_path, std::string* error) {
    return mod_runtime_commit(disc_path, error, true);
}
// Answers false for every path, so a caller always has to take the full preparation.
bool mod_runtime_try_prepare_cached(const fs::path&) { return false; }

void mod_runtime_set_session_plan_fp(const std::string& fp) { session_plan_fp() = fp; }
const std::string& mod_runtime_session_plan_fp() { return session_plan_fp(); }
const std::string& mod_runtime_fingerprint() { return mod_state().plan.fingerprint; }
const fs::path& mod_runtime_root() { return mod_state().manager.root; }
const fs::path& mod_runtime_effective_disc_path() { return mod_state().effective_disc_path; }

// Resolves the current choices afresh instead of reading the committed plan, and passes an empty
// disc digest so that the result doesn't depend on the disc image's hash.
std::string mod_runtime_plan_fingerprint_portable() {
    RuntimeMods& s = mod_state();
    if (!s.initialized) return {};
    const ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, "", false);
    if (!plan.ok) return {};
    // One resource without bytes in memory, or without a 64-character digest, makes the whole
    // answer empty.
    for (const ModResolution::Resource& r : plan.resources)
        if (!r.bytes || r.sha256.size() != 64) return {};
    return plan.fingerprint;
}

// No agreed fingerprint means nothing to check. Once there is one, an empty local fingerprint
// fails just as a different one does, but the message then leaves out the two 16-character
// prefixes.
bool mod_runtime_verify_session_plan_fp(std::string* error) {
    const std::string& want = session_plan_fp();
    if (want.empty()) return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    if (!here.empty() && here == want) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!here.empty()) *error += " (host " + want.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

void mod_runtime_activate_plugins() {
    RuntimeMods& s = mod_state();
    HostLaunchTimingScope stage(HOST_LAUNCH_PLUGIN_ACTIVATION);
    // These resets run even without a usable plan, so settings from an earlier activation don't
    // outlive it.
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    gpu_hd_textures_shutdown();
    if (s.initialized && s.plan.ok) {
        // The activation callbacks build the appended data anew. Without this, a second activation
        // would add to the first one's lists.
        s.disc_extents.clear();
        s.audio_tracks.clear();
        s.extent_base_lba = 0;
        // The window is open only while the activation callbacks run.
        s.append_window_open = true;
        mod_runtime_run_activation_callbacks();
        s.append_window_open = false;
        mod_runtime_build_hook_tables();
    }
    stage.set_ok(true);
}

// A restored state replaces guest memory, so the plan's bytes have to be written again. The guards
// are checked only if the plan had not yet been applied in this run.
void mod_runtime_on_savestate_loaded() {
    RuntimeMods& s = mod_state();
    if (!s.initialized || !s.plan.ok || s.local_view_active) return;
    if (!s.plan_applied) {
        // The bytes memory holds once the whole plan is in, by address. Writes are entered in plan
        // order, so where two overlap the later one wins, as it does when they are applied.
        std::map<uint32_t, uint8_t> after;
        for (const ModResolution::Write& w : s.plan.writes) {
            if (!main_write(w)) continue;
            if (w.fields.empty())
                for (size_t i = 0; i < w.replacement.size(); ++i) after[(uint32_t)(w.address + i)] = w.replacement[i];
            for (const ModResolution::Write::Field& f : w.fields)
                for (size_t j = 0; j < f.bytes.size(); ++j) after[(uint32_t)(w.address + f.offset + j)] = f.bytes[j];
        }
        for (const ModResolution::Write& w : s.plan.writes) {
            if (!main_write(w)) continue;
            for (size_t i = 0; i < w.expected.size(); ++i) {
                const uint32_t a = (uint32_t)(w.address + i);
                const uint8_t b = (uint8_t)psx_read_byte(a);
                const auto it = after.find(a);
                // The state may have been saved before or after the plan was applied, so either
                // byte passes. With 0x10 expected and 0x20 written, 0x10 and 0x20 are accepted and
                // 0x30 rejects the plan.
                if (b == w.expected[i] || (it != after.end() && it->second == b)) continue;
                std::fprintf(stderr,
                             "morvex: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                             "failed)\n",
                             s.plan.fingerprint.c_str(), a);
                // Leaves `plan_applied` false, so the check at the apply address can still run;
                // the plugins' savestate callbacks are skipped.
                return;
            }
        }
    }
    bool applied = false;
    // After a rejection at the apply address memory stays untouched, but the plugins still get
    // their callbacks.
    if (!s.plan_rejected)
        for (const ModResolution::Write& w : s.plan.writes)
            if (main_write(w)) {
                apply_main_write(w);
                applied = true;
            }
    // Keeps a later dispatch of the apply address from checking the expected bytes against memory
    // that is already patched.
    s.plan_applied = true;
    for (const ModResolution::Plugin& p : s.plan.plugins)
        mod_runtime_call_plugin(p, "savestate callback", mod_invoke_savestate_plugin);
    if (applied) std::printf("morvex: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
}

}  // namespace MorvexV4

namespace MorvexV4 {
namespace {

// The plan's memory writes at its apply address, kept out of the frameless test every dispatch
// makes.
[[gnu::noinline]] void apply_at_dispatch(RuntimeMods& s) {
    // Every guard of every write is checked before the first byte is written, so a plan goes in
    // whole or not at all. Unlike after a restore, a byte that already has its new value fails
    // here unless it equals the expected one.
    for (const ModResolution::Write& w : s.plan.writes) {
        if (!main_write(w)) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t a = (uint32_t)(w.address + i);
            if ((uint8_t)psx_read_byte(a) == w.expected[i]) continue;
            std::fprintf(stderr,
                         "morvex: mod plan %s rejected at 0x%08X (expected-byte guard failed; memory writes skipped, "
                         "disc changes and plugins stay active)\n",
                         s.plan.fingerprint.c_str(), a);
            // Setting `plan_applied` as well makes the rejection final: later dispatches don't
            // check again, and a savestate restore skips the writes.
            s.plan_applied = s.plan_rejected = true;
            return;
        }
    }
    s.plan_applied = true;
    if (s.plan.writes.empty()) return;
    for (const ModResolution::Write& w : s.plan.writes)
        if (main_write(w)) apply_main_write(w);
    std::printf("morvex: applied mod plan %s\n", s.plan.fingerprint.c_str());
}

}  // namespace
}  // namespace MorvexV4

extern "C" void mod_runtime_on_dispatch(uint32_t target) {
    using namespace MorvexV4;
    RuntimeMods& s = mod_state();
    // `plan_applied` makes this a one-time step; after it, each dispatch costs only these tests.
    if (s.initialized && !s.plan_applied && (target & 0x1FFFFFFFu) == s.apply_pc) apply_at_dispatch(s);
}
