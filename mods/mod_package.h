// One mod package version, as its manifest.toml describes it once read and checked. Every record
// is a plain value: the catalog copies, moves and filters packages freely, and records refer to
// one another only by id texts (feature, option and package ids), never by pointer or index.
// Texts hold the UTF-8 the manifest gave; vectors keep manifest order. mods/README.md maps the
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace MorvexV4 {

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModConstraintDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

// "experimental" for 1, "developer" for 2, "stable" for 0 and anything else.
const char* mod_channel_name(ModChannel channel);
// Exact names only; on any other text answers false and leaves `channel` alone.
bool mod_channel_from_name(const std::string& name, ModChannel& channel);

struct ModAuthorLink {
    std::string name;
    std::string url;
};

// The digests are kept as written; empty means the target does not pin that digest.
struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

// One package dependency; `version` is a version requirement, "*" when the manifest gives none.
struct ModRequirement {
    std::string id;
    std::string version;
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    // Only on the one feature "legacy" that stands in for a package without [[feature]] tables.
    bool legacy = false;
};

struct ModChoice {
    std::string value;
    std::string label;
};

// Values are texts everywhere: "true"/"false", a choice value, or a canonical decimal integer.
struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;  // counted from min
    std::vector<ModChoice> choices;
    std::string disabled_by;  // a boolean option of the same feature, or empty
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;  // as written, for a file picker
    std::string file_description;
    std::string format = "file";  // "file", "directory", "folder", "psx-disc" or "n64-rom"
    bool required = false;
    int64_t size = 0;     // exact size of verified media, else 0
    std::string sha256;   // lowercase digest of verified media, else empty
    std::string shared_source;
    bool input_only = false;  // only an input of the package's media preparation
    bool hidden = false;
    std::string default_path;  // package-relative, as written (a backslash separates too)
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModConstraintDirection direction = ModConstraintDirection::nondecreasing;
    std::vector<std::string> options;  // ordered_integer: two or more integer options of `feature`
    std::string requires_feature;      // requires_feature: a feature of this package
    std::string requires_option;       // empty exactly when requires_value is
    std::string requires_value;
};

// A feature of this package that needs a feature of another package, while every option of
// `feature` named in `conditions` holds the value given there.
struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version;
    std::string requires_feature;
    std::map<std::string, std::string> conditions;
};

struct ModPatchField {
    int64_t offset = 0;  // from the patch's first guard byte
    std::vector<uint8_t> replace;  // literal field
    std::string option;            // dynamic field
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// A guarded write: `expected` must be in place before its bytes change. Exactly one of
// `replace`, `replace_option` and `fields` carries the new bytes.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;  // guest address, or byte offset into the disc's raw or user bytes
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    std::string replace_option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t replace_offset = 0;
    int64_t addend = 0;
    bool omit_when_default = false;
    std::string when_option;  // the first pair of `conditions`, or empty
    std::string when_value;
    std::map<std::string, std::string> conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;  // stable ascending sort key
};

// A byte range of the disc replaced by a payload file of the package. Only the payload's path,
// length and digest are kept; whoever uses the bytes reads and checks the file again.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::filesystem::path file;
    std::string sha256;
    std::string expected_sha256;  // of the stock bytes replaced, or empty
    uint64_t size = 0;
    std::map<std::string, std::string> conditions;
    bool has_when_feature = false;
    std::string when_package;
    std::string when_feature;
    bool when_enabled = true;
    int64_t order = 0;
};

// A built-in plugin switched on with its feature. At most one netplay flag is set.
struct ModPlugin {
    std::string feature;
    std::string id;
    std::map<std::string, std::string> conditions;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
};

// A VCDIFF patch that turns the player's disc into a modified image (packages without features).
struct ModDerivedDisc {
    std::string kind;
    std::filesystem::path patch_file;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    std::map<std::string, std::string> conditions;  // options of the feature "legacy"
};

struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    bool overrides_bundled = false;
    std::filesystem::path directory;  // the folder that holds the manifest
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

class ModPackageManager {
public:
    // Reads and checks one manifest.toml (the file's own path). True: `package` holds all of it.
    // False: the first fault ends the read, `*error` (when given) becomes "<path>: <message>",
    // and `package` holds defaults plus whatever came before the fault; discard it. Overlay
    // payloads are read and their digests checked here. Keeps no state; safe on separate records
    // from several threads.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error = nullptr);
};

}  // namespace MorvexV4
