// One mod package version, as its manifest.toml describes it once read and checked. Every record
// is a plain value: the catalog copies, moves and filters packages freely, and records refer to
// one another only by id texts (feature, option and package ids), never by pointer or index.
// Texts hold the UTF-8 the manifest gave; vectors keep manifest order. mods/README.md maps the
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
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
    std::string patch;  // as written: the plan names the derived disc by it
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

// The user's choice for one feature of a package. Values are texts the option takes; resource
// paths are UTF-8 texts.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_set = false;  // `enabled` was chosen; while false the feature's default_enabled holds
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;
};

// The user's choice for one package id. It is kept while no version of the package is
// installed (a "dormant" selection), so a choice outlives a package that is away for a while.
struct ModSelection {
    bool enabled = false;                       // the whole-package switch of a legacy package
    std::string version;                        // empty: the highest installed version
    std::map<std::string, std::string> values;  // option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;
    // The record holds a legacy package's switch and values (read from state.toml with `enabled`
    // or values, or set through set_enabled / set_option). While the package is not in the
    // catalog (its folder gone or its manifest broken for a launch) nothing tells it is legacy,
    // so this keeps the switch and values written back as they were.
    bool legacy_record = false;
};

// The mod plan: everything one start of one game image does with the mods, built by
// ModPackageManager::resolve and afterwards only copied and read. `packages` borrows the
// catalog's records (valid while the catalog is neither rescanned nor destroyed); every other
// member is owned, the media bytes of resources shared between copies. `ok` exactly when
// `errors` is empty; a plan that is not ok keeps only diagnostics, implicit features and errors.
struct ModResolution {
    // A guarded write: `expected` must be in place at `address` before anything changes. Full
    // (`replacement` as long as `expected`) or sparse (`replacement` empty; sorted, disjoint,
    // non-empty fields inside the guard, and only their bytes are written).
    struct Write {
        struct Field {
            uint64_t offset = 0;  // from `address`
            std::vector<uint8_t> bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;
        std::vector<uint8_t> expected;
        std::vector<uint8_t> replacement;
        std::vector<Field> fields;
        std::string package;
        std::string feature;
    };
    // A disc byte range replaced by a payload file, read and checked against its digest.
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> payload;
        std::string payload_sha256;
        std::string stock_sha256;  // as the manifest states it; the runtime checks it
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string id;  // the manifest's patch text as written: the same on every machine
        std::filesystem::path patch_path;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        uint8_t local_view = 0;
        uint8_t input = 0;
        uint8_t host_output = 0;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;  // verified media only
        std::shared_ptr<const std::vector<uint8_t>> bytes;  // verified media only
    };
    struct Diagnostic {
        std::string message;   // also one of `errors`
        std::string resource;  // what the parties contend for: "plugin:<id>", a byte, "requirement:<package>/<feature>"
        std::string package;   // the entry being added, or the requiring feature's package
        std::string feature;
        std::string other_package;  // the entry already kept, or the required feature's package
        std::string other_feature;
    };
    // A feature switched on because an enabled feature of another package requires it.
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };
    bool ok = false;
    std::string fingerprint;  // lowercase SHA-256 of the canonical plan text, when ok
    std::vector<const ModPackage*> packages;  // dependency order: each after those it depends on
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;  // the effective selections resolved from, when ok
    std::vector<std::string> errors;
};

// Package id -> version text -> package. Both levels in byte order, so 1.10.0 sorts before 1.9.0.
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// The mods folder: the catalog of every package version under it and the user's choices, kept in
// state.toml. A plain value (copies are independent); main thread only, no locks. Changing calls
// answer true, or false with `*error` (when given) set and nothing changed. mods/README.md maps
// the files behind it.
//
//   <root>/bundled/<id>/<version>/manifest.toml    packages that ship with the game
//   <root>/installed/<id>/<version>/manifest.toml  packages the user installed
//   <root>/packages/...                             the older layout, moved into installed/ by scan
//   <root>/state.toml                               the choices
//   <root>/.staging/install-<CRC-32>/               an archive being installed
class ModPackageManager {
public:
    std::filesystem::path root;
    bool keep_developer_features = true;       // nothing clears it; while set, developer features stay
    std::vector<std::string> manifest_errors;  // one text per version not admitted; rebuilt by scan
    ModCatalog catalog;
    std::map<std::string, ModSelection> selections;
    std::map<std::string, std::filesystem::path> source_bindings;  // shared source id -> path

    explicit ModPackageManager(std::filesystem::path mods_root = {});

    // Reads and checks one manifest.toml (the file's own path). True: `package` holds all of it.
    // False: the first fault ends the read, `*error` (when given) becomes "<path>: <message>",
    // and `package` holds defaults plus whatever came before the fault; discard it. Overlay
    // payloads are read and their digests checked here. Keeps no state; safe on separate records
    // from several threads.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error = nullptr);

    // --- Catalog ---

