// Guarded patches of a manifest: literal, option-driven (replace_from) and sparse fields. Every
// entry is checked whole here, so the plan resolver can trust that the new bytes fit the guard,
// fit their encoding and never overlap within one patch.
#include <utility>
#include <vector>

#include "mods/manifest_keys.h"
#include "mods/mod_package_helpers.h"

namespace MorvexV4 {

namespace {

// First address past the 32-bit guest space. It is an exclusive bound, so a patch may end exactly
// on it.
constexpr uint64_t kGuestSpace = uint64_t(1) << 32;
// Sector numbers must stay below this to fit a 32-bit index.
constexpr uint64_t kSectorIndexLimit = uint64_t(1) << 32;
// Bytes of a whole raw CD sector and, on the next line, of its user data alone. The patch target
// picks the one that splits a disc offset into sector and position.
constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;

// A byte range of the guard that one field writes.
struct RelativeRange {
    // Counted from the first byte of the patch's expected bytes, not from its address.
    uint64_t start;
    uint64_t length;
};

// Returns null both when the option does not exist in that feature and when it has another type,
// so each caller covers the two cases with one message.
const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id) {
    const ModOption* o = find_option(p, feature, id);
    return o && o->type == ModOptionType::integer ? o : nullptr;
}

// Whether every value of the option, with the addend, lies in 0..max of the encoding.
bool fits_encoding(const ModOption& option, int64_t addend, ModValueEncoding encoding) {
    // Testing both ends is enough, since every other value lies between them. With an option of 0
    // to 250 and an addend of 10 the range is 10 to 260, which an encoding with a maximum of 255
    // refuses. An overflowing sum counts as not fitting. The cast of hi is sound because
    // read_integer_option has ensured min <= max, so hi is not negative once lo is not.
    int64_t lo = 0, hi = 0;
    if (__builtin_add_overflow(option.min, addend, &lo) || __builtin_add_overflow(option.max, addend, &hi)) return false;
    return lo >= 0 && static_cast<uint64_t>(hi) <= value_encoding_max(encoding);
}

void read_literal(const toml::value& t, ModPatch& patch) {
    // The expected bytes are already known to be non-empty, so asking for equal length also
    // refuses an empty replacement.
    if (!parse_hex_bytes(key_required<std::string>(t, "replace"), patch.replace) ||
        patch.replace.size() != patch.expected.size())
        manifest_fail("patch expected/replace must be equal-length non-empty hex");
}

// Needs the feature, target, address and expected bytes of the patch, so read_patches fills those
// in first. The new bytes are not built here; the patch only keeps the option's id and how its
// value is to be written.
void read_replace_from(const toml::value& t, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < 2) manifest_fail("replace_from requires format_version 2");
    const toml::value& from = toml::find(t, "replace_from");
    check_keys(from, {"option", "encoding", "offset", "addend", "omit_when_default"}, "replace_from has unknown field: ");
    patch.replace_option = key_required<std::string>(from, "option");
    const std::string encoding = key_required<std::string>(from, "encoding");
    // Read leniently, so an offset of another type counts as 0. The sign is tested before the
    // value is cast to unsigned further down, where -1 would turn into a huge offset.
    patch.replace_offset = key_lenient<int64_t>(from, "offset", 0);
    if (patch.replace_offset < 0) manifest_fail("replace_from offset must not be negative");
    patch.addend = key_lenient<int64_t>(from, "addend", 0);
    patch.omit_when_default = key_lenient<bool>(from, "omit_when_default", false);
    if (!parse_value_encoding(encoding, patch.encoding)) manifest_fail("replace_from encoding is unsupported");
    const bool mips = patch.encoding == ModValueEncoding::mips_lui_ori_u32;
    // These two came with a later format than replace_from itself, so a version 2 manifest may use
    // replace_from but neither of them.
    if ((mips || patch.omit_when_default) && p.format_version < 3)
        manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* option = integer_option(p, patch.feature, patch.replace_option);
    if (!option) manifest_fail("replace_from must reference a same-feature integer option");
    const uint64_t length = patch.expected.size();
    const uint64_t offset = static_cast<uint64_t>(patch.replace_offset);
    // The first test keeps the subtraction from wrapping below zero. With 4 expected bytes and a
    // 2-byte value, offset 2 fits (4 - 2 = 2) and offset 3 does not (4 - 3 = 1).
    if (offset > length || length - offset < value_encoding_width(patch.encoding))
        manifest_fail("replace_from value exceeds expected byte range");
    if (!fits_encoding(*option, patch.addend, patch.encoding))
        manifest_fail("replace_from option range/addend does not fit encoding");
    if (mips) {
        // The value is spread over two 4-byte instructions, so the guard must be exactly that pair
        // of 8 bytes, on an instruction boundary. A pair inside a longer guard has to be written
        // as a sparse field instead.
        if (patch.target != ModPatchTarget::main_exe || length != 8 || offset != 0 || patch.addend != 0 ||
            patch.address % 4 != 0)
            manifest_fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                          "zero without an addend");
        // Gets a bare pointer without a length, so the test for 8 bytes above has to come first.
        if (!linked_lui_ori_pair(patch.expected.data()))
            manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// Reads one sparse field and adds the bytes it writes to `covered`. The caller must pass the same
// vector for all fields of one patch and a new one for the next patch, or overlaps are missed or
// wrongly reported.
void read_field(const toml::value& t, const ModPackage& p, const ModPatch& patch, std::vector<RelativeRange>& covered,
                ModPatchField& field) {
    check_keys(t, {"offset", "replace", "option", "encoding", "addend"}, "sparse patch field has unknown field: ");
    field.offset = key_lenient<int64_t>(t, "offset", 0);
    if (field.offset < 0) manifest_fail("sparse patch field offset must not be negative");
    const bool has_replace = t.contains("replace");
    const bool has_option = t.contains("option");
    const bool has_encoding = t.contains("encoding");
    // A literal field has replace and none of option, encoding or addend; an entry with none of
    // the four fails here as well. An option without an encoding, or an encoding without an
    // option, gets past this test and is refused in the dynamic branch below.
    if ((has_replace && has_option) || (!has_option && has_replace == (has_encoding || t.contains("addend"))))
        manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");

    const uint64_t length = patch.expected.size();
    const uint64_t offset = static_cast<uint64_t>(field.offset);
    uint64_t width = 0;
    if (has_replace) {
        if (!parse_hex_bytes(key_required<std::string>(t, "replace"), field.replace) || field.replace.empty())
            manifest_fail("sparse patch literal field must be non-empty hex");
        // A literal field is as wide as its own bytes and may be shorter than the guard, unlike
        // the patch-wide replace, which must match it in length.
        width = field.replace.size();
    } else {
        if (!has_option || !has_encoding) manifest_fail("sparse dynamic field requires option and encoding");
        field.option = key_required<std::string>(t, "option");
        if (!parse_value_encoding(key_required<std::string>(t, "encoding"), field.encoding))
            manifest_fail("sparse dynamic field encoding is unsupported");
        field.addend = key_lenient<int64_t>(t, "addend", 0);
        const ModOption* option = integer_option(p, patch.feature, field.option);
        if (!option) manifest_fail("sparse dynamic field must reference a same-feature integer option");
        if (!fits_encoding(*option, field.addend, field.encoding))
            manifest_fail("sparse dynamic field option range/addend does not fit encoding");
        // Alignment is judged on the sum, not on the parts: address 4098 with offset 2 gives 4100,
        // which is a multiple of 4 and passes. The two length tests stand before
        // linked_lui_ori_pair because the pointer handed to it is only valid when 8 guard bytes
        // follow the offset.
        if (field.encoding == ModValueEncoding::mips_lui_ori_u32 &&
            (field.addend != 0 || patch.target != ModPatchTarget::main_exe || (patch.address + offset) % 4 != 0 ||
             offset > length || length - offset < 8 || !linked_lui_ori_pair(patch.expected.data() + offset)))
            manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
        width = value_encoding_width(field.encoding);
    }
    // Offset first, again so that the subtraction cannot wrap. In an 8-byte guard a 4-byte field
    // fits at offset 4, but at offset 6 only 2 bytes are left.
    if (offset > length || width > length - offset) manifest_fail("sparse patch field exceeds expected guard");

    // A typed MIPS field owns only the two immediates; the opcode bytes stay the guard's.
    std::vector<RelativeRange> ranges;
    // At offset 0 the field claims bytes 0-1 and 4-5, the low halves of two little-endian
    // instructions, and leaves 2-3 and 6-7 free for other fields. The has_replace test is needed
    // because a literal field never sets its encoding.
    if (!has_replace && field.encoding == ModValueEncoding::mips_lui_ori_u32) ranges = {{offset, 2}, {offset + 4, 2}};
    else ranges = {{offset, width}};
    // Ranges are half-open, so neighbours may touch: 0-1 and 2-3 pass, since the second starts
    // where the first ends. The new ranges join `covered` only after the loop, so a field is never
    // compared with itself.
    for (const RelativeRange& r : ranges)
        for (const RelativeRange& other : covered)
            if (r.start < other.start + other.length && other.start < r.start + r.length)
                manifest_fail("sparse patch fields overlap");
    covered.insert(covered.end(), ranges.begin(), ranges.end());
}

// Fields are kept in manifest order, each one checked against those before it.
void read_fields(const toml::value& t, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < 4) manifest_fail("sparse patch fields require format_version 4");
    const toml::array& fields = key_array(t, "fields");
    if (fields.empty()) manifest_fail("sparse patch fields must not be empty");
    std::vector<RelativeRange> covered;
    for (const toml::value& f : fields) {
        ModPatchField field;
        read_field(f, p, patch, covered, field);
        patch.fields.push_back(std::move(field));
    }
}

