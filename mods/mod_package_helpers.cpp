/*
 * Turns manifest text into checked values, reads files, and finds entries inside a package. No
 * function here keeps state between calls: each works from its arguments and answers with a bool,
 * a pointer, a value or an exception. Low-level text rules sit at the bottom and others build on
 * them, so canonical integer parsing decides integer option values, and those decide which entry
 * conditions and ordering constraints hold. Loosening one of the low rules therefore changes what
 * several callers accept.
 */
#include "mods/mod_package_helpers.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "mods/manifest_keys.h"
#include "platform/hex_digit.h"
#include "platform/input_file.h"
#include "runtime/cdrom/digest.h"

namespace MorvexV4 {

namespace {

constexpr size_t kIdentifierMax = 96;
constexpr size_t kArchiveNameMax = 512;
constexpr uint64_t kFileMax = 0x10000000;  // 256 MiB: payloads and archives alike

// Explicit ranges keep the answer independent of the locale. Upper case is refused, so two
// accepted ids cannot differ in case alone.
bool id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A non-empty run of ASCII digits that fits a signed 64-bit integer; leading zeros allowed.
bool digit_run(std::string_view text, int64_t& value) {
    // Without this test an empty run would pass as 0, and parse_semver would take "1..2" for a
    // full version.
    if (text.empty()) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Checked before the result is kept: 9223372036854775807 passes, while for
        // 9223372036854775808 the multiplication still fits and adding the last 8 overflows, so
        // the run is refused. The caller's value is written only after the whole run is accepted.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return false;
    }
    value = v;
    return true;
}

// Both characters count on every platform, so a manifest gets the same verdict wherever it is
// loaded.
bool separator(char c) { return c == '/' || c == '\\'; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// Never returns normally. read_conditions depends on that, as it uses a pointer right after a null
// test that ends in this call.
void manifest_fail(const std::string& message) { throw std::runtime_error(message); }

// The three names match the table in mod_channel_from_name, so a name survives the trip both ways;
// change them together. A value outside the enumerators also reads as "stable".
const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    default: return "stable";
    }
}

// On an unknown name the caller's channel keeps its value, so a default set beforehand survives.
bool mod_channel_from_name(const std::string& name, ModChannel& channel) {
    static constexpr std::pair<std::string_view, ModChannel> values[] = {
        {"stable", ModChannel::stable}, {"experimental", ModChannel::experimental}, {"developer", ModChannel::developer}};
    for (const auto& [text, value] : values) {
        if (name == text) {
            channel = value;
            return true;
        }
    }
    return false;
}

bool valid_identifier(std::string_view text) {
    // The empty test comes first because front() and back() need at least one character. The dot
    // rules also refuse "." and "..", so an id can never be one of those folder names, while
    // "a..b" passes.
    if (text.empty() || text.size() > kIdentifierMax || text.front() == '.' || text.back() == '.') return false;
    for (char c : text)
        if (!id_byte(c)) return false;
    return true;
}

// Cuts the prerelease off first, then reads the three numbers from what is left. Each early return
// leaves valid false, though major or minor may already be filled in, so callers must test valid
// before they read a number.
SemanticVersion parse_semver(const std::string& text) {
    SemanticVersion v;
    std::string_view rest = text;
    // Cutting here keeps dots in the prerelease from being counted as version dots: "1.2.3-rc-1.4"
    // gives "rc-1.4" and leaves "1.2.3". "1.2.3-" gives an empty prerelease, the same as no dash.
    const size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        v.prerelease = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
    }
    const size_t dot1 = rest.find('.');
    if (dot1 == std::string_view::npos || !digit_run(rest.substr(0, dot1), v.major)) return v;
    const size_t dot2 = rest.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || !digit_run(rest.substr(dot1 + 1, dot2 - dot1 - 1), v.minor)) return v;
    const size_t dot3 = rest.find('.', dot2 + 1);
    const std::string_view patch =
        dot3 == std::string_view::npos ? rest.substr(dot2 + 1) : rest.substr(dot2 + 1, dot3 - dot2 - 1);
    if (!digit_run(patch, v.patch)) return v;
    v.valid = dot3 == std::string_view::npos || dot3 + 1 == rest.size();
    return v;
}

