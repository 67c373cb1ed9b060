// The user's choices in state.toml: format 1 or 2 read, format 2 written. Every text written
// goes through quote_toml, so whatever the records hold reads back as the same bytes.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "config/toml_readers.h"
#include "mods/manifest_keys.h"
#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "mods/selection_rules.h"
#include "platform/file_replace.h"
#include "platform/input_file.h"

namespace MorvexV4 {

namespace {

namespace fs = std::filesystem;

// The names tried are ".bad" and then ".bad.1" to ".bad.999", a thousand in all.
constexpr int kBadNamesMax = 1000;
// The choices of thousands of packages fit many times over.
constexpr uint64_t kStateMaxBytes = 16u << 20;

// A TOML basic string. Control bytes other than tab may not stand in one as they are.
std::string quote_toml(const std::string& text) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char, the bytes of a UTF-8 sequence would be
    // negative, pass the test for control bytes and be escaped wrongly.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Values are kept as text whatever their type in the file: true becomes "true" and 5 becomes "5".
// Other kinds, such as floats, arrays and tables, are refused. After the next save they stand in
// the file as strings.
std::string scalar_text(const toml::value& v, const char* message) {
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_string()) return v.as_string().str;
    manifest_fail(message);
}

void read_values(const toml::value& table, std::map<std::string, std::string>& values, const char* message) {
    if (!table.contains("values")) return;
    for (const auto& [key, value] : toml::find(table, "values").as_table()) values[key] = scalar_text(value, message);
}

// Fills the two maps as it goes and reports bad input through manifest_fail. Packages must be read
// before features: a package record is assigned whole, which would wipe feature records already
// stored under the same id.
void read_state(const toml::value& root, std::map<std::string, ModSelection>& selections,
                std::map<std::string, fs::path>& bindings) {
    const int64_t format = key_required<int64_t>(root, "format_version");
    if (format != 1 && format != 2) manifest_fail("unsupported state format_version");
    if (root.contains("sources")) {
        for (const auto& [key, value] : toml::find(root, "sources").as_table()) {
            if (!valid_identifier(key) || !value.is_string()) manifest_fail("invalid shared source binding");
            bindings[key] = fs::path(value.as_string().str);
        }
    }
    if (root.contains("package")) {
        for (const toml::value& t : key_array(root, "package")) {
            ModSelection s;
            const std::string id = key_required<std::string>(t, "id");
            if (!valid_identifier(id)) manifest_fail("invalid state package id");
            s.enabled = key_lenient<bool>(t, "enabled", false);
            s.version = key_lenient<std::string>(t, "version", "");
            read_values(t, s.values, "state option values must be scalar");
            // Only legacy packages use these keys, so a boolean enabled or at least one value
            // marks the record. That lets save_state write them again even when the package is not
            // in the catalog.
            s.legacy_record = (t.contains("enabled") && toml::find(t, "enabled").is_boolean()) || !s.values.empty();
            // If an id occurs twice, the later record replaces the earlier one.
            selections[id] = std::move(s);
        }
    }
    // Format 1 files end here; a feature array in one is ignored.
    if (format != 2 || !root.contains("feature")) return;
    for (const toml::value& t : key_array(root, "feature")) {
        const std::string package = key_required<std::string>(t, "package_id");
        const std::string id = key_required<std::string>(t, "id");
        if (!valid_identifier(package) || !valid_identifier(id)) manifest_fail("invalid state feature identity");
        ModFeatureSelection f;
        f.enabled = key_required<bool>(t, "enabled");
        // A feature record must carry its enabled key, so a feature that was read counts as
        // explicitly chosen from here on.
        f.enabled_set = true;
        read_values(t, f.values, "state feature option values must be scalar");
        if (t.contains("resources")) {
            for (const auto& [key, value] : toml::find(t, "resources").as_table()) {
                if (!valid_identifier(key)) manifest_fail("invalid state feature resource id");
                if (!value.is_string()) manifest_fail("state feature resource paths must be strings");
                f.resources[key] = value.as_string().str;
            }
        }
        // Creates the package's selection when the file has no package record for it, with an
        // empty version.
        selections[package].features[id] = std::move(f);
    }
}

// Moves a file that did not load to the first free "<path>.bad", "<path>.bad.1", ...: the next
// start then begins from no choices, and the player still has the file. The text that follows
// the failure message.
std::string move_aside(const fs::path& path) {
    for (int n = 0; n < kBadNamesMax; ++n) {
        fs::path bad = path;
        bad += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        std::error_code ec;
        // The link itself is examined, so a dangling symbolic link counts as a taken name and is
        // not overwritten. Any status other than not found, errors included, moves on to the next
        // number.
        if (fs::symlink_status(bad, ec).type() != fs::file_type::not_found) continue;
        fs::rename(path, bad, ec);
        if (ec) return " (cannot move it aside: " + ec.message() + ")";
        return " (moved to " + bad.string() + ")";
    }
    return " (cannot move it aside: every name up to " + path.string() + ".bad." + std::to_string(kBadNamesMax - 1) +
           " is taken)";
}

void add_line(std::string& out, const std::string& key, const std::string& value) {
    out += quote_toml(key) + " = " + quote_toml(value) + "\n";
}

}  // namespace

