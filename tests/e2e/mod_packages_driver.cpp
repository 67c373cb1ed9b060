// A test program over a mods folder: every run is a new package manager on the folder (scan,
// then load_state), one command through the manager's own functions, and state.toml saved
// after a change of choices, as a program that owns the choices would. Nothing in morvex
// installs or selects packages (no front end does), so this is how the tests drive it.
//
//   mod_packages_driver <mods> install <archive>
//   mod_packages_driver <mods> enable <package> <feature> on|off
//   mod_packages_driver <mods> option <package> <feature> <option> <value>
//   mod_packages_driver <mods> select <package> <version>
//   mod_packages_driver <mods> remove <package> <version>
//   mod_packages_driver <mods> show
//   mod_packages_driver <mods> state-samples
//
// Prints "ok" (or "installed <id> <version>") or "error: <message>", then for show one line per
// fact; exits 0 unless the folder itself cannot be read.
#include <cstdio>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/selection_rules.h"

namespace {

using namespace MorvexV4;

int usage() {
    std::fprintf(stderr, "usage: mod_packages_driver <mods> <command> [arguments]\n");
    return 2;
}

int report(bool ok, const std::string& error, const ModPackageManager& m, bool save) {
    if (!ok) {
        std::printf("error: %s\n", error.c_str());
        return 0;
    }
    std::string why;
    if (save && !m.save_state(&why)) {
        std::printf("error: %s\n", why.c_str());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

// Every feature of every selected version with its effective state, option values and resource
// paths; then implicit features, diagnostics, ignored manifests and dormant selections.
void show(const ModPackageManager& m) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    const std::map<std::string, ModSelection> effective = m.effective_selections(&implicit, &diagnostics);
    for (const auto& [id, versions] : m.catalog) {
        const ModPackage* p = m.selected_package(id);
        if (!p) continue;
        std::printf("package %s %s\n", id.c_str(), p->version.c_str());
        const auto s = effective.find(id);
        const ModSelection none;
        for (const ModFeature& f : p->features) {
            const bool on = feature_effectively_enabled(f, s == effective.end() ? none : s->second);
            std::printf("feature %s/%s %s\n", id.c_str(), f.id.c_str(), on ? "on" : "off");
            for (const ModOption& o : p->options)
                if (o.feature == f.id)
                    std::printf("option %s/%s/%s = %s\n", id.c_str(), f.id.c_str(), o.id.c_str(),
                                m.feature_option_value(id, f.id, o.id).c_str());
            for (const ModResource& r : p->resources)
                if (r.feature == f.id)
                    std::printf("resource %s/%s/%s = %s\n", id.c_str(), f.id.c_str(), r.id.c_str(),
                                m.feature_resource_path(id, f.id, r.id).string().c_str());
        }
    }
    for (const ModResolution::ImplicitFeature& i : implicit)
        std::printf("implicit %s/%s by %s/%s\n", i.package.c_str(), i.feature.c_str(), i.required_by_package.c_str(),
                    i.required_by_feature.c_str());
    for (const ModResolution::Diagnostic& d : diagnostics) std::printf("diagnostic %s\n", d.message.c_str());
    for (const std::string& e : m.manifest_errors) std::printf("manifest-error %s\n", e.c_str());
    for (const std::string& id : m.dormant_selections()) std::printf("dormant %s\n", id.c_str());
}

// Texts that TOML must escape, stored for packages that are not installed (nothing checks them).
void state_samples(ModPackageManager& m) {
    ModSelection& s = m.selections["sample.with.dots"];
    s.version = "1.0.0-rc.1";
    ModFeatureSelection& f = s.features["feature.one"];
    f.enabled = true;
    f.enabled_set = true;
    f.values["ui.scale"] = "2";
    f.values["quote"] = "say \"hi\"";
    f.values["backslash"] = "C:\\mods\\x";
    f.values["lines"] = "one\ntwo\r\nthree";
    f.values["control"] = std::string("bell\x07 nul\x01 esc\x1B del\x7F tab\t end");
    f.values["unicode"] = "caf\xC3\xA9 \xE2\x98\x83";
    f.resources["pack"] = "/packs/a \"b\"/c";
    m.source_bindings["disc.main"] = "/discs/main disc.cue";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    ModPackageManager m(argv[1]);
    std::string error;
    if (!m.scan(&error) || !m.load_state(&error)) {
        std::printf("error: %s\n", error.c_str());
        return 1;
    }
    const std::string command = argv[2];
    const std::vector<std::string> a(argv + 3, argv + argc);
    if (command == "install" && a.size() == 1) {
        std::string id, version;
        if (!m.install_archive(a[0], &id, &version, &error)) return report(false, error, m, false);
        std::printf("installed %s %s\n", id.c_str(), version.c_str());
        return 0;
    }
    if (command == "enable" && a.size() == 3)
        return report(m.set_feature_enabled(a[0], a[1], a[2] == "on", &error), error, m, true);
    if (command == "option" && a.size() == 4)
        return report(m.set_feature_option(a[0], a[1], a[2], a[3], &error), error, m, true);
    if (command == "select" && a.size() == 2) return report(m.select_version(a[0], a[1], &error), error, m, true);
    if (command == "remove" && a.size() == 2) return report(m.remove_version(a[0], a[1], &error), error, m, false);
    if (command == "show" && a.empty()) {
        show(m);
        return 0;
    }
    if (command == "state-samples" && a.empty()) {
        state_samples(m);
        return report(true, "", m, true);
    }
    return usage();
}