// Reads a condition that compares an integer option with a constant. The option must belong to the
// patch's own feature, so patch.feature has to be set before this runs.
void read_when_integer(const toml::value& t, const ModPackage& p, ModPatch& patch) {
    if (p.format_version < 4) manifest_fail("when_integer requires format_version 4");
    const toml::value& when = toml::find(t, "when_integer");
    check_keys(when, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch.has_when_integer = true;
    patch.when_integer_option = key_required<std::string>(when, "option");
    if (!parse_integer_predicate_op(key_required<std::string>(when, "op"), patch.when_integer_op))
        manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_value = key_required<int64_t>(when, "value");
    const ModOption* option = integer_option(p, patch.feature, patch.when_integer_option);
    if (!option) manifest_fail("when_integer must reference a same-feature integer option");
    const int64_t value = patch.when_integer_value;
    // Holds for every operator, and also guarantees value >= min, which the unsigned difference
    // below relies on.
    if (value < option->min || value > option->max) manifest_fail("when_integer value is outside option bounds");
    const bool equality = patch.when_integer_op == ModIntegerPredicateOp::eq || patch.when_integer_op == ModIntegerPredicateOp::ne;
    // An equality test only makes sense for a value the option can take. With min 5 and step 10,
    // 25 passes (20 is a multiple of 10) and 27 fails. The ordering operators may still use 27.
    // Subtracting as unsigned keeps a very wide range from overflowing.
    if (equality && (option->step <= 0 ||
                     (static_cast<uint64_t>(value) - static_cast<uint64_t>(option->min)) % static_cast<uint64_t>(option->step) != 0))
        manifest_fail("when_integer equality value is not selectable");
}

}  // namespace