// Both maps are emptied first, so a missing file is a success that leaves no choices.
bool ModPackageManager::load_state(std::string* error) {
    selections.clear();
    source_bindings.clear();
    const fs::path path = root / "state.toml";
    const std::string shown = path.string();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    // Tested before ec, because a missing file may set the error code too and must not be reported
    // as a failure. A dangling link is not missing here, as the link is not followed.
    if (st.type() == fs::file_type::not_found) return true;
    if (ec) {
        if (error) *error = shown + ": " + ec.message();
        return false;
    }
    std::string body, why;
    const PsxInputStatus status = psx_input_file_read(path.c_str(), kStateMaxBytes, nullptr, &body, &why);
    if (status == PSX_INPUT_NOT_REGULAR || status == PSX_INPUT_TOO_LARGE) {
        // Not a file with bad choices in it: left where the player put it.
        if (error) *error = why;
        return false;
    }
    try {
        // A failed read is thrown to join the parse errors below: the file is moved aside and the
        // message says where it went.
        if (status != PSX_INPUT_OK) throw std::runtime_error(why);
        read_state(toml_parse_text(body, shown), selections, source_bindings);
        return true;
    } catch (const std::exception& e) {
        // The file reader already names the file it could not open or decode.
        const std::string message = e.what();
        // Adds the path only when the message lacks it, so it is not shown twice.
        const std::string text = message.starts_with(shown + ": ") ? message : shown + ": " + message;
        const std::string moved = move_aside(path);
        if (error) *error = text + moved;
        return false;
    }
}

bool ModPackageManager::save_state(std::string* error) const {
    auto fail = [error](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    std::error_code ec;
    fs::create_directories(root, ec);
    // The error code is tested and not the result, which is also false when the directory already
    // exists.
    if (ec) return fail("cannot create mods directory: " + ec.message());

    // The format key has to precede every table header, since in TOML a key belongs to the last
    // header above it.
    std::string out = "format_version = 2\n";
    if (!source_bindings.empty()) {
        out += "\n[sources]\n";
        for (const auto& [id, path] : source_bindings) add_line(out, id, path.string());
    }
    // Every record is written, including those of packages that are not installed, so their
    // choices are still there if the package comes back.
    for (const auto& [id, s] : selections) {
        out += "\n[[package]]\n";
        out += "id = " + quote_toml(id) + "\n";
        if (!s.version.empty()) out += "version = " + quote_toml(s.version) + "\n";
        const ModPackage* p = find_selected(catalog, id, s);
        // The manifest decides when the package is found. Otherwise the mark set by the setters or
        // by read_state does.
        if (p ? legacy_package(*p) : s.legacy_record) {
            out += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
            if (!s.values.empty()) {
                // This header attaches to the package record just written. It has to follow the
                // enabled key, which would otherwise be read as one of the option values.
                out += "[package.values]\n";
                for (const auto& [option, value] : s.values) add_line(out, option, value);
            }
        }
    }
    for (const auto& [id, s] : selections) {
        const ModPackage* p = find_selected(catalog, id, s);
        for (const auto& [feature, f] : s.features) {
            bool enabled = f.enabled;
            // A record made only by setting an option or a path holds no decision on the switch.
            // The declared default is written then, since read_state insists on an enabled key in
            // each feature record.
            if (!f.enabled_set && p) {
                if (const ModFeature* declared = find_feature(*p, feature)) enabled = declared->default_enabled;
            }
            out += "\n[[feature]]\n";
            out += "package_id = " + quote_toml(id) + "\n";
            out += "id = " + quote_toml(feature) + "\n";
            out += std::string("enabled = ") + (enabled ? "true" : "false") + "\n";
            if (!f.values.empty()) {
                out += "[feature.values]\n";
                for (const auto& [option, value] : f.values) add_line(out, option, value);
            }
            if (!f.resources.empty()) {
                out += "[feature.resources]\n";
                for (const auto& [resource, path] : f.resources) add_line(out, resource, path);
            }
        }
    }

    // Written to a temporary file, flushed and renamed over state.toml: the file always holds the
    // old or the new choices, never neither.
    const fs::path path = root / "state.toml";
    char why[256] = "";
    if (psx_file_replace(path.c_str(), out.data(), out.size(), why, sizeof why) == 0) return true;
    const std::string reason = why;
    // The failure is sorted by how the platform's text begins, so a change of those words in the
    // file replacement code needs the same change here. Anything not recognised falls to the last
    // message.
    if (reason.starts_with("rename failed")) return fail("cannot publish state: " + reason);
    if (reason.starts_with("cannot create temporary file") || reason.starts_with("invalid arguments"))
        return fail("cannot write " + path.string() + ": " + reason);
    return fail("cannot finish " + path.string() + ": " + reason);
}

}  // namespace MorvexV4