bool valid_web_url(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

// Decides from the text alone and never looks at the disk, so the answer does not depend on
// whether the file exists.
bool safe_archive_name(std::string_view text) {
    if (text.empty() || text.size() > kArchiveNameMax) return false;
    // A rooted name joined to a folder with the path operator / would replace the folder instead
    // of extending it.
    if (separator(text[0])) return false;
    const char c0 = text[0];
    if (text.size() >= 2 && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) && text[1] == ':') return false;
    // No file name holds a NUL, and the file calls would stop at it: the name opened would not be
    // the name checked.
    if (text.find('\0') != std::string_view::npos) return false;

    // Lexical normalisation as the standard library does it, with both separators: "." elements
    // go, "name/.." folds, and a path that ends in a separator, ".", or a folded ".." keeps a
    // trailing separator (an empty last element).
    std::vector<std::string_view> kept;
    // Set when the last element is empty, "." or "..". Such a text names a folder by its form, as
    // "a/b/.." does, and is refused even though "a" is still kept.
    bool trailing = false;
    size_t start = 0;
    // The bound includes text.size() so that a final separator yields one more, empty, element.
    // For "a/" the second round starts at 2, finds an empty last piece and sets trailing; for
    // "a/b" the start moves from 2 to 4 and the loop ends.
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !separator(text[end])) ++end;
        const std::string_view piece = text.substr(start, end - start);
        const bool last = end >= text.size();
        if (piece.empty() || piece == ".") {
            if (last) trailing = true;
        } else if (piece == "..") {
            // Tested at each step and not just at the end: "a/../../b" empties the list at the
            // first ".." and fails at the second, though a plain count at the end would still see
            // "b". "a/../b" passes.
            if (kept.empty()) return false;  // climbs above its start
            kept.pop_back();
            if (last) trailing = true;
        } else {
            kept.push_back(piece);
        }
        start = end + 1;
    }
    return !kept.empty() && !trailing;
}

// Only some platforms treat a backslash as a separator, hence the rewrite. The text itself is not
// checked here, so it should have passed safe_archive_name first.
std::filesystem::path package_path(const std::filesystem::path& directory, const std::string& text) {
    std::string relative = text;
    for (char& c : relative)
        if (c == '\\') c = '/';
    return directory / relative;
}

bool parse_canonical_int64(std::string_view text, int64_t& value) {
    if (text.empty()) return false;
    int64_t v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes no plus sign and no leading blank and ignores the locale. It stops at the
    // first character it can't use, so "12px" is caught by the comparison of end with last.
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last) return false;
    // from_chars still accepts "007" and "-0", which print back as "7" and "0" and fail here. Each
    // number thus has one spelling, and comparing two accepted texts compares their numbers.
    if (std::to_string(v) != text) return false;
    value = v;
    return true;
}

// Upper case is refused so that an accepted digest can be compared as plain text with the output
// of fingerprint_text.
bool valid_sha256_text(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes) {
    std::string compact;
    compact.reserve(text.size());
    // Fillers are removed before pairing, so they may even split a byte: "D E_AD" becomes "DEAD"
    // and gives 0xDE, 0xAD. The parity test below counts digits only.
    for (char c : text)
        if (c != '_' && !blank(c)) compact.push_back(c);
    if (compact.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < compact.size(); i += 2) {
        const int hi = hex_digit_value(compact[i]);
        const int lo = hex_digit_value(compact[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

bool parse_value_encoding(std::string_view text, ModValueEncoding& encoding) {
    static constexpr std::pair<std::string_view, ModValueEncoding> values[] = {
        {"u8", ModValueEncoding::u8},
        {"u16le", ModValueEncoding::u16le},
        {"u32le", ModValueEncoding::u32le},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
    };
    for (const auto& [name, value] : values) {
        if (text == name) {
            encoding = value;
            return true;
        }
    }
    return false;
}

bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp& op) {
    static constexpr std::pair<std::string_view, ModIntegerPredicateOp> values[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
        {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
    };
    for (const auto& [name, value] : values) {
        if (text == name) {
            op = value;
            return true;
        }
    }
    return false;
}

// The MIPS pair is two 4-byte instructions, so its width is 8 although it carries a 32-bit value.
// Use the width for the guard span, not for the size of the number.
uint32_t value_encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    case ModValueEncoding::mips_lui_ori_u32: return 8;
    }
    return 8;
}

// The default covers u32le and the MIPS pair, which both carry a full 32 bits, the pair as two
// 16-bit halves.
uint64_t value_encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8: return 0xFF;
    case ModValueEncoding::u16le: return 0xFFFF;
    default: return 0xFFFFFFFFu;
    }
}

