// Writers of settings.toml and of the one controller switch edited in place in game.toml.
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/settings_table.h"
#include "config/user_settings.h"
#include "config/value_parsers.h"
#include "platform/file_replace.h"
#include "platform/input_file.h"

namespace MorvexV4 {

namespace {

bool valid_utf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = (unsigned char)s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Collects the file; the first text that is not valid UTF-8 spoils it.
struct SettingsText {
    std::string out;
    bool ok = true;

    void line(const char* prefix, const std::string& value) { out += prefix + value + "\n"; }
    void quoted(const char* prefix, const std::string& text) {
        if (!valid_utf8(text)) ok = false;
        std::string q = "\"";
        for (unsigned char c : text) {
            switch (c) {
            case '"':
                q += "\\\"";
                break;
            case '\\':
                q += "\\\\";
                break;
            case '\b':
                q += "\\b";
                break;
            case '\t':
                q += "\\t";
                break;
            case '\n':
                q += "\\n";
                break;
            case '\f':
                q += "\\f";
                break;
            case '\r':
                q += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof(esc), "\\u%04X", c);
                    q += esc;
                } else {
                    q += (char)c;
                }
            }
        }
        line(prefix, q + "\"");
    }
    void integer(const char* prefix, int32_t v) { line(prefix, std::to_string(v)); }
    void boolean(const char* prefix, bool v) { line(prefix, v ? "true" : "false"); }
    // The forms of the table's words.
    void renderer(const char* prefix, int32_t v) {
        line(prefix, v == 2 ? "\"vulkan\"" : v == 1 ? "\"opengl\"" : "\"software\"");
    }
    void texture_filtering(const char* prefix, int32_t v) {
        line(prefix, v == 0 ? "\"nearest\"" : v == 3 ? "\"xbr\"" : "\"bilinear\"");
    }
    void fmv_filter(const char* prefix, int32_t v) {
        static const char* const kFmv[] = {"\"nearest\"", "\"bilinear\"", "\"sharp\""};
        line(prefix, v >= 0 && v <= 2 ? kFmv[v] : "\"bicubic\"");
    }
    void crt_filter(const char* prefix, int32_t v) {
        static const char* const kCrt[] = {"\"raw\"", "\"crt\"", "\"composite\"", "\"trinitron\""};
        line(prefix, v >= 1 && v <= 3 ? kCrt[v] : kCrt[0]);
    }
    void vsync(const char* prefix, int32_t v) {
        line(prefix, v == 0 ? "\"immediate\"" : v < 0 ? "\"adaptive\"" : v == 2 ? "\"vrr\"" : "\"on\"");
    }
    void aspect_ratio(const char* prefix, int32_t num) {
        line(prefix, "\"" + std::to_string(num) + ":" + std::to_string(s->aspect_den) + "\"");
    }
    void number(const char* prefix, double v) {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << v;
        line(prefix, os.str());
    }
    void path(const char* prefix, const std::filesystem::path& p, const std::filesystem::path& folder) {
        std::string s = relative_to_folder(p, folder).string();
        for (char& c : s)
            if (c == '\\') c = '/';
        quoted(prefix, s);
    }
    void resolution(const char* prefix, int32_t v) {
        for (const PsxIrPreset& p : k_psx_ir_presets)
            if (p.value == v) {
                out += std::string(prefix) + "\"" + p.key + "\"\n";
                return;
            }
        if (v >= 2 && v <= 8640) out += std::string(prefix) + std::to_string(v) + "\n";
    }

    const UserSettings* s = nullptr;  // the record being written, for a form that needs two members
};

