// Manifest cases: a manifest.toml text, the files beside it, and what reading it must give. The
// reader test runs each in a fresh folder; the fuzz seed maker writes every text as a seed, and
// the fuzz target lays out the same files beside its input. Plain data, no test framework.
//
// A case succeeds when `error` is null; each line of `fields` must then be one line of the
// package's description (tests/unit/mods/manifest_reader_test.cpp: "member=value", elements as
// "options[0].default_value=9", sizes as "patches.size=2", paths with the folder as "$DIR").
// Otherwise the read must fail with "<manifest path>: " + error, where "$DIR" stands for the
// folder; kTomlError asks only for a failure of toml11 itself that names the manifest.
#pragma once

#include <string>
#include <vector>

namespace manifest_cases {

// Marks a row whose failure text belongs to the parser, so it must never equal a message the
// reader writes itself. Rows carry it for broken syntax, for a required key left out and for a
// value of the wrong type where the reader insists on one. Not each mistyped key ends here:
// prepare = 5 is expected to read as empty and step = "3" as 1, while conflicts = "other-mod" does
// end in a parser failure. As an inline variable it is one object for the whole program, so rows
// and their users see the same pointer.
inline constexpr const char* kTomlError = "<toml11>";

// SHA-256 of kPayload, kSecondPayload and "abc", computed with Python's hashlib.
inline constexpr const char* kPayload = "morvex overlay payload\n";
// Covers all 23 bytes of the payload, the closing newline included. A change to the payload text
// means a new digest here, a new "overlays[0].size=23" in the "overlay" row and a new capital
// spelling in "overlay_capital_digest". That last row repeats these digits in capitals by hand, so
// that the letters' case is the only thing wrong with its hash; if the digits drifted apart, the
// row could no longer tell a refusal for case from a failed checksum.
inline constexpr const char* kPayloadSha = "3d2cffc0efb398909766924a4a3c3fdaca0fbdc65e4b48402d944d430b28d477";
// Fourteen bytes with no newline at the end, which the "overlay" row checks as
// "overlays[1].size=14". Its content has to differ from the first payload:
// "overlay_payload_altered" names this file but gives the first payload's digest, and expects the
// checksum to fail. Like the first payload it turns into a std::string through a plain character
// pointer, so its length is counted up to the first zero byte; a payload with a zero byte inside
// would be cut there and would need an explicit length.
inline constexpr const char* kSecondPayload = "second payload";
// Used by the second table of the "overlay" row, which must succeed, so this digest really has to
// match the bytes of data/second.bin. That row spells the path with a backslash and expects it
// back as $DIR/data/second.bin, so it shows at once that the separator is turned round before the
// file is opened and that the hash is taken over the file so found. Recompute it together with the
// payload text.
inline constexpr const char* kSecondPayloadSha = "969e6ff862080fc76166b4f8eb362588b21d8e946c93a649ce8da91d1ab5e1ad";
// A well-formed digest of 64 lowercase hex digits for places where the rows need only the form. No
// file laid out here holds "abc", yet rows that give this as a disc, patch, output or expected
// digest succeed, which shows that reading a manifest does not compare those with any bytes. An
// overlay's own sha256 is different and needs the real digest of its file. The rows on capital
// digests write it out with only the first two letters raised, so a single capital is enough to be
// refused.
inline constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A file beside the manifest; a name ending in "/" is a folder.
struct File {
    // A path relative to the manifest's folder, with forward slashes on each platform. The ending
    // decides what is made: "data/folder/" becomes a folder, and the row "overlay_payload_folder"
    // then names it without the slash to see it refused as a payload. The folders data and patches
    // have no entry of their own, so whoever lays the files out has to create the parents of a
    // name first, whatever the order of the entries.
    std::string name;
    // The exact content to write. It has to go out in binary mode: on Windows a text stream turns
    // the newline at the end of the first payload into two bytes, which makes 24 bytes in place of
    // 23 and breaks both the size and the digest that rows expect. It is empty for data/empty.bin
    // and for the folder entry alike, so emptiness does not tell a folder from a file; only the
    // name does.
    std::string bytes;
};

// Every file any case lays out, under one name each (the fuzz target lays out all of them).
inline const std::vector<File>& all_files() {
    // What is left out matters as much as what is listed. "overlay_payload_missing" names
    // data/missing.bin and "derived_disc_patch_missing" names patches/other.vcdiff, and both
    // expect a failure because nothing lies there; an entry under either name would break its row.
    // In the patch entry the space after \xC4 ends the hex escape. A hex digit in that place would
    // be taken into the escape and change the byte. The list is built once, on the first call, and
    // since the function is inline the whole program shares it.
    static const std::vector<File> files = {
        {"data/payload.bin", kPayload},
        {"data/second.bin", kSecondPayload},
        {"data/empty.bin", ""},
        {"data/folder/", ""},
        {"patches/game.vcdiff", "VCD\xC4 not a real patch"},
    };
    // Hands out the one shared list by const reference, so it stays valid until the program's
    // statics are destroyed and nobody can change it for a later case. Rows do not carry files of
    // their own. A new row that needs other content therefore needs a new entry under a new name,
    // not a changed one: an edit to data/payload.bin, for instance, reaches the rows built with
    // good_overlay and any other that names that file.
    return files;
}

// An aggregate that the table fills by position, as in {"format_version_10", head(10),
// "unsupported format_version", {}}. The order of the members is therefore part of the table's
// format: a member put between two others would shift the values of each row, while one added at
// the end would be value-initialised or take its default in rows that do not name it. Rows that
// must fail leave the list of fields as {}, since a failed read gives no package to describe.
struct Case {
    // Identifies the row when it fails, so it should say which rule is tried and from which side.
    // Neighbours often form a pair around one limit, such as "disc_raw_sector_end", which must be
    // accepted, and "disc_raw_crosses_sector", which is one byte longer and must be refused. Keep
    // both when a limit moves, or only one side of it stays tested. The names keep to lowercase
    // letters, digits and underscores, and they are literals, so the pointer never goes stale.
    const char* name;
    std::string toml;
    // Also fixes which check comes first. "channel_checked_before_format_version" has a bad
    // channel and version 10, and expects the channel message; "ordered_direction_unknown" has a
    // bad direction and only one option, and expects the direction message;
    // "resource_format_unknown_with_default" reports the default path before the format. Swapping
    // two checks in the reader therefore fails rows even though the manifest is still refused. The
    // row does not own this text, so it must point at a literal or at the constant above, never
    // into a temporary std::string, which would be gone once the table is built.
    const char* error;  // null: the read succeeds
    // Lists only what the row is about; a member not named here may change without this row
    // noticing. "legacy_minimal" is the broad one and pins the defaults, for example license= for
    // an empty text and save_compatibility=shared. Conditions are printed sorted by option id, not
    // as written: "condition_repeated" gives toggle before scale and still expects
    // {scale=2,toggle=true}. The elements are std::string, which lets a row join a member name
    // with a digest constant instead of copying its digits.
    std::vector<std::string> fields;
};

// The package keys and one target; `top` adds top-level keys, which TOML needs before any table.
inline std::string head(int format, const std::string& top = "", const std::string& target = "") {
    // Builds the text in an order TOML forces: package keys, then top, then the first [[target]]
    // with target inside it. The result ends with that table open, so callers either start a new
    // table next or pass further target keys as target. Empty arrays such as "overlay = []" go in
    // as top, because they are plain keys of the package. Rows that leave out or spoil a package
    // key write their text by hand, as does the one with version 4294967297, which does not fit a
    // 32-bit int parameter. std::to_string makes the chain a std::string, so the later joins work.
    return "format_version = " + std::to_string(format) +
           "\nid = \"demo-mod\"\nversion = \"1.0.0\"\nname = \"Demo Mod\"\nauthor = \"Ann\"\n"
           "description = \"A demo\"\n" +
           top + "[[target]]\ngame_id = \"SLUS-00001\"\n" + target;
}
// Passed as the third argument of head, which puts it under the first target's game_id. Rows with
// a real overlay need it, since feature overlays are refused unless each target names its disc;
// "overlay_target_without_disc_digest" adds a second target without one to show that the first is
// not enough. An empty overlay array does not ask for it. This and the strings below are built at
// run time before the ordinary globals that follow this header in a source file, so the
// initialiser of such a global may already call cases().
inline const std::string kDiscTarget = std::string("disc_sha256 = \"") + kAbcSha + "\"\n";
// One feature table turns the package from the legacy form into one with explicit features.
// Without any, the reader makes a feature called legacy that owns the options; with "feature = []"
// it fails instead, so the two are not alike. The table is still open at the end, so a key added
// straight after this text belongs to the feature, as the rows on per-feature channels do with
// "channel". The helpers patch and overlay write feature = "main", so this has to come before
// their tables in rows that should get past the feature check.
inline const std::string kMain = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
// A second owner for the rows about what may cross from one feature to another. The same option or
// resource id may appear in both, but disabled_by and conditions find only options of their own
// feature. In requires_feature constraints the option is looked up in the feature that is
// required, not in the one that carries the constraint: extra requiring main with scale = "7"
// succeeds, while extra requiring extra with the same option is an unknown option. Keys meant for
// main must be added before this text, since it opens a new table.
inline const std::string kExtra = "[[feature]]\nid = \"extra\"\nname = \"Extra\"\n";
// An integer option "scale" of feature main, 0..10.
inline const std::string kScale =
    "[[option]]\nfeature = \"main\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 2\n";
// Gives no default, so its default_value is expected to be false, with min 0, max 0 and step 1. A
// row may add keys directly after it: "boolean_defaults" shows that true and "true" both count as
// true and the number 1 as false, while "yes" is refused elsewhere. It also stands in where an
// integer option is required, in ordered_integer, replace_from and when_integer, to see the wrong
// type refused; kScale plays the opposite part for disabled_by. In conditions its value is the
// text "true", not a TOML boolean.
inline const std::string kToggle =
    "[[option]]\nfeature = \"main\"\nid = \"toggle\"\nlabel = \"Toggle\"\ntype = \"boolean\"\n";

// The body gives the rest, target first, with address for main_exe and offset for the two disc
// targets; "patch_disc_reads_offset" fails because it gives only an address. Limits come in pairs.
// On disc_raw two bytes at 2350 end at 2352 and fit, three cross the sector. On disc_user one byte
// at 2047 ends at 2048 and fits, two do not. For main_exe four bytes at 0xFFFFFFFC end exactly at
// 2^32 and pass, five fail. Offset 8796093022208 is 2048 * 2^32, one sector past the last index
// that 32 bits can hold.
inline std::string patch(const std::string& body) { return "[[patch]]\nfeature = \"main\"\n" + body; }
// Fixes the target and the offset, so the body has to give at least file and sha256. A row that
// tries another target or offset must write its own [[overlay]] table: TOML forbids the same key
// twice in one table, so a second offset in the body would end in a parser failure and never reach
// the reader's own check. The rows "overlay_target_disc" and "overlay_offset_negative" are written
// out by hand for this reason.
inline std::string overlay(const std::string& body) {
    // The hand-written tables beside this helper stop at the key under test.
    // "overlay_unknown_feature" has no target and "overlay_offset_negative" no file, and still
    // both expect the reader's own message, so the reader has to check each value before it asks
    // for the next key. Were a check moved behind a later required key, the row would report a
    // parser failure instead. The table stays open after the body, so whatever follows must begin
    // with a new header or belong to this overlay.
    return std::string("[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\n") + body;
}
// An overlay with nothing wrong in it, so that a failing row can be blamed on its extra text or on
// the package around it. The extra keys land inside the same table: an expected digest,
// conditions, or a when_feature entry. It still depends on its surroundings, namely a feature main
// and a disc digest on each target. With version 3 it gets as far as the version check on
// when_feature, which shows that plain overlays are already allowed there.
inline std::string good_overlay(const std::string& extra = "") {
    // File and digest are given together because the reader opens the payload and hashes it; this
    // is the pair that must really match. Rows that need a bad pair call overlay directly. Among
    // them "overlay_payload_empty" gives the true SHA-256 of no bytes at all, so the checksum
    // alone would let it through and only the test for emptiness can refuse it. The first literal
    // is wrapped in std::string because a literal and a character pointer cannot be added. The
    // extra text must end in a newline if more text follows.
    return overlay(std::string("file = \"data/payload.bin\"\nsha256 = \"") + kPayloadSha + "\"\n" + extra);
}
// Has no feature key, because derived discs belong to legacy packages;
// "derived_disc_in_feature_package" puts one behind kMain to see it refused. The body must give
// output_size: called with an empty body the text lacks a required key, and the row for that
// expects a parser failure, whereas output_size = 0 reaches the reader's own message. The kind is
// left out on purpose of the default: the first disc of the "derived_disc" row is expected to come
// back as vcdiff, and rows may add another kind through the body.
inline std::string derived(const std::string& body) {
    // The patch path must name a file that is laid out, since the reader reports an absent one,
    // but the file's bytes are plain text and are not decoded or hashed while the manifest is
    // read. A row that needs another path, or a digest in capitals, cannot pass it through the
    // body without repeating a key, so it writes the table itself. One of them spells the path
    // with a backslash and expects the same $DIR/patches/game.vcdiff as this helper gives.
    return std::string("[[derived_disc]]\npatch = \"patches/game.vcdiff\"\npatch_sha256 = \"") + kAbcSha +
           "\"\noutput_sha256 = \"" + kAbcSha + "\"\n" + body;
}

// Each part of the manifest has its own run of rows. Rows for a feature tied to a version try it
// one version too low: replace_from at 1, constraints at 2, sparse fields at 3, plugins at 4, a
// feature's channel at 5, requirements at 6, verified media at 7 and media preparation at 8. When
// a new format version becomes supported, the rows built on head(10) must move to the first number
// still refused. The check applies to an empty array too: "resource = []" at version 4 fails.
inline const std::vector<Case>& cases() {
    // Filled once on the first call and shared by the whole program. Encoded values follow simple
    // sums. With scale in 0..10, an addend of 245 reaches 255 and still fits u8, while -1 makes
    // the lowest value negative. A u16le field at offset 2 ends at byte 4 of a 4-byte guard; at
    // offset 3 it would end at 5. Sparse fields may not share a byte: u16le at 0 takes bytes 0 and
    // 1, so a literal at 1 collides. An integer default must lie on the step, so with min 0 and
    // step 3 the value 9 passes and 10 does not.
    static const std::vector<Case> all = {
        // --- The package table ---
        {"legacy_minimal", head(1), nullptr,
         {"format_version=1", "id=demo-mod", "version=1.0.0", "name=Demo Mod", "author=Ann", "description=A demo",
          "license=", "source_name=", "source_url=", "resolver=declarative", "prepare=", "save_compatibility=shared",
          "channel=stable", "origin=installed", "overrides_bundled=false", "directory=$DIR", "targets.size=1",
          "targets[0].game_id=SLUS-00001", "targets[0].exe_sha256=", "targets[0].disc_sha256=", "dependencies.size=0",
          "features.size=1", "features[0].id=legacy", "features[0].name=Demo Mod", "features[0].author=Ann",
          "features[0].description=A demo", "features[0].group=General", "features[0].channel=stable",
          "features[0].default_enabled=false", "features[0].hidden=false", "features[0].legacy=true", "options.size=0",
          "patches.size=0"}},
        {"channel_checked_before_format_version", head(10, "channel = \"beta\"\n"),
         "channel must be stable, experimental or developer", {}},
        {"format_version_10", head(10), "unsupported format_version", {}},
        {"format_version_0", head(0), "unsupported format_version", {}},
        // 2^32 + 1 must not wrap to a supported version on its way into 32 bits.
        {"format_version_beyond_32_bits",
         "format_version = 4294967297\nid = \"demo-mod\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         "unsupported format_version", {}},
        {"format_version_as_string",
         "format_version = \"1\"\nid = \"demo-mod\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         kTomlError, {}},
        {"name_missing", "format_version = 1\nid = \"demo-mod\"\nversion = \"1.0.0\"\n[[target]]\ngame_id = \"G\"\n",
         kTomlError, {}},
        {"name_empty", "format_version = 1\nid = \"demo-mod\"\nversion = \"1.0.0\"\nname = \"\"\n[[target]]\ngame_id = \"G\"\n",
         "package name is empty", {}},
        {"package_id_capital", "format_version = 1\nid = \"Demo\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         "invalid package id", {}},
        {"version_two_parts", "format_version = 1\nid = \"demo-mod\"\nversion = \"1.2\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         "invalid semantic version", {}},
        {"version_prerelease_kept",
         "format_version = 1\nid = \"demo-mod\"\nversion = \"1.2.3-rc.1+build\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         nullptr, {"version=1.2.3-rc.1+build"}},
        // The version names a folder under installed/: no separators, no control bytes.
        {"version_prerelease_climbs",
         "format_version = 1\nid = \"demo-mod\"\nversion = \"1.0.0-/../../x\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         "invalid semantic version", {}},
        {"version_prerelease_backslash",
         "format_version = 1\nid = \"demo-mod\"\nversion = \"1.0.0-a\\\\b\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         "invalid semantic version", {}},
        {"version_prerelease_control_byte",
         "format_version = 1\nid = \"demo-mod\"\nversion = \"1.0.0-a\\u0001\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         "invalid semantic version", {}},
        {"version_prerelease_delete_byte",
         "format_version = 1\nid = \"demo-mod\"\nversion = \"1.0.0-a\\u007F\"\nname = \"N\"\n[[target]]\ngame_id = \"G\"\n",
         "invalid semantic version", {}},
        {"source_url_gives_project_page", head(1, "source_url = \"https://example.org/demo\"\nlicense = \"MIT\"\n"), nullptr,
         {"source_url=https://example.org/demo", "source_name=Project page", "license=MIT"}},
        {"source_name_without_url", head(1, "source_name = \"Home\"\n"), nullptr, {"source_name=Home", "source_url="}},
        {"source_url_bare_scheme", head(1, "source_url = \"https://\"\n"), nullptr, {"source_url=https://"}},
        {"source_url_capital_scheme", head(1, "source_url = \"HTTPS://example.org\"\n"),
         "source URL must use http or https", {}},
        {"author_links",
         head(1) + "[[author_link]]\nname = \"Site\"\nurl = \"https://ann.example\"\n[[author_link]]\nname = \"Code\"\n"
                   "url = \"http://code.example\"\n",
         nullptr,
         {"author_links.size=2", "author_links[0].name=Site", "author_links[0].url=https://ann.example",
          "author_links[1].name=Code", "author_links[1].url=http://code.example"}},
        {"author_link_duplicate",
         head(1) + "[[author_link]]\nname = \"Site\"\nurl = \"https://a\"\n[[author_link]]\nname = \"Site\"\nurl = \"https://b\"\n",
         "empty or duplicate author link name", {}},
        {"author_link_empty_name", head(1) + "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n",
         "empty or duplicate author link name", {}},
        {"author_link_other_scheme", head(1) + "[[author_link]]\nname = \"Site\"\nurl = \"ftp://a\"\n",
         "author link URL must use http or https", {}},
        {"resolver_builtin_bare", head(1, "resolver = \"builtin:\"\nsave_compatibility = \"isolated\"\n"), nullptr,
         {"resolver=builtin:", "save_compatibility=isolated"}},
        {"resolver_capital", head(1, "resolver = \"Declarative\"\n"), "resolver must be declarative or builtin:<id>", {}},
        {"save_compatibility_other", head(1, "save_compatibility = \"both\"\n"),
         "save_compatibility must be shared or isolated", {}},
        {"prepare_integer_is_none", head(8, "prepare = 5\n"), nullptr, {"prepare="}},
        {"prepare_before_version_9", head(8, "prepare = \"media-tool\"\n"),
         "media preparation requires format_version 9 and a valid provider id", {}},
        {"prepare_97_bytes", head(9, "prepare = \"" + std::string(97, 'p') + "\"\n"),
         "media preparation requires format_version 9 and a valid provider id", {}},
        {"prepare_provider", head(9, "prepare = \"media-tool\"\nchannel = \"experimental\"\n"), nullptr,
         {"prepare=media-tool", "channel=experimental", "features[0].channel=experimental"}},
        {"no_target", "format_version = 1\nid = \"demo-mod\"\nversion = \"1.0.0\"\nname = \"N\"\n",
         "package has no [[target]] entries", {}},
        {"target_without_game_id", head(1) + "[[target]]\nexe_sha256 = \"x\"\n", kTomlError, {}},
        {"target_empty_game_id", head(1) + "[[target]]\ngame_id = \"\"\n", "target game_id is empty", {}},
        {"target_digests_as_written", head(1, "", "exe_sha256 = \"ABC\"\ndisc_sha256 = \"anything\"\n"), nullptr,
         {"targets[0].exe_sha256=ABC", "targets[0].disc_sha256=anything"}},
        {"dependencies", head(1) + "[[dependency]]\nid = \"base-mod\"\n[[dependency]]\nid = \"gfx\"\nversion = \">=1.2.0\"\n",
         nullptr,
         {"dependencies.size=2", "dependencies[0].id=base-mod", "dependencies[0].version=*", "dependencies[1].id=gfx",
          "dependencies[1].version=>=1.2.0"}},
        {"dependency_capital", head(1) + "[[dependency]]\nid = \"Base\"\n", "invalid dependency id", {}},
        {"conflicts", head(1, "conflicts = [\"other-mod\", \"x.y_z\"]\n"), nullptr,
         {"conflicts.size=2", "conflicts[0]=other-mod", "conflicts[1]=x.y_z"}},
        {"conflicts_empty", head(1, "conflicts = []\n"), nullptr, {"conflicts.size=0"}},
        {"conflict_capital", head(1, "conflicts = [\"other-mod\", \"Other\"]\n"), "invalid conflict id", {}},
        {"conflicts_not_array", head(1, "conflicts = \"other-mod\"\n"), kTomlError, {}},
        {"syntax_error", head(1) + "[[feature]\n", kTomlError, {}},

        // --- Features and options ---
        // The legacy feature owns every option and resource, even one whose table names a feature.
        {"legacy_owns_options",
         head(5) + "[[option]]\nfeature = \"elsewhere\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"boolean\"\n"
                   "[[resource]]\nfeature = \"elsewhere\"\nid = \"art\"\nlabel = \"Art\"\n",
         nullptr,
         {"features.size=1", "features[0].id=legacy", "features[0].name=Demo Mod", "features[0].author=Ann",
          "features[0].description=A demo", "options[0].feature=legacy", "options[0].default_value=false",
          "resources[0].feature=legacy"}},
        {"feature_array_empty", head(1, "feature = []\n"), "package has no [[feature]] entries", {}},
        {"feature_fields",
         head(1) + "[[feature]]\nid = \"hd\"\nname = \"HD\"\nauthor = \"Bo\"\ndescription = \"Sharper\"\ngroup = \"Video\"\n"
                   "default_enabled = true\nhidden = true\n[[feature]]\nid = \"x\"\nname = \"X\"\ndefault_enabled = \"yes\"\n",
         nullptr,
         {"features.size=2", "features[0].id=hd", "features[0].name=HD", "features[0].author=Bo",
          "features[0].description=Sharper", "features[0].group=Video", "features[0].default_enabled=true",
          "features[0].hidden=true", "features[0].legacy=false", "features[1].default_enabled=false",
          "features[1].group=General"}},
        {"feature_channel_before_version_6", head(5) + kMain + "channel = \"developer\"\n",
         "per-feature channel requires format_version 6", {}},
        {"feature_channel_developer", head(6) + kMain + "channel = \"developer\"\n" + kExtra, nullptr,
         {"channel=stable", "features[0].channel=developer", "features[1].channel=stable"}},
        {"feature_channel_unknown", head(6) + kMain + "channel = \"beta\"\n",
         "channel must be stable, experimental or developer", {}},
        {"feature_duplicate", head(1) + kMain + kMain, "invalid or duplicate feature id", {}},
        {"feature_id_capital", head(1) + "[[feature]]\nid = \"Main\"\nname = \"M\"\n", "invalid or duplicate feature id", {}},
        {"feature_name_empty", head(1) + "[[feature]]\nid = \"main\"\nname = \"\"\n", "feature name is empty", {}},
        // The feature is tested before the option's own id.
        {"option_feature_checked_before_id",
         head(1) + kMain + "[[option]]\nfeature = \"missing\"\nid = \"Bad Id\"\nlabel = \"L\"\ntype = \"boolean\"\n",
         "option references unknown feature", {}},
        {"option_same_id_other_feature",
         head(1) + kMain + kExtra + kToggle + "[[option]]\nfeature = \"extra\"\nid = \"toggle\"\nlabel = \"T\"\ntype = \"boolean\"\n",
         nullptr, {"options.size=2", "options[1].feature=extra", "options[1].id=toggle"}},
        {"option_duplicate", head(1) + kMain + kToggle + kToggle, "invalid or duplicate option id", {}},
        {"option_without_feature_key", head(1) + kMain + "[[option]]\nid = \"t\"\nlabel = \"T\"\ntype = \"boolean\"\n",
         kTomlError, {}},
        {"option_unknown_type", head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"f\"\nlabel = \"F\"\ntype = \"float\"\n",
         "unknown option type", {}},
        {"integer_on_step",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ndescription = \"D\"\ngroup = \"G\"\n"
                           "type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n",
         nullptr,
         {"options[0].type=integer", "options[0].default_value=9", "options[0].min=0", "options[0].max=10",
          "options[0].step=3", "options[0].label=N", "options[0].description=D", "options[0].group=G",
          "options[0].disabled_by="}},
        {"integer_off_step",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\n"
                           "step = 3\ndefault = 10\n",
         "invalid integer bounds/default", {}},
        {"integer_negative_default",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = -10\nmax = 10\n"
                           "default = -5\n",
         nullptr, {"options[0].default_value=-5", "options[0].min=-10", "options[0].step=1"}},
        {"integer_step_zero",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\n"
                           "step = 0\ndefault = 0\n",
         "invalid integer bounds/default", {}},
        {"integer_step_not_integer_is_one",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\n"
                           "step = \"3\"\ndefault = 7\n",
         nullptr, {"options[0].step=1", "options[0].default_value=7"}},
        {"integer_min_above_max",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 5\nmax = 4\n"
                           "default = 5\n",
         "invalid integer bounds/default", {}},
        // Default minus min is 2^64 - 2: only an unsigned remainder gets it right (twice the step).
        {"integer_full_range",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                           "min = -9223372036854775808\nmax = 9223372036854775807\nstep = 9223372036854775807\n"
                           "default = 9223372036854775806\n",
         nullptr, {"options[0].default_value=9223372036854775806"}},
        {"integer_without_max",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\ndefault = 0\n",
         kTomlError, {}},
        {"boolean_defaults",
         head(1) + kMain + kToggle +
             "[[option]]\nfeature = \"main\"\nid = \"b1\"\nlabel = \"B1\"\ntype = \"boolean\"\ndefault = true\n"
             "[[option]]\nfeature = \"main\"\nid = \"b2\"\nlabel = \"B2\"\ntype = \"boolean\"\ndefault = \"true\"\n"
             "[[option]]\nfeature = \"main\"\nid = \"b3\"\nlabel = \"B3\"\ntype = \"boolean\"\ndefault = false\n"
             "[[option]]\nfeature = \"main\"\nid = \"b4\"\nlabel = \"B4\"\ntype = \"boolean\"\ndefault = 1\n",
         nullptr,
         {"options[0].type=boolean", "options[0].default_value=false", "options[0].min=0", "options[0].max=0",
          "options[0].step=1", "options[1].default_value=true", "options[2].default_value=true",
          "options[3].default_value=false", "options[4].default_value=false"}},
        {"boolean_default_other_word",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = \"yes\"\n",
         "boolean default must be true or false", {}},
        {"choice_option",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
                           "[[option.choice]]\nvalue = \"a\"\nlabel = \"Alpha\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"Beta\"\n",
         nullptr,
         {"options[0].type=choice", "options[0].default_value=b", "options[0].choices.size=2",
          "options[0].choices[0].value=a", "options[0].choices[0].label=Alpha", "options[0].choices[1].value=b"}},
        {"choice_default_is_a_label",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                           "default = \"Alpha\"\nchoice = [{ value = \"a\", label = \"Alpha\" }]\n",
         "choice default is not declared", {}},
        {"choice_array_empty",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                           "default = \"a\"\nchoice = []\n",
         "choice default is not declared", {}},
        {"choice_key_missing",
         head(1) + kMain + "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n",
         kTomlError, {}},
        {"disabled_by_itself", head(1) + kMain + kToggle + "disabled_by = \"toggle\"\n", "option disabled_by references itself",
         {}},
        {"disabled_by_integer", head(1) + kMain + kScale + kToggle + "disabled_by = \"scale\"\n",
         "option disabled_by must name a boolean option in the same feature", {}},
        {"disabled_by_other_feature",
         head(1) + kMain + kExtra + kToggle + "disabled_by = \"off\"\n" +
             "[[option]]\nfeature = \"extra\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\n",
         "option disabled_by must name a boolean option in the same feature", {}},
        {"disabled_by_declared_later",
         head(1) + kMain + kScale + "disabled_by = \"off\"\n" +
             "[[option]]\nfeature = \"main\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\n",
         nullptr, {"options[0].disabled_by=off"}},

        // --- Resources ---
        {"resource_array_before_version_5", head(4, "resource = []\n"), "resources require format_version 5", {}},
        {"resource_fields",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"art\"\nlabel = \"Art\"\ndescription = \"Pictures\"\n"
                           "file_patterns = \"*.png;*.jpg\"\nfile_description = \"Images\"\nformat = \"folder\"\n"
                           "required = true\ndefault = \"art\\\\hd\"\n"
                           "[[resource]]\nfeature = \"main\"\nid = \"music\"\nlabel = \"Music\"\ndescription = 7\nrequired = \"yes\"\n",
         nullptr,
         {"resources.size=2", "resources[0].feature=main", "resources[0].id=art", "resources[0].label=Art",
          "resources[0].description=Pictures", "resources[0].file_patterns=*.png;*.jpg",
          "resources[0].file_description=Images", "resources[0].format=folder", "resources[0].required=true",
          "resources[0].size=0", "resources[0].sha256=", "resources[0].default_path=art\\hd",
          "resources[1].description=", "resources[1].format=file", "resources[1].required=false"}},
        {"resource_sha256_without_size",
         head(8) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nsha256 = \"" + kAbcSha + "\"\n",
         kTomlError, {}},
        {"verified_media_before_version_8",
         head(7) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-disc\"\n",
         "verified media requires format_version 8", {}},
        {"verified_media_largest",
         head(8) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-disc\"\n"
                           "size = 536870912\nsha256 = \"" + kAbcSha + "\"\n",
         nullptr, {"resources[0].size=536870912", std::string("resources[0].sha256=") + kAbcSha, "resources[0].format=psx-disc"}},
        {"verified_media_too_large",
         head(8) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nsize = 536870913\n"
                           "sha256 = \"" + kAbcSha + "\"\n",
         "invalid verified media identity or format", {}},
        {"verified_media_size_zero",
         head(8) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nsize = 0\nsha256 = \"" + kAbcSha + "\"\n",
         "invalid verified media identity or format", {}},
        {"verified_media_capital_digest",
         head(8) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nsize = 3\n"
                           "sha256 = \"BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"\n",
         "invalid verified media identity or format", {}},
        {"verified_media_directory",
         head(8) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"directory\"\nsize = 3\n"
                           "sha256 = \"" + kAbcSha + "\"\n",
         "invalid verified media identity or format", {}},
        {"resource_format_unknown", head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"zip\"\n",
         "unsupported resource format", {}},
        {"resource_format_unknown_with_default",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"zip\"\ndefault = \"r.zip\"\n",
         "resource default must be a safe package-relative file or folder", {}},
        {"resource_default_climbs",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"art/../../r.bin\"\n",
         "resource default must be a safe package-relative file or folder", {}},
        {"resource_default_climbs_by_backslash",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"art\\\\..\\\\..\\\\r.bin\"\n",
         "resource default must be a safe package-relative file or folder", {}},
        {"resource_default_absolute",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"/etc/r.bin\"\n",
         "resource default must be a safe package-relative file or folder", {}},
        {"resource_default_drive",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"C:r.bin\"\n",
         "resource default must be a safe package-relative file or folder", {}},
        {"resource_default_trailing_separator",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\ndefault = \"art/\"\n",
         "resource default must be a safe package-relative file or folder", {}},
        {"resource_default_one_step_back",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ndefault = \"art/../r.bin\"\n", nullptr,
         {"resources[0].default_path=art/../r.bin"}},
        {"resource_hidden_before_version_9",
         head(8) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nhidden = true\n",
         "source bindings require format_version 9", {}},
        {"shared_source_without_input",
         head(9) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nshared_source = \"donor\"\n",
         "shared_source requires an input resource and valid id", {}},
        {"input_without_preparer",
         head(9) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n",
         "source inputs require a trusted preparer", {}},
        {"input_resource",
         head(9, "prepare = \"media-tool\"\n") + kMain +
             "[[resource]]\nfeature = \"main\"\nid = \"donor\"\nlabel = \"Donor disc\"\nformat = \"n64-rom\"\nsize = 3\n"
             "sha256 = \"" + kAbcSha + "\"\ninput_only = true\nhidden = true\nshared_source = \"donor-rom\"\n",
         nullptr,
         {"resources[0].input_only=true", "resources[0].hidden=true", "resources[0].shared_source=donor-rom",
          "resources[0].format=n64-rom", "resources[0].size=3"}},
        {"resource_same_id_other_feature",
         head(5) + kMain + kExtra + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n"
                                    "[[resource]]\nfeature = \"extra\"\nid = \"r\"\nlabel = \"R2\"\n",
         nullptr, {"resources.size=2", "resources[1].feature=extra"}},
        {"resource_duplicate",
         head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n[[resource]]\nfeature = \"main\"\n"
                           "id = \"r\"\nlabel = \"R2\"\n",
         "invalid or duplicate resource id", {}},
        {"resource_unknown_feature", head(5) + kMain + "[[resource]]\nfeature = \"nope\"\nid = \"r\"\nlabel = \"R\"\n",
         "resource references unknown feature", {}},
        {"resource_label_empty", head(5) + kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"\"\n",
         "resource label is empty", {}},

        // --- Constraints ---
        {"constraint_before_version_3",
         head(2) + kMain + kScale + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n",
         "constraints require format_version 3", {}},
        {"constraint_unknown_feature", head(3) + kMain + "[[constraint]]\nfeature = \"nope\"\nkind = \"bogus\"\n",
         "constraint references unknown feature", {}},
        {"constraint_unknown_kind", head(3) + kMain + "[[constraint]]\nfeature = \"main\"\nkind = \"bogus\"\n",
         "unknown constraint kind", {}},
        {"requires_feature_before_version_4",
         head(3) + kMain + kExtra + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\n",
         "requires_feature constraints require format_version 4", {}},
        {"requires_feature_unknown",
         head(4) + kMain + "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"nope\"\n",
         "requires_feature references unknown feature", {}},
        {"requires_feature_option_without_value",
         head(4) + kMain + kExtra +
             "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\nrequires_option = \"o\"\n",
         "requires_feature option constraint requires both requires_option and requires_value", {}},
        {"requires_feature_unknown_option",
         head(4) + kMain + kExtra + kScale +
             "[[constraint]]\nfeature = \"extra\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\n"
             "requires_option = \"scale\"\nrequires_value = \"2\"\n",
         "requires_feature references unknown option", {}},
        {"requires_feature_invalid_value",
         head(4) + kMain + kExtra + kScale +
             "[[constraint]]\nfeature = \"extra\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\n"
             "requires_option = \"scale\"\nrequires_value = \"11\"\n",
         "requires_feature references invalid option value", {}},
        {"requires_feature_with_option",
         head(4) + kMain + kExtra + kScale +
             "[[constraint]]\nfeature = \"extra\"\nkind = \"requires_feature\"\nrequires_feature = \"main\"\n"
             "requires_option = \"scale\"\nrequires_value = \"7\"\n",
         nullptr,
         {"constraints.size=1", "constraints[0].feature=extra", "constraints[0].kind=requires_feature",
          "constraints[0].direction=nondecreasing", "constraints[0].requires_feature=main",
          "constraints[0].requires_option=scale", "constraints[0].requires_value=7", "constraints[0].options.size=0"}},
        {"ordered_one_option",
         head(3) + kMain + kScale + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"
                                    "direction = \"nondecreasing\"\noptions = [\"scale\"]\n",
         "ordered_integer requires at least two options", {}},
        {"ordered_boolean_option",
         head(3) + kMain + kScale + kToggle + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"
                                              "direction = \"nondecreasing\"\noptions = [\"scale\", \"toggle\"]\n",
         "ordered_integer must reference same-feature integer options", {}},
        {"ordered_duplicate",
         head(3) + kMain + kScale + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"
                                    "direction = \"nondecreasing\"\noptions = [\"scale\", \"scale\"]\n",
         "ordered_integer contains a duplicate option", {}},
        {"ordered_direction_unknown",
         head(3) + kMain + kScale + "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n"
                                    "direction = \"up\"\noptions = [\"scale\"]\n",
         "ordered_integer direction must be nondecreasing or nonincreasing", {}},
        {"ordered_defaults_broken",
         head(3) + kMain +
             "[[option]]\nfeature = \"main\"\nid = \"near\"\nlabel = \"Near\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
             "[[option]]\nfeature = \"main\"\nid = \"far\"\nlabel = \"Far\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n"
             "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
             "options = [\"near\", \"far\"]\n",
         "constraint defaults are invalid: Near must be less than or equal to Far", {}},
        {"ordered_defaults_hold",
         head(3) + kMain +
             "[[option]]\nfeature = \"main\"\nid = \"near\"\nlabel = \"Near\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
             "[[option]]\nfeature = \"main\"\nid = \"far\"\nlabel = \"Far\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n"
             "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\n"
             "options = [\"near\", \"far\"]\n",
         nullptr,
         {"constraints[0].kind=ordered_integer", "constraints[0].direction=nonincreasing", "constraints[0].options.size=2",
          "constraints[0].options[0]=near", "constraints[0].options[1]=far"}},
        {"legacy_constraint_names_legacy",
         head(3) +
             "[[option]]\nid = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
             "[[option]]\nid = \"b\"\nlabel = \"B\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n"
             "[[constraint]]\nfeature = \"legacy\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
             "options = [\"a\", \"b\"]\n",
         nullptr, {"constraints[0].feature=legacy"}},

        // --- Requirements ---
        {"requirement_in_legacy_package", head(9) + "[[requirement]]\nfeature = \"legacy\"\npackage = \"other\"\n",
         "requirements require explicit [[feature]] ownership", {}},
        {"requirement_before_version_7", head(6) + kMain + "[[requirement]]\nfeature = \"main\"\n",
         "requirements require format_version 7", {}},
        {"requirement_unknown_field",
         head(7) + kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"x\"\nbogus = 1\n",
         "requirement has unknown field: bogus", {}},
        {"requirement_unknown_feature",
         head(7) + kMain + "[[requirement]]\nfeature = \"nope\"\npackage = \"other\"\nrequires_feature = \"x\"\n",
         "requirement references unknown feature", {}},
        {"requirement_invalid_package",
         head(7) + kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"Other\"\nrequires_feature = \"x\"\n",
         "requirement references an invalid id", {}},
        {"requirement_own_package",
         head(7) + kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"demo-mod\"\nrequires_feature = \"x\"\n",
         "requirement names its own package; use a requires_feature [[constraint]] instead", {}},
        {"requirement_version_empty",
         head(7) + kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"x\"\nversion = \"\"\n",
         "requirement version is empty", {}},
        {"requirements",
         head(7) + kMain + kScale + kToggle +
             "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"x\"\nversion = 3\n"
             "when = { scale = \"4\", toggle = \"true\" }\n"
             "[[requirement]]\nfeature = \"main\"\npackage = \"base\"\nrequires_feature = \"core\"\nversion = \"^2.0.0\"\n",
         nullptr,
         {"requirements.size=2", "requirements[0].feature=main", "requirements[0].package=other",
          "requirements[0].requires_feature=x", "requirements[0].version=*",
          "requirements[0].conditions={scale=4,toggle=true}", "requirements[1].version=^2.0.0",
          "requirements[1].conditions={}"}},
        {"requirement_condition_unknown_option",
         head(7) + kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"x\"\n"
                           "when_option = \"nope\"\nwhen_value = \"1\"\n",
         "requirement references unknown option", {}},

        // --- Conditions ---
        {"condition_half", head(1) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                                             "replace = \"01\"\nwhen_option = \"scale\"\n"),
         "patch condition requires both when_option and when_value", {}},
        {"condition_both_empty", head(1) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                                         "when_option = \"\"\nwhen_value = \"\"\n"),
         nullptr, {"patches[0].conditions={}", "patches[0].when_option="}},
        {"condition_conflict",
         head(1) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                          "when_option = \"scale\"\nwhen_value = \"2\"\nwhen = { scale = \"3\" }\n"),
         "patch has conflicting conditions for scale", {}},
        {"condition_repeated",
         head(1) + kMain + kScale + kToggle +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_option = \"toggle\"\n"
                   "when_value = \"true\"\nwhen = { toggle = \"true\", scale = \"2\" }\n"),
         nullptr,
         {"patches[0].conditions={scale=2,toggle=true}", "patches[0].when_option=scale", "patches[0].when_value=2"}},
        // Both pairs fail; the one whose id sorts first is reported.
        {"condition_first_pair_reported",
         head(1) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                          "when = { zeta = \"1\", scale = \"11\" }\n"),
         "patch condition has invalid option value", {}},
        {"condition_other_feature",
         head(1) + kMain + kExtra + "[[option]]\nfeature = \"extra\"\nid = \"lvl\"\nlabel = \"L\"\ntype = \"boolean\"\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen = { lvl = \"true\" }\n"),
         "patch references unknown option", {}},
        {"condition_value_not_string",
         head(1) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                          "when = { scale = 2 }\n"),
         kTomlError, {}},

        // --- Patches ---
        {"patch_literal",
         head(1) + kMain + patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"DE AD_be ef\"\nreplace = \"00000000\"\n") +
             patch("target = \"disc\"\noffset = 100\nexpected = \"01\"\nreplace = \"02\"\norder = -3\n"),
         nullptr,
         {"patches.size=2", "patches[0].feature=main", "patches[0].target=main_exe", "patches[0].address=2147549184",
          "patches[0].expected=deadbeef", "patches[0].replace=00000000", "patches[0].order=0",
          "patches[0].fields.size=0", "patches[0].has_when_integer=false", "patches[1].target=disc_raw",
          "patches[1].address=100", "patches[1].order=-3"}},
        {"patch_legacy", head(1) + "[[patch]]\nfeature = \"nope\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n",
         nullptr, {"patches[0].feature=legacy", "patches[0].target=disc_user"}},
        {"patch_unknown_feature", head(1) + kMain + "[[patch]]\nfeature = \"nope\"\n", "patch references unknown feature", {}},
        {"patch_target_unknown", head(1) + kMain + patch("target = \"ram\"\n"),
         "patch target must be main_exe, disc_raw, or disc_user", {}},
        {"patch_address_negative", head(1) + kMain + patch("target = \"main_exe\"\naddress = -1\n"), "patch address is negative",
         {}},
        {"patch_offset_negative", head(1) + kMain + patch("target = \"disc_raw\"\noffset = -1\n"), "patch offset is negative", {}},
        {"patch_disc_reads_offset", head(1) + kMain + patch("target = \"disc_raw\"\naddress = 5\nexpected = \"00\"\nreplace = \"01\"\n"),
         kTomlError, {}},
        {"patch_expected_not_hex", head(1) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0x12\"\n"),
         "patch expected must be non-empty hex", {}},
        {"patch_expected_empty", head(1) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \" _ \"\n"),
         "patch expected must be non-empty hex", {}},
        {"patch_two_forms",
         head(4) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nfields = []\n"),
         "patch requires exactly one of replace, replace_from, or fields", {}},
        {"patch_no_form", head(1) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"),
         "patch requires exactly one of replace, replace_from, or fields", {}},
        {"patch_replace_length",
         head(1) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nreplace = \"01\"\n"),
         "patch expected/replace must be equal-length non-empty hex", {}},
        {"disc_raw_sector_end", head(1) + kMain + patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"0101\"\n"),
         nullptr, {"patches[0].address=2350"}},
        {"disc_raw_crosses_sector",
         head(1) + kMain + patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"\n"),
         "disc patch may not cross a sector boundary", {}},
        {"disc_user_sector_end", head(1) + kMain + patch("target = \"disc_user\"\noffset = 2047\nexpected = \"00\"\nreplace = \"01\"\n"),
         nullptr, {"patches[0].address=2047"}},
        {"disc_user_crosses_sector",
         head(1) + kMain + patch("target = \"disc_user\"\noffset = 2047\nexpected = \"0000\"\nreplace = \"0101\"\n"),
         "disc patch may not cross a sector boundary", {}},
        {"main_exe_top_word",
         head(1) + kMain + patch("target = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"00000000\"\nreplace = \"01010101\"\n"),
         nullptr, {"patches[0].address=4294967292"}},
        {"main_exe_past_top",
         head(1) + kMain + patch("target = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"0000000000\"\nreplace = \"0101010101\"\n"),
         "main_exe patch exceeds 32-bit guest address space", {}},
        {"main_exe_beyond_32_bits",
         head(1) + kMain + patch("target = \"main_exe\"\naddress = 0x100000000\nexpected = \"00\"\nreplace = \"01\"\n"),
         "main_exe patch exceeds 32-bit guest address space", {}},
        {"disc_user_lba_limit",
         head(1) + kMain + patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n"),
         "disc patch LBA exceeds runtime index range", {}},
        {"disc_user_last_lba",
         head(1) + kMain + patch("target = \"disc_user\"\noffset = 8796093020160\nexpected = \"00\"\nreplace = \"01\"\n"),
         nullptr, {"patches[0].address=8796093020160"}},
        {"replace_from_before_version_2",
         head(1) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"u8\" }\n"),
         "replace_from requires format_version 2", {}},
        {"replace_from",
         head(3) + kMain + kScale +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\n"
                   "replace_from = { option = \"scale\", encoding = \"u16le\", offset = 2, addend = 100, omit_when_default = true }\n"),
         nullptr,
         {"patches[0].replace_option=scale", "patches[0].encoding=u16le", "patches[0].replace_offset=2",
          "patches[0].addend=100", "patches[0].omit_when_default=true", "patches[0].replace="}},
        {"replace_from_unknown_field",
         head(2) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"u8\", bogus = 1 }\n"),
         "replace_from has unknown field: bogus", {}},
        {"replace_from_not_table",
         head(2) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = \"scale\"\n"),
         kTomlError, {}},
        {"replace_from_negative_offset",
         head(2) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"u8\", offset = -1 }\n"),
         "replace_from offset must not be negative", {}},
        {"replace_from_encoding_capital",
         head(2) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"U8\" }\n"),
         "replace_from encoding is unsupported", {}},
        {"replace_from_mips_before_version_3",
         head(2) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0180083C10000835\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS encodings and omit_when_default require format_version 3", {}},
        {"replace_from_boolean_option",
         head(2) + kMain + kToggle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                           "replace_from = { option = \"toggle\", encoding = \"u8\" }\n"),
         "replace_from must reference a same-feature integer option", {}},
        {"replace_from_past_guard",
         head(2) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"u16le\", offset = 3 }\n"),
         "replace_from value exceeds expected byte range", {}},
        {"replace_from_u8_addend_fits",
         head(2) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"u8\", addend = 245 }\n"),
         nullptr, {"patches[0].addend=245", "patches[0].encoding=u8"}},
        {"replace_from_u8_range_too_wide",
         head(2) + kMain +
             "[[option]]\nfeature = \"main\"\nid = \"wide\"\nlabel = \"W\"\ntype = \"integer\"\nmin = 0\nmax = 300\ndefault = 0\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = { option = \"wide\", encoding = \"u8\" }\n"),
         "replace_from option range/addend does not fit encoding", {}},
        {"replace_from_addend_below_zero",
         head(2) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"u8\", addend = -1 }\n"),
         "replace_from option range/addend does not fit encoding", {}},
        {"replace_from_addend_overflows",
         head(2) + kMain +
             "[[option]]\nfeature = \"main\"\nid = \"big\"\nlabel = \"B\"\ntype = \"integer\"\nmin = 0\n"
             "max = 9223372036854775807\ndefault = 0\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\n"
                   "replace_from = { option = \"big\", encoding = \"u32le\", addend = 1 }\n"),
         "replace_from option range/addend does not fit encoding", {}},
        {"mips_linked_pair",
         head(3) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0x80010010\nexpected = \"01 80 08 3C 10 00 08 35\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"mips_lui_ori_u32\" }\n"),
         nullptr, {"patches[0].encoding=mips_lui_ori_u32", "patches[0].expected=0180083c10000835"}},
        {"mips_ori_reads_other_register",
         head(3) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0x80010010\nexpected = \"01 80 08 3C 10 00 28 34\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair", {}},
        {"mips_unaligned",
         head(3) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0x80010012\nexpected = \"01 80 08 3C 10 00 08 35\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend",
         {}},
        {"mips_on_disc",
         head(3) + kMain + kScale + patch("target = \"disc_user\"\noffset = 0\nexpected = \"01 80 08 3C 10 00 08 35\"\n"
                                          "replace_from = { option = \"scale\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend",
         {}},
        {"sparse_before_version_4",
         head(3) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ replace = \"01\" }]\n"),
         "sparse patch fields require format_version 4", {}},
        {"sparse_empty", head(4) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = []\n"),
         "sparse patch fields must not be empty", {}},
        {"sparse_overlap",
         head(4) + kMain + kScale +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\n"
                   "fields = [{ offset = 0, option = \"scale\", encoding = \"u16le\" }, { offset = 1, replace = \"ff\" }]\n"),
         "sparse patch fields overlap", {}},
        // A typed MIPS field owns only the immediates, so the LUI's opcode bytes stay free.
        {"sparse_mips_leaves_opcode_bytes",
         head(4) + kMain + kScale +
             patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"0180083C10000835\"\n"
                   "fields = [{ option = \"scale\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, replace = \"0a3c\" }]\n"),
         nullptr,
         {"patches[0].fields.size=2", "patches[0].fields[0].offset=0", "patches[0].fields[0].option=scale",
          "patches[0].fields[0].encoding=mips_lui_ori_u32", "patches[0].fields[0].replace=", "patches[0].fields[1].offset=2",
          "patches[0].fields[1].replace=0a3c", "patches[0].fields[1].option=", "patches[0].replace="}},
        {"sparse_mips_misaligned",
         head(4) + kMain + kScale +
             patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"000180083C10000835\"\n"
                   "fields = [{ offset = 1, option = \"scale\", encoding = \"mips_lui_ori_u32\" }]\n"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend", {}},
        {"sparse_encoding_only",
         head(4) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ encoding = \"u8\" }]\n"),
         "sparse dynamic field requires option and encoding", {}},
        {"sparse_replace_with_addend",
         head(4) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ replace = \"01\", addend = 1 }]\n"),
         "sparse patch field requires exactly one of literal replace or option encoding", {}},
        {"sparse_offset_not_integer",
         head(4) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{ offset = \"1\", replace = \"01\" }]\n"),
         nullptr, {"patches[0].fields[0].offset=0", "patches[0].fields[0].replace=01"}},
        {"sparse_unknown_field",
         head(4) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{ replace = \"01\", bogus = 1 }]\n"),
         "sparse patch field has unknown field: bogus", {}},
        {"sparse_past_guard",
         head(4) + kMain + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{ offset = 1, replace = \"0101\" }]\n"),
         "sparse patch field exceeds expected guard", {}},
        {"sparse_dynamic_addend",
         head(4) + kMain + kScale +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\n"
                   "fields = [{ offset = 1, option = \"scale\", encoding = \"u8\", addend = 7 }]\n"),
         nullptr, {"patches[0].fields[0].offset=1", "patches[0].fields[0].encoding=u8", "patches[0].fields[0].addend=7"}},
        {"when_integer_before_version_4",
         head(3) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                          "when_integer = { option = \"scale\", op = \"eq\", value = 2 }\n"),
         "when_integer requires format_version 4", {}},
        {"when_integer_off_grid",
         head(4) + kMain +
             "[[option]]\nfeature = \"main\"\nid = \"lvl\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 5\ndefault = 0\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                   "when_integer = { option = \"lvl\", op = \"eq\", value = 3 }\n"),
         "when_integer equality value is not selectable", {}},
        {"when_integer_order_off_grid",
         head(4) + kMain +
             "[[option]]\nfeature = \"main\"\nid = \"lvl\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 5\ndefault = 0\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                   "when_integer = { option = \"lvl\", op = \"lt\", value = 3 }\n"),
         nullptr,
         {"patches[0].has_when_integer=true", "patches[0].when_integer_option=lvl", "patches[0].when_integer_op=lt",
          "patches[0].when_integer_value=3"}},
        {"when_integer_op_unknown",
         head(4) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                          "when_integer = { option = \"scale\", op = \"gte\", value = 2 }\n"),
         "when_integer op must be eq, ne, lt, le, gt, or ge", {}},
        {"when_integer_unknown_field",
         head(4) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                          "when_integer = { option = \"scale\", op = \"eq\", value = 2, bogus = 1 }\n"),
         "when_integer has unknown field: bogus", {}},
        {"when_integer_boolean_option",
         head(4) + kMain + kToggle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                           "when_integer = { option = \"toggle\", op = \"eq\", value = 1 }\n"),
         "when_integer must reference a same-feature integer option", {}},
        {"when_integer_out_of_bounds",
         head(4) + kMain + kScale + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                          "when_integer = { option = \"scale\", op = \"gt\", value = 11 }\n"),
         "when_integer value is outside option bounds", {}},

        // --- Overlays ---
        {"overlay_in_legacy_package", head(4, "overlay = []\n", kDiscTarget),
         "disc overlays require explicit [[feature]] ownership", {}},
        {"overlay",
         head(4, "", kDiscTarget) + kMain + kScale +
             good_overlay(std::string("expected_sha256 = \"") + kAbcSha + "\"\nwhen = { scale = \"3\" }\n"
                          "when_feature = { package = \"other-mod\", feature = \"hd\", enabled = false }\n") +
             "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"data\\\\second.bin\"\n"
             "sha256 = \"" + kSecondPayloadSha + "\"\norder = 9\nexpected_sha256 = 5\n",
         nullptr,
         {"overlays.size=2", "overlays[0].feature=main", "overlays[0].target=disc_user", "overlays[0].offset=4096",
          "overlays[0].file=$DIR/data/payload.bin", std::string("overlays[0].sha256=") + kPayloadSha,
          std::string("overlays[0].expected_sha256=") + kAbcSha, "overlays[0].size=23", "overlays[0].order=0",
          "overlays[0].conditions={scale=3}", "overlays[0].has_when_feature=true", "overlays[0].when_package=other-mod",
          "overlays[0].when_feature=hd", "overlays[0].when_enabled=false", "overlays[1].target=disc_raw",
          "overlays[1].file=$DIR/data/second.bin", "overlays[1].size=14", "overlays[1].order=9",
          "overlays[1].expected_sha256=", "overlays[1].has_when_feature=false", "overlays[1].when_enabled=true"}},
        {"overlay_target_disc", head(4, "", kDiscTarget) + kMain + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc\"\n",
         "overlay target must be disc_raw or disc_user", {}},
        {"overlay_unknown_feature", head(4, "", kDiscTarget) + kMain + "[[overlay]]\nfeature = \"nope\"\n",
         "overlay references unknown feature", {}},
        {"overlay_offset_negative",
         head(4, "", kDiscTarget) + kMain + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = -2\n",
         "overlay offset is negative", {}},
        {"overlay_file_climbs",
         head(4, "", kDiscTarget) + kMain + overlay(std::string("file = \"../payload.bin\"\nsha256 = \"") + kPayloadSha + "\"\n"),
         "overlay file path is unsafe", {}},
        {"overlay_capital_digest",
         head(4, "", kDiscTarget) + kMain +
             overlay("file = \"data/payload.bin\"\nsha256 = \"3D2CFFC0EFB398909766924A4A3C3FDACA0FBDC65E4B48402D944D430B28D477\"\n"),
         "overlay hashes must be lowercase SHA-256", {}},
        {"overlay_payload_empty",
         head(4, "", kDiscTarget) + kMain +
             overlay(std::string("file = \"data/empty.bin\"\nsha256 = \"") +
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"\n"),
         "overlay payload is empty", {}},
        {"overlay_payload_missing",
         head(4, "", kDiscTarget) + kMain + overlay(std::string("file = \"data/missing.bin\"\nsha256 = \"") + kPayloadSha + "\"\n"),
         "cannot open $DIR/data/missing.bin", {}},
        // A folder is no payload; opening one must not pass for an empty or unreadable file.
        {"overlay_payload_folder",
         head(4, "", kDiscTarget) + kMain + overlay(std::string("file = \"data/folder\"\nsha256 = \"") + kPayloadSha + "\"\n"),
         "$DIR/data/folder: is not a regular file", {}},
        {"overlay_payload_altered",
         head(4, "", kDiscTarget) + kMain + overlay(std::string("file = \"data/second.bin\"\nsha256 = \"") + kPayloadSha + "\"\n"),
         "overlay payload checksum failed", {}},
        {"overlay_target_without_disc_digest", head(4, "", kDiscTarget) + "[[target]]\ngame_id = \"SLUS-00002\"\n" + kMain + good_overlay(),
         "feature disc overlays require an exact disc_sha256 on every [[target]]", {}},
        {"overlay_array_empty_any_target", head(4, "overlay = []\n") + kMain, nullptr, {"overlays.size=0"}},
        {"overlay_when_feature_before_version_4",
         head(3, "", kDiscTarget) + kMain + good_overlay("when_feature = { package = \"p\", feature = \"f\", enabled = true }\n"),
         "overlay when_feature requires format_version 4", {}},
        {"overlay_when_feature_unknown_field",
         head(4, "", kDiscTarget) + kMain +
             good_overlay("when_feature = { package = \"p\", feature = \"f\", enabled = true, version = \"1\" }\n"),
         "overlay when_feature has unknown field: version", {}},
        {"overlay_when_feature_invalid_id",
         head(4, "", kDiscTarget) + kMain + good_overlay("when_feature = { package = \"P\", feature = \"f\", enabled = true }\n"),
         "overlay when_feature references an invalid id", {}},
        {"overlay_when_feature_without_enabled",
         head(4, "", kDiscTarget) + kMain + good_overlay("when_feature = { package = \"p\", feature = \"f\" }\n"), kTomlError, {}},
        {"overlay_condition_unknown_option",
         head(4, "", kDiscTarget) + kMain + good_overlay("when_option = \"nope\"\nwhen_value = \"1\"\n"),
         "overlay references unknown option", {}},

        // --- Plugins ---
        {"plugin_before_version_5", head(4) + kMain + "[[plugin]]\nfeature = \"main\"\nid = \"fast-load\"\n",
         "plugins require format_version 5", {}},
        {"plugin_in_legacy_package", head(9) + "[[plugin]]\nfeature = \"legacy\"\nid = \"fast-load\"\n",
         "plugins require explicit [[feature]] ownership", {}},
        {"plugins",
         head(5) + kMain + kToggle +
             "[[plugin]]\nfeature = \"main\"\nid = \"fast-load\"\nnetplay = \"input\"\nwhen = { toggle = \"true\" }\n"
             "[[plugin]]\nfeature = \"main\"\nid = \"bezel\"\nnetplay = 3\norder = 7\n"
             "[[plugin]]\nfeature = \"main\"\nid = \"view\"\nnetplay = \"local_view\"\n"
             "[[plugin]]\nfeature = \"main\"\nid = \"out\"\nnetplay = \"host_output\"\n",
         nullptr,
         {"plugins.size=4", "plugins[0].feature=main", "plugins[0].id=fast-load", "plugins[0].order=0",
          "plugins[0].netplay=input", "plugins[0].conditions={toggle=true}", "plugins[1].netplay=", "plugins[1].order=7",
          "plugins[2].netplay=local_view", "plugins[2].order=2", "plugins[3].netplay=host_output"}},
        {"plugin_netplay_unknown", head(5) + kMain + "[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"spectator\"\n",
         "plugin netplay must be \"local_view\", \"input\" or \"host_output\"", {}},
        {"plugin_id_invalid", head(5) + kMain + "[[plugin]]\nfeature = \"main\"\nid = \".p\"\n", "invalid plugin id", {}},
        {"plugin_unknown_feature", head(5) + kMain + "[[plugin]]\nfeature = \"nope\"\nid = \"p\"\n",
         "plugin references unknown feature", {}},

        // --- Derived discs ---
        {"derived_disc_in_feature_package", head(1) + kMain + derived("output_size = 1\n"),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages", {}},
        {"derived_disc",
         head(1) + "[[option]]\nid = \"hard\"\nlabel = \"Hard\"\ntype = \"boolean\"\n" +
             derived("output_size = 737280000\nwhen_option = \"hard\"\nwhen_value = \"true\"\n") +
             "[[derived_disc]]\nkind = \"vcdiff\"\npatch = \"patches\\\\game.vcdiff\"\npatch_sha256 = \"" + kAbcSha +
             "\"\noutput_size = 1\noutput_sha256 = \"" + kAbcSha + "\"\n",
         nullptr,
         {"derived_discs.size=2", "derived_discs[0].kind=vcdiff", "derived_discs[0].patch_file=$DIR/patches/game.vcdiff",
          std::string("derived_discs[0].patch_sha256=") + kAbcSha, "derived_discs[0].output_size=737280000",
          "derived_discs[0].when_option=hard", "derived_discs[0].when_value=true",
          "derived_discs[0].conditions={hard=true}", "derived_discs[1].patch_file=$DIR/patches/game.vcdiff",
          "derived_discs[1].when_option="}},
        {"derived_disc_output_size_zero", head(1) + derived("output_size = 0\n"), "derived_disc output_size must be positive",
         {}},
        {"derived_disc_without_output_size", head(1) + derived(""), kTomlError, {}},
        {"derived_disc_patch_missing",
         head(1) + "[[derived_disc]]\npatch = \"patches/other.vcdiff\"\npatch_sha256 = \"" + kAbcSha +
             "\"\noutput_size = 1\noutput_sha256 = \"" + kAbcSha + "\"\n",
         "derived_disc patch asset is missing: patches/other.vcdiff", {}},
        {"derived_disc_kind", head(1) + derived("output_size = 1\nkind = \"bsdiff\"\n"), "derived_disc kind must be vcdiff", {}},
        {"derived_disc_patch_unsafe",
         head(1) + "[[derived_disc]]\npatch = \"/patches/game.vcdiff\"\npatch_sha256 = \"" + kAbcSha +
             "\"\noutput_size = 1\noutput_sha256 = \"" + kAbcSha + "\"\n",
         "derived_disc patch path is unsafe", {}},
        {"derived_disc_capital_digest",
         head(1) + "[[derived_disc]]\npatch = \"patches/game.vcdiff\"\npatch_sha256 = \"" + kAbcSha +
             "\"\noutput_size = 1\noutput_sha256 = \"BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"\n",
         "derived_disc hashes must be lowercase SHA-256", {}},
        {"derived_disc_condition_unknown_option", head(1) + derived("output_size = 1\nwhen = { hard = \"true\" }\n"),
         "derived_disc references unknown option", {}},
    };
    // Returns the table itself, not a copy, so a reference or pointer to a row stays good for as
    // long as the program's statics live. The rows are shared by all their users and const for
    // that reason: "$DIR" has to be replaced in a copy of the expected text, as the folder can
    // differ from run to run. Plugins show what an absent order means, since the third one, at
    // index 2, gets order 2 although the one before it asked for 7; a row moved or inserted inside
    // such a manifest changes that number.
    return all;
}

}  // namespace manifest_cases
