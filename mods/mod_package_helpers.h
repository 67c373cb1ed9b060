// The small rules every part of the package side shares: identifiers, versions, web links, safe
// package-relative names, canonical integers, digests, hex bytes, value encodings, whole-file
// reading, entry conditions, and look-ups of a package's features, options and resources.
// Not for callers outside mods/ (and their tests).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "mods/mod_package.h"

namespace MorvexV4 {

// --- Texts ---

// 1 to 96 bytes of "a"-"z", "0"-"9", "-", "." and "_", neither beginning nor ending with ".".
// The one rule for package, feature, option, resource, provider, source and plugin ids.
bool valid_identifier(std::string_view text);

struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;  // everything after the first "-"
    bool valid = false;      // when false, nothing else means anything
};
// MAJOR.MINOR.PATCH of digit runs (leading zeros allowed, each fitting int64), an optional single
// trailing ".", then optionally "-" and any text. "+" is no separator.
SemanticVersion parse_semver(const std::string& text);

// A case-sensitive prefix test for "https://" or "http://"; nothing more.
bool valid_web_url(std::string_view text);

// Whether a text names a file or folder inside whatever folder it is joined to: 1 to 512 bytes,
// no leading "/" or "\", no drive prefix, no NUL byte, and once "." and "name/.." are folded
// (both "/" and "\" separate) no ".." left, no trailing separator and not the folder itself.
bool safe_archive_name(std::string_view text);

// A package-relative text the manifest wrote, joined to the package folder; "\" separates too.
std::filesystem::path package_path(const std::filesystem::path& directory, const std::string& text);

// The whole text is a signed 64-bit decimal that prints back the same: no "+", no leading
// zeros, no blanks, no "-0". `value` is written only on success.
bool parse_canonical_int64(std::string_view text, int64_t& value);

// Exactly 64 characters of "0"-"9" and "a"-"f".
bool valid_sha256_text(std::string_view text);

// Two hex digits a byte (either case); "_" and white space may fall anywhere and are skipped.
// An odd digit count answers false with `bytes` untouched; a bad digit answers false with the
// bytes converted before it. The empty text gives true and no bytes.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& bytes);

// Exact manifest names; on failure the enumerator keeps its value.
bool parse_value_encoding(std::string_view text, ModValueEncoding& encoding);
bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp& op);
// Bytes the encoding covers in a guard (1, 2, 4 or 8) and the largest value it encodes.
uint32_t value_encoding_width(ModValueEncoding encoding);
uint64_t value_encoding_max(ModValueEncoding encoding);
// Whether 8 guard bytes hold LUI r then ORI r, r (r not 0), both little-endian.
bool linked_lui_ori_pair(const uint8_t* bytes);

// Reads a whole regular file of at most 256 MiB, opened without blocking. On failure `*error`
// (when given) becomes "cannot open <path>" (missing or not openable), "<path>: is not a regular
// file", "<path>: is larger than 268435456 bytes" or "cannot read <path>"; `bytes` is then empty.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);

// Lowercase hex SHA-256 of the bytes.
std::string fingerprint_text(std::string_view text);

// --- Look-ups: the first match in manifest order, or null ---

// A package without [[feature]] tables: its one feature is the synthesised "legacy", switched
// with the package as a whole.
bool legacy_package(const ModPackage& package);

const ModFeature* find_feature(const ModPackage& package, std::string_view feature);
const ModOption* find_option(const ModPackage& package, std::string_view feature, std::string_view option);
const ModResource* find_resource(const ModPackage& package, std::string_view feature, std::string_view resource);

// Whether a text is a selectable value of the option: "true"/"false"; a declared choice value;
// a canonical integer within the bounds and on the step grid from min.
bool valid_option_value(const ModOption& option, std::string_view value);

// The order of an ordered_integer constraint over values from `value_of` (option id -> text).
// Any other kind answers false with the message untouched; fewer than two options hold. On a
// broken pair `*message` (when given) names both options (label, else id).
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_of, std::string* message);

// --- Manifest entries ---

// Fills `conditions` from an entry's when_option/when_value and `when` keys, and checks that
// each names an option of `feature` with a selectable value. Throws std::runtime_error with a
// message that begins with `what` (the entry's kind), or toml11's error for a wrong type.
void read_conditions(const toml::value& entry, const std::vector<ModOption>& options, const std::string& feature,
                     std::map<std::string, std::string>& conditions, const std::string& what);

}  // namespace MorvexV4