// The table's rows of one settings.toml table, in the table's order.
#define MVX_WRITE_VIDEO(owner, game, user, env) MVX_WITH(MVX_WRITE_ROW, video, user)
#define MVX_WRITE_AUDIO(owner, game, user, env) MVX_WITH(MVX_WRITE_ROW, audio, user)
#define MVX_WRITE_ROW(want, flag, type, member, def, take, table, form, prefix) \
    if (MVX_SAME_TABLE(want, table) && s.has_##flag) w.form(prefix, s.member);
#define MVX_SAME_TABLE(a, b) (std::string_view(#a) == std::string_view(#b))

std::string settings_text(const UserSettings& s, const std::filesystem::path& folder, bool* ok) {
    SettingsText w;
    w.out =
        "# morvex user settings - written by the launcher. Safe to hand-edit.\n"
        "# Overrides the bundled game.toml; the command line overrides this file.\n\n"
        "[video]\n";
    w.s = &s;
    MORVEX_SETTINGS(MVX_WRITE_VIDEO)
    w.out += "\n[audio]\n";
    MORVEX_SETTINGS(MVX_WRITE_AUDIO)

    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
        w.out += "\n[hotkeys]\n";
        if (s.has_rewind_pad) w.integer("rewind_pad = ", s.rewind_pad);
        if (s.has_save_state_menu_pad) w.integer("save_state_menu_pad = ", s.save_state_menu_pad);
        if (s.has_fast_forward_pad) w.integer("fast_forward_pad = ", s.fast_forward_pad);
        if (s.has_fast_forward_toggle_pad) w.integer("fast_forward_toggle_pad = ", s.fast_forward_toggle_pad);
    }
    if (s.has_skip_launcher) {
        w.out += "\n[launcher]\n";
        w.boolean("skip_launcher = ", s.skip_launcher);
    }
    bool name = s.has_player_name && !s.player_name.empty();
    bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        w.out += "\n[netplay]\n";
        if (name) w.quoted("player_name = ", s.player_name);
        if (lobby) w.quoted("lobby_url = ", s.lobby_url);
    }
    if (s.has_bios_path) {
        w.out += "\n[bios]\n";
        w.path("path = ", s.bios_path, folder);
    }
    if (s.has_disc_path || s.has_disc_selected) {
        w.out += "\n[disc]\n";
        if (s.has_disc_path) w.path("path = ", s.disc_path, folder);
        if (s.has_disc_selected) w.integer("selected = ", s.disc_selected);
    }
    if (s.has_memcard_dir || s.has_memcard_card1 || s.has_memcard_card2 || s.has_memcard_enable1 ||
        s.has_memcard_enable2) {
        w.out += "\n[memcard]\n";
        if (s.has_memcard_dir) w.path("dir     = ", s.memcard_dir, folder);
        if (s.has_memcard_card1) w.path("card1   = ", s.memcard_card1, folder);
        if (s.has_memcard_card2) w.path("card2   = ", s.memcard_card2, folder);
        if (s.has_memcard_enable1) w.boolean("enable1 = ", s.memcard_enable1);
        if (s.has_memcard_enable2) w.boolean("enable2 = ", s.memcard_enable2);
    }
    bool any_player = false;
    for (int p = 0; p < 5; ++p) any_player |= s.has_pad_device[p] || s.has_pad_mode[p] || s.has_pad_deadzone[p];
    if (any_player || s.has_deadzone || s.has_multitap || s.has_multitap_analog) {
        w.out += "\n[controller]\n";
        for (int p = 0; p < 5; ++p) {
            if (s.has_pad_device[p]) w.quoted((std::string(kDevKeys[p]) + " = ").c_str(), s.pad_device[p]);
            if (s.has_pad_mode[p])
                w.line((std::string(kModeKeys[p]) + "   = ").c_str(),
                       std::string("\"") + pad_mode_to_string(s.pad_mode[p]) + "\"");
            if (s.has_pad_deadzone[p]) w.integer((std::string(kDzKeys[p]) + " = ").c_str(), s.pad_deadzone[p]);
        }
        if (s.has_multitap) w.boolean("multitap  = ", s.multitap);
        if (s.has_multitap_analog) w.boolean("multitap_analog = ", s.multitap_analog);
        if (s.has_deadzone || s.has_pad_deadzone[0])
            w.integer("deadzone  = ", s.has_pad_deadzone[0] ? s.pad_deadzone[0] : s.deadzone);
    }
    if (s.has_language) {
        w.out += "\n[localization]\n";
        w.quoted("language = ", s.language);
    }
    if (s.has_tessaly_timing_mode || s.has_tessaly_timing_extra_early || s.has_tessaly_timing_extra_late) {
        w.out += "\n[tessaly_timing]\n";
        if (s.has_tessaly_timing_mode) w.quoted("mode = ", s.tessaly_timing_mode);
        if (s.has_tessaly_timing_extra_early) w.integer("extra_early = ", s.tessaly_timing_extra_early);
        if (s.has_tessaly_timing_extra_late) w.integer("extra_late = ", s.tessaly_timing_extra_late);
    }
    *ok = w.ok;
    return w.out;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// First character other than spaces and tabs, or 0.
char lead(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    return i == std::string::npos ? '\0' : line[i];
}

bool is_controller_header(const std::string& line) {
    if (lead(line) != '[') return false;
    size_t open = line.find('['), close = line.find(']');
    if (close == std::string::npos || close < open) return false;
    std::string name = line.substr(open + 1, close - open - 1);
    size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
    return a != std::string::npos && name.substr(a, b - a + 1) == "controller";
}

bool assigns(const std::string& line, const std::string& key) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, key.size(), key) != 0) return false;
    size_t j = line.find_first_not_of(" \t", i + key.size());
    return j != std::string::npos && line[j] == '=';
}

}  // namespace

std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (path.empty() || folder.empty()) return path;
    // Drive and share forms are absolute elsewhere but never lie inside a folder here.
    if (!path.string().starts_with("/")) return path;
    std::error_code ec;
    fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return path;
    fs::path p = fs::weakly_canonical(path, ec);
    if (ec) return path;
    fs::path rel = p.lexically_relative(f);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return path;
    return rel;
}

bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    bool ok = true;
    std::string text = settings_text(settings, path.parent_path().empty() ? fs::path(".") : path.parent_path(), &ok);
    if (!ok) return false;  // a file toml11 rejects would drop every setting at the next start
    return psx_file_replace(path.c_str(), text.data(), text.size(), nullptr, 0) == 0;
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value) {
    namespace fs = std::filesystem;
    if (!key || !*key) return false;
    std::string text;
    std::error_code ec;
    if (fs::exists(path, ec) || ec) {
        // Only a missing file counts as empty: an unreadable one must not be overwritten.
        if (psx_input_file_read(path.c_str(), 4u << 20, nullptr, &text, nullptr) != PSX_INPUT_OK) return false;
    }
    const std::string k = key;
    const std::string new_line = k + " = " + (value ? "true" : "false");
    bool ends_nl = !text.empty() && text.back() == '\n';

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string l = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_controller_header(lines[i])) {
            header = i;
            break;
        }
    std::string out;
    if (header == lines.size()) {
        out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        size_t end = header + 1;
        while (end < lines.size() && lead(lines[end]) != '[') ++end;
        bool replaced = false;
        for (size_t i = header + 1; i < end; ++i) {
            if (lead(lines[i]) == '#') continue;
            if (assigns(lines[i], k)) {
                lines[i] = new_line;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            size_t at = header + 1;
            for (size_t i = header + 1; i < end; ++i)
                if (!blank(lines[i])) at = i + 1;
            lines.insert(lines.begin() + (long)at, new_line);
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += lines[i];
        }
        if (ends_nl) out += '\n';
    }
    return psx_file_replace(path.c_str(), out.data(), out.size(), nullptr, 0) == 0;
}

}  // namespace MorvexV4
