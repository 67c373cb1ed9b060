// The built-in plugins: each is an activation callback that reads its feature's options from the
// committed plan and hands them to the part of the program that implements the enhancement.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_builtin_plugins.h"
#include "mods/mod_host_links.h"
#include "mods/mod_runtime.h"
#include "runtime/bus/memory.h"
#include "runtime/gte/pgxp.h"

namespace MorvexV4 {

// Turns option text from the committed plan into settings for the enhancements. Static
// constructors register one callback per plugin id; when the runtime activates a plugin, its
// callback looks up the options, passes them through the two value rules here and calls a host
// link or runtime function. A missing or unusable value falls back to a default in the callback,
// so activation does not fail on it.
bool builtin_option_true(bool found, const std::string& text) { return found && text == "true"; }

// strtol reports overflow only through errno and never clears it, so errno is zeroed first. The
// end pointer rejects text without digits and trailing characters: "8" gives 8, while "8x", "8 ",
// "0" and "-3" give the fallback.
long builtin_option_integer(bool found, const std::string& text, long fallback) {
    if (!found || text.empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v <= 0) return fallback;
    return v;
}

namespace {

// The zeroed buffer is a valid empty string even if the lookup writes nothing, and an option that
// is not found reads as false.
bool fixed_bool(const char* package, const char* feature, const char* option) {
    char buf[16] = {};
    const bool found = psx_mod_option_value(package, feature, option, buf, sizeof buf) != 0;
    return builtin_option_true(found, buf);
}

long fixed_int(const char* package, const char* feature, const char* option, long fallback) {
    char buf[32] = {};
    const bool found = psx_mod_option_value(package, feature, option, buf, sizeof buf) != 0;
    return builtin_option_integer(found, buf, fallback);
}

// "uncapped" wins over "multiplier", which is then not even read. Without a usable multiplier the
// factor is 4.
void builtin_fast_loading_activate() {
    const char* p = "psx.enhancement.fast-loading";
    if (fixed_bool(p, "fast-loading", "uncapped"))
        g_mod_host_links.set_load_acceleration(0, 0);
    else
        g_mod_host_links.set_load_acceleration((unsigned)fixed_int(p, "fast-loading", "multiplier", 4), 0);
}

// One of the two arguments is zero in either mode: instant passes 0 and a budget (32 by default),
// otherwise a multiplier (4 by default) and 0 are passed.
void builtin_cd_speed_activate() {
    const char* p = "psx.enhancement.cd-speed";
    if (fixed_bool(p, "cd-speed", "instant"))
        g_mod_host_links.set_disc_speed(0, (unsigned)fixed_int(p, "cd-speed", "instant_budget", 32));
    else
        g_mod_host_links.set_disc_speed((unsigned)fixed_int(p, "cd-speed", "multiplier", 4), 0);
}

// Activation itself makes the request; the two options only refine it and count as off when
// absent.
void builtin_pgxp_activate() {
    const char* p = "psx.enhancement.pgxp";
    pgxp_mod_request(1, fixed_bool(p, "pgxp", "cpu_mode") ? 1 : 0, fixed_bool(p, "pgxp", "culling") ? 1 : 0);
}

// Having no image is not an error: the artwork is left unset and a message is printed.
void builtin_bezel_activate() {
    char path[1024] = {};
    if (psx_mod_current_resource_path("artwork", path, sizeof path))
        g_mod_host_links.set_bezel_artwork(path);
    else
        std::printf("morvex: bezel artwork enabled with no image selected\n");
}

void builtin_8mb_ram_activate() { psx_mod_set_main_ram_8mb(1); }

void builtin_hd_textures_activate() {
    char buf[16] = {};
    const bool found = psx_mod_current_option_value("replacements", buf, sizeof buf) != 0;
    // Replacements are on when the option is absent, but any present text other than "true" turns
    // them off. Dumping below has the opposite default.
    const bool replacements = !found || builtin_option_true(found, buf);
    // The lookup fills the buffer: it must run before the text is taken from it, so not as an
    // argument beside it (the order in which arguments are evaluated is unspecified).
    char dump[16] = {};
    const bool dump_found = psx_mod_current_option_value("dump", dump, sizeof dump) != 0;
    const bool dumping = builtin_option_true(dump_found, dump);
    psx_mod_set_hd_texture_pack("pack", replacements ? 1 : 0, dumping ? 1 : 0);
}

// Runs during static initialisation, before main, so the ids are registered without any explicit
// call.
__attribute__((constructor)) void psx_register_builtin_speed_plugins() {
    (void)psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    (void)psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}
__attribute__((constructor)) void psx_register_builtin_pgxp_plugin() {
    (void)psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}
__attribute__((constructor)) void psx_register_builtin_bezel_plugin() {
    (void)psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}
__attribute__((constructor)) void psx_register_builtin_ram_plugins() {
    (void)psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}
__attribute__((constructor)) void psx_register_builtin_hd_textures_plugin() {
    (void)psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}

}  // namespace

// Empty because the reference alone matters: a linker takes an object from a static library only
// when something needs one of its symbols, and without the object its constructors would not run.
void mod_builtin_plugins_linked() {}

}  // namespace MorvexV4