    // A new mods folder: the catalog, selections and bindings are emptied (manifest_errors stays
    // until the next scan).
    void set_root(std::filesystem::path mods_root);
    std::filesystem::path installed_root() const;
    std::filesystem::path bundled_root() const;
    // Moves the older layout into installed/, then reads bundled/ and installed/ (an installed copy
    // of a bundled version replaces it). A manifest that does not read, or whose folders do not
    // match its id and version, adds one text to manifest_errors and is left out. False only when
    // a tree or an id folder cannot be opened: "cannot scan packages: <reason>"; what was read
    // stays. Selections and bindings are not touched.
    bool scan(std::string* error = nullptr);
    bool scan_root(const std::filesystem::path& tree, ModPackageOrigin origin, std::string* error = nullptr);
    void migrate_legacy_root();

    // --- Choices in state.toml ---

    // Replaces the selections and bindings with state.toml's (none when there is no file). A file
    // that does not load fails with "<path>: <message> (moved to <path>.bad...)": it is moved
    // aside so that the next start begins from no choices; the records read before the fault stay.
    bool load_state(std::string* error = nullptr);
    // Writes every selection and binding to state.toml (format 2), replacing the file whole.
    bool save_state(std::string* error = nullptr) const;

    // --- Selection interface (memory only: the caller saves) ---

    // The version the id's selection picks: its version when set (null when that one is not
    // installed), else the highest by version order. Valid until the catalog changes.
    const ModPackage* selected_package(const std::string& package) const;
    const ModFeature* selected_feature(const std::string& package, const std::string& feature) const;
    bool set_enabled(const std::string& package, bool enabled, std::string* error = nullptr);
    bool select_version(const std::string& package, const std::string& version, std::string* error = nullptr);
    bool set_option(const std::string& package, const std::string& option, const std::string& value,
                    std::string* error = nullptr);
    // Enabling switches on what the feature requires inside its package; disabling (and any
    // option change) switches off the features whose requirement no longer holds.
    bool set_feature_enabled(const std::string& package, const std::string& feature, bool enabled,
                             std::string* error = nullptr);
    bool set_feature_option(const std::string& package, const std::string& feature, const std::string& option,
                            const std::string& value, std::string* error = nullptr);
    // The path must exist with the resource's kind and be valid UTF-8; a resource with a shared
    // source binds the source instead of the feature.
    bool set_feature_resource_path(const std::string& package, const std::string& feature, const std::string& resource,
                                   const std::filesystem::path& path, std::string* error = nullptr);
    bool feature_enabled(const std::string& package, const std::string& feature) const;
    std::string feature_option_value(const std::string& package, const std::string& feature,
                                     const std::string& option) const;
    // The value the plan's selections hold, for the version the saved selection picks.
    std::string feature_option_value(const ModResolution& plan, const std::string& package, const std::string& feature,
                                     const std::string& option) const;
    std::filesystem::path feature_resource_path(const std::string& package, const std::string& feature,
                                                const std::string& resource) const;
    // Ids with a selection but no installed version, in id order.
    std::vector<std::string> dormant_selections() const;

    // The saved selections with every feature switched on that an enabled feature of another
    // package requires. Each requirement that cannot be met appends one diagnostic and its message
    // (the vectors given are appended to, not cleared).
    std::map<std::string, ModSelection> effective_selections(
        std::vector<ModResolution::ImplicitFeature>* implicit = nullptr,
        std::vector<ModResolution::Diagnostic>* diagnostics = nullptr,
        std::vector<std::string>* errors = nullptr) const;
    // On only because another package requires it.
    bool feature_implicitly_enabled(const std::string& package, const std::string& feature) const;

    // --- Installing and removing ---

    // Installs a ZIP archive holding one package version (manifest.toml at its root) as
    // installed/<id>/<version>/ and adds it to the catalog; selections and state.toml stay. The
    // archive is extracted into .staging/install-<CRC-32 in decimal>/ and published with one
    // rename; a failure after the staging folder was made removes it again. Its error texts begin
    // with the archive's path and ": " (unless they name it already).
    bool install_archive(const std::filesystem::path& archive, std::string* id = nullptr,
                         std::string* version = nullptr, std::string* error = nullptr);
    // Deletes installed/<id>/<version>/ and drops it from the catalog, unless the version is the
    // active one with a feature on, or an active package depends on it. Selections stay.
    bool remove_version(const std::string& package, const std::string& version, std::string* error = nullptr);

    // --- The mod plan ---

    // The plan for one start of one image (any identity text may be empty): which packages are
    // active and in which order, and what their enabled features write, load and switch on,
    // checked against each other and sealed by the fingerprint. Every problem found is one of
    // the plan's errors (and `ok` false); nothing is logged, nothing here changes. Payloads and
    // verified media are read whole. With `omit_prepared_resources` the resources of packages
    // that name a media preparer are left out.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                          bool omit_prepared_resources = false) const;
    // Runs the media preparer of each selected package for `game_id` once per enabled feature
    // and records the files it produced as that feature's resource paths (memory only). All or
    // nothing: on failure the selections stay as they were and `*error` says why.
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc_path,
                           const std::filesystem::path& imports_root, std::string* error = nullptr,
                           bool alternate = false);
};

}  // namespace MorvexV4
