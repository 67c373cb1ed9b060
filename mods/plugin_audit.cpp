// The plugin audit: which registered plugins no manifest below some folders declares, so that
// they could never run. A diagnostic for package authors and release checks.
#include <set>
#include <system_error>

#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& roots) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            audit.errors.push_back(root.string() + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(root, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec) || type_ec) continue;  // also when its type cannot be told
            if (it->path().filename() != "manifest.toml") continue;
            ModPackage package;
            std::string why;
            if (!ModPackageManager::read_manifest(it->path(), package, &why)) {
                audit.errors.push_back(why);
                continue;
            }
            ++audit.manifests;
            for (const ModPlugin& p : package.plugins) declared.insert(p.id);
        }
        if (ec) audit.errors.push_back(root.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!declared.count(id)) audit.undeclared.push_back(id);
    return audit;
}

}  // namespace MorvexV4