// Reads exactly 8 bytes, which the caller must provide. In each word the opcode is bits 26 to 31,
// the source register 21 to 25 and the target 16 to 20. 0x3C048001 followed by 0x34841234 passes:
// opcodes 0x0F and 0x0D, register 4 throughout. The low 16 bits are ignored because they hold the
// value. Register 0 is refused because it discards writes.
bool linked_lui_ori_pair(const uint8_t* b) {
    const uint32_t w0 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    const uint32_t w1 = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    const uint32_t r = (w0 >> 16) & 0x1F;
    return (w0 >> 26) == 0x0F && ((w0 >> 21) & 0x1F) == 0 && r != 0 && (w1 >> 26) == 0x0D &&
           ((w1 >> 21) & 0x1F) == r && ((w1 >> 16) & 0x1F) == r;
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error) {
    auto fail = [error](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    // A pipe would hold the open and a device never end: only a regular file is read.
    PsxInputStatus status = PSX_INPUT_OK;
    std::string why;
    std::FILE* f = psx_input_file_open(path.c_str(), kFileMax, nullptr, &status, &why);
    if (!f) return fail(status == PSX_INPUT_NOT_REGULAR || status == PSX_INPUT_TOO_LARGE ? why
                                                                                      : "cannot open " + path.string());
    bytes.clear();
    // The size only serves to reserve memory. If seeking or telling fails, the loop below still
    // reads to the end. The rewind is needed to start reading from the first byte, and it clears
    // the stream's error flag too.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0) bytes.reserve(static_cast<size_t>(size));
        std::rewind(f);
    }
    uint8_t chunk[65536];
    bool bad = false, over = false;
    // The limit is tested before the insert, so the vector never grows past it; a file of exactly
    // 268435456 bytes is accepted.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        // A file that grows while it is read is measured by what was read.
        if (bytes.size() + n > kFileMax) {
            over = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // fread answers 0 both at the end and on an error, so only ferror tells them apart, and it
    // must be asked before the stream is closed.
    bad = std::ferror(f) != 0;
    std::fclose(f);
    // A partial read is never handed out. clear() alone would keep the capacity, up to 256 MiB,
    // hence the request to shrink.
    if (over || bad) {
        bytes.clear();
        bytes.shrink_to_fit();
        return fail(over ? path.string() + ": is larger than " + std::to_string(kFileMax) + " bytes"
                         : "cannot read " + path.string());
    }
    return true;
}

std::string fingerprint_text(std::string_view text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    // Byte i fills characters 2i and 2i + 1, high half first: 0x3C becomes "3c".
    for (size_t i = 0; i < 32; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

bool legacy_package(const ModPackage& package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

// The result points into the package's own vector, as with the other look-ups, so it is good only
// while the package lives and that vector is unchanged.
const ModFeature* find_feature(const ModPackage& package, std::string_view feature) {
    for (const ModFeature& f : package.features)
        if (f.id == feature) return &f;
    return nullptr;
}

// Option ids are looked up within a feature, so the same id under two features names two options.
const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view option) {
    for (const ModOption& o : package.options)
        if (o.feature == feature && o.id == option) return &o;
    return nullptr;
}

const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view resource) {
    for (const ModResource& r : package.resources)
        if (r.feature == feature && r.id == resource) return &r;
    return nullptr;
}

bool valid_option_value(const ModOption& option, std::string_view value) {
    switch (option.type) {
    case ModOptionType::boolean: return value == "true" || value == "false";
    case ModOptionType::choice:
        for (const ModChoice& c : option.choices)
            if (c.value == value) return true;
        return false;
    case ModOptionType::integer: {
        int64_t v = 0;
        if (!parse_canonical_int64(value, v)) return false;
        // The step test also keeps the remainder below from dividing by zero. With min 10 and step
        // 4, 18 passes because 8 % 4 is 0, and 20 fails because 10 % 4 is 2.
        if (v < option.min || v > option.max || option.step <= 0) return false;
        // v >= min, so the unsigned difference is exact.
        return (static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min)) % static_cast<uint64_t>(option.step) == 0;
    }
    }
    return false;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of, std::string* message) {
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    auto name_of = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature, id);
        return o ? o->label : id;
    };
    const std::vector<std::string>& ids = constraint.options;
    // Comparing neighbours is enough to order the whole list, and equal values pass in both
    // directions. For nondecreasing values 2, 5, 4 the first pair holds and the second fails, and
    // the message names that pair only.
    for (size_t i = 1; i < ids.size(); ++i) {
        int64_t earlier = 0, later = 0;
        if (!parse_canonical_int64(value_of(ids[i - 1]), earlier) || !parse_canonical_int64(value_of(ids[i]), later)) {
            if (message) *message = "constraint references a non-integer value";
            return false;
        }
        const bool up = constraint.direction == ModConstraintDirection::nondecreasing;
        if (up ? earlier > later : earlier < later) {
            if (message)
                *message = name_of(ids[i - 1]) + (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                           name_of(ids[i]);
            return false;
        }
    }
    return true;
}

// The map is added to, not cleared, so pairs already in it take part in the conflict and validity
// checks. It is filled before the checks at the end, so after an exception it may hold unchecked
// pairs.
void read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                     std::map<std::string, std::string>& conditions, const std::string& what) {
    const std::string when_option = key_optional<std::string>(entry, "when_option", "");
    const std::string when_value = key_optional<std::string>(entry, "when_value", "");
    if (when_option.empty() != when_value.empty())
        manifest_fail(what + " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (entry.contains("when")) {
        // std::map: the pairs come in ascending byte order of their ids.
        const auto when = toml::find<std::map<std::string, std::string>>(entry, "when");
        for (const auto& [id, value] : when) {
            // An id may appear both in when_option and in the table as long as the two values are
            // the same text.
            const auto it = conditions.find(id);
            if (it != conditions.end() && it->second != value) manifest_fail(what + " has conflicting conditions for " + id);
            conditions[id] = value;
        }
    }
    // Checking the merged map puts both spellings of a condition through the same rules.
    for (const auto& [id, value] : conditions) {
        const ModOption* option = nullptr;
        for (const ModOption& o : options) {
            if (o.feature == feature && o.id == id) {
                option = &o;
                break;
            }
        }
        if (!option) manifest_fail(what + " references unknown option");
        if (!valid_option_value(*option, value)) manifest_fail(what + " condition has invalid option value");
    }
}

}  // namespace MorvexV4