// Runs after read_features and read_options, since each patch is checked against the features and
// options already in the package. The steps inside build on each other too: target, address and
// expected bytes come before the replacement forms that test them.
void read_patches(const toml::value& root, ModPackage& p) {
    if (!root.contains("patch")) return;
    int64_t position = 0;
    for (const toml::value& t : key_array(root, "patch")) {
        ModPatch patch;
        patch.feature = entry_feature(t, p);
        if (!find_feature(p, patch.feature)) manifest_fail("patch references unknown feature");

        const std::string target = key_required<std::string>(t, "target");
        if (target == "main_exe") {
            patch.target = ModPatchTarget::main_exe;
            const int64_t address = key_required<int64_t>(t, "address");
            // TOML integers are signed, so the sign is tested before the cast; the upper limit
            // waits until the guard's length is known.
            if (address < 0) manifest_fail("patch address is negative");
            patch.address = static_cast<uint64_t>(address);
        } else if (target == "disc" || target == "disc_raw" || target == "disc_user") {
            // "disc" is another spelling of "disc_raw"; only "disc_user" counts in user-data
            // bytes.
            patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
            const int64_t offset = key_required<int64_t>(t, "offset");
            if (offset < 0) manifest_fail("patch offset is negative");
            // Disc targets use the key `offset` but share the address field, so what the number
            // means depends on patch.target.
            patch.address = static_cast<uint64_t>(offset);
        } else {
            manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
        }

        if (!parse_hex_bytes(key_required<std::string>(t, "expected"), patch.expected) || patch.expected.empty())
            manifest_fail("patch expected must be non-empty hex");

        // Counted instead of tested in turn, so that an entry with two forms is refused rather
        // than read by whichever branch comes first.
        const int forms = int(t.contains("replace")) + int(t.contains("replace_from")) + int(t.contains("fields"));
        if (forms != 1) manifest_fail("patch requires exactly one of replace, replace_from, or fields");
        if (t.contains("replace")) read_literal(t, patch);
        else if (t.contains("replace_from")) read_replace_from(t, p, patch);
        else read_fields(t, p, patch);

        const uint64_t length = patch.expected.size();
        if (patch.target == ModPatchTarget::main_exe) {
            // A 4-byte patch at 4294967292 ends exactly at the limit and passes; a fifth byte
            // would fail. The address is tested first so that the subtraction cannot wrap.
            if (patch.address >= kGuestSpace || length > kGuestSpace - patch.address)
                manifest_fail("main_exe patch exceeds 32-bit guest address space");
        } else {
            const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? kRawSector : kUserSector;
            // The position inside the sector plus the length must stay within it. On a raw target,
            // offset 2350 with 2 bytes reaches 2352 and passes, while 3 bytes would run into the
            // next sector. A longer change has to be split into one patch per sector.
            if (patch.address % sector + length > sector) manifest_fail("disc patch may not cross a sector boundary");
            if (patch.address / sector >= kSectorIndexLimit) manifest_fail("disc patch LBA exceeds runtime index range");
        }

        // Without a key the patch takes its place in the list. The count goes up for every entry,
        // so giving one patch an explicit order does not shift the defaults of those after it.
        patch.order = key_lenient<int64_t>(t, "order", position);
        read_conditions(t, p.options, patch.feature, patch.conditions, "patch");
        // The single option/value pair repeats only the first condition; the full set stays in
        // patch.conditions, and code that must respect all of them has to read that.
        if (!patch.conditions.empty()) {
            patch.when_option = patch.conditions.begin()->first;
            patch.when_value = patch.conditions.begin()->second;
        }
        if (t.contains("when_integer")) read_when_integer(t, p, patch);
        // Added only after every check has passed, since a failing rule throws before this point.
        p.patches.push_back(std::move(patch));
        ++position;
    }
}

}  // namespace MorvexV4
