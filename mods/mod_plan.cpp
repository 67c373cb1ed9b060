// The names of bytes, the canonical plan text, and patches turned into guarded writes.
#include "mods/mod_plan.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "mods/mod_package_helpers.h"
#include "mods/selection_rules.h"

namespace MorvexV4 {
namespace {

// 64 bits need at most 16 hex digits, so the buffer always suffices and the conversion can't fail.
// to_chars writes no terminator, which is why the end pointer sets the length. The result is lower
// case without a prefix, and 0 gives "0".
std::string hex_number(uint64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    return std::string(buffer, end);
}

// The option's effective text read as a canonical integer plus the addend, within the
// encoding's range.
bool encoded_value(const std::string& text, int64_t addend, ModValueEncoding encoding, uint64_t& value) {
    int64_t base = 0;
    if (!parse_canonical_int64(text, base)) return false;
    // Tested before the addition because signed overflow is undefined. With an addend of 1 and a
    // base of the int64 maximum, the base exceeds maximum - 1 and the value is refused.
    if ((addend > 0 && base > std::numeric_limits<int64_t>::max() - addend) ||
        (addend < 0 && base < std::numeric_limits<int64_t>::min() - addend))
        return false;
    const int64_t sum = base + addend;
    // Out-of-range sums are refused, never wrapped or cut: for u8, "250" with addend 5 gives 255
    // and passes, with addend 6 it fails. The sign test must come first, as the cast would turn a
    // negative sum into a huge number.
    if (sum < 0 || (uint64_t)sum > value_encoding_max(encoding)) return false;
    value = (uint64_t)sum;
    return true;
}

// Overwrites bytes in place and never grows the vector, so at + width must lie within it. 0x1234
// with width 2 is stored as 34 12.
void put_le(std::vector<uint8_t>& out, size_t at, uint64_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) out[at + i] = (uint8_t)(value >> (8 * i));
}

bool when_integer_holds(const ModPackage& package, const ModSelection& selection, const ModPatch& patch) {
    int64_t left = 0;
    // The option stands on the left and the manifest's number on the right. Text that is not a
    // canonical integer makes the predicate false for every operator, "ne" included.
    if (!parse_canonical_int64(effective_option_value(package, selection, patch.feature, patch.when_integer_option),
                               left))
        return false;
    const int64_t right = patch.when_integer_value;
    switch (patch.when_integer_op) {
    case ModIntegerPredicateOp::eq: return left == right;
    case ModIntegerPredicateOp::ne: return left != right;
    case ModIntegerPredicateOp::lt: return left < right;
    case ModIntegerPredicateOp::le: return left <= right;
    case ModIntegerPredicateOp::gt: return left > right;
    case ModIntegerPredicateOp::ge: return left >= right;
    }
    return false;
}

// False when the patch yields no write: dropped silently, or with its error recorded.
bool patch_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                 ModResolution::Write& write, std::vector<std::string>& errors) {
    // These parts are common to the three kinds of patch handled below: fixed bytes, one option
    // value placed in the guard, and separate fields. They are set even if the patch is dropped
    // later, so the write means something only when true is returned.
    write.target = patch.target;
    write.address = patch.address;
    write.expected = patch.expected;
    write.package = package.id;
    write.feature = patch.feature;
    const std::string owner = package.id + "/" + patch.feature + ": ";

    if (patch.fields.empty() && patch.replace_option.empty()) {
        write.replacement = patch.replace;  // written even when it equals the guard
        return true;
    }

    if (patch.fields.empty()) {
        const std::string text = effective_option_value(package, selection, patch.feature, patch.replace_option);
        const ModOption* option = find_option(package, patch.feature, patch.replace_option);
        // Compared as text before anything is encoded, so an option left at its default yields
        // neither a write nor an encoding error.
        if (option && patch.omit_when_default && text == option->default_value) return false;
        uint64_t value = 0;
        if (!encoded_value(text, patch.addend, patch.encoding, value)) {
            errors.push_back(owner + "could not encode replace_from option " + patch.replace_option);
            return false;
        }
        // Starting from the guard keeps every byte the value does not cover as it was expected to
        // be.
        write.replacement = patch.expected;
        if (patch.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // Only the two immediates change, leaving the opcode and register bytes alone.
            // 0x80101234 puts 10 80 at bytes 0 and 1 and 34 12 at bytes 4 and 5. ORI zero-extends
            // its immediate, so the upper half needs no carry correction.
            put_le(write.replacement, 0, value >> 16, 2);
            put_le(write.replacement, 4, value & 0xFFFFu, 2);
        } else {
            put_le(write.replacement, (size_t)patch.replace_offset, value, value_encoding_width(patch.encoding));
        }
        // A result equal to the guard is normally dropped as no change. With omit_when_default the
        // default was already dropped above, so a value that gets here was chosen and is written
        // even when it matches the guard.
        return write.replacement != write.expected || patch.omit_when_default;
    }

    // Keeps a piece only if it differs from the guard, so the write owns just the bytes it
    // changes. The piece must lie inside the guard, since the comparison reads that many bytes
    // from the offset.
    const auto add_piece = [&](uint64_t offset, std::vector<uint8_t> bytes) {
        if (!std::equal(bytes.begin(), bytes.end(), write.expected.begin() + (ptrdiff_t)offset))
            write.fields.push_back({offset, std::move(bytes)});
    };
    for (const ModPatchField& f : patch.fields) {
        const uint64_t offset = (uint64_t)f.offset;
        if (f.option.empty()) {
            add_piece(offset, f.replace);
            continue;
        }
        uint64_t value = 0;
        if (!encoded_value(effective_option_value(package, selection, patch.feature, f.option), f.addend, f.encoding,
                           value)) {
            // One field that can't be encoded drops the whole patch, including the pieces already
            // gathered, so a patch is never half applied.
            errors.push_back(owner + "could not encode sparse field option " + f.option);
            return false;
        }
        if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
            // The halves are separate pieces, so when just the low 16 bits differ, only the one at
            // offset + 4 is recorded.
            add_piece(offset, {(uint8_t)(value >> 16), (uint8_t)(value >> 24)});
            add_piece(offset + 4, {(uint8_t)value, (uint8_t)(value >> 8)});
        } else {
            std::vector<uint8_t> bytes(value_encoding_width(f.encoding));
            put_le(bytes, 0, value, (uint32_t)bytes.size());
            add_piece(offset, std::move(bytes));
        }
    }
    // An empty field list marks a whole replacement elsewhere, as in plan_canonical_text, so a
    // sparse write without pieces must not leave this function.
    if (write.fields.empty()) return false;
    // With distinct offsets, the order in which the manifest lists its fields no longer shows in
    // the plan text.
    std::sort(write.fields.begin(), write.fields.end(),
              [](const ModResolution::Write::Field& a, const ModResolution::Write::Field& b) {
                  return a.offset < b.offset;
              });
    return true;
}

}  // namespace

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

const char* mod_target_name(ModPatchTarget target) {
    switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    default: return "disc_user";
    }
}

// Names one byte as a range whose end is exclusive: address 0x1f of the main executable gives
// "main_exe:0x1f-0x20".
std::string byte_resource(ModPatchTarget target, uint64_t address) {
    return std::string(mod_target_name(target)) + ":0x" + hex_number(address) + "-0x" + hex_number(address + 1);
}

// Writes one line per item in a fixed sequence of sections, following the order of the plan's own
// lists. Changing a label, separator or section order changes the text for an unchanged plan.
std::string plan_canonical_text(const ModResolution& plan, const std::string& disc_sha256,
                                const std::map<std::string, ModSelection>& selections) {
    std::string t = "source_disc=" + disc_sha256 + "\n";
    for (const ModPackage* p : plan.packages) {
        const ModSelection& s = selection_in(selections, p->id);
        t += p->id + "@" + p->version + "\n";
        // Disabled features are listed too, with the values of their options, so a changed setting
        // shows even when it causes no write.
        for (const ModFeature& f : p->features) {
            t += "feature:" + f.id + "=" + (feature_effectively_enabled(f, s) ? "enabled" : "disabled") + "\n";
            for (const ModOption& o : p->options)
                if (o.feature == f.id)
                    t += "feature:" + f.id + ":" + o.id + "=" + effective_option_value(*p, s, f.id, o.id) + "\n";
        }
    }
    for (const ModResolution::Write& w : plan.writes) {
        const std::string owner = ":" + w.package + ":" + w.feature + "\n";
        // No fields means a whole replacement, printed as guard>replacement, for example
        // "main_exe@80010000:00>01:pkg:feat".
        if (w.fields.empty()) {
            t += std::string(mod_target_name(w.target)) + "@" + hex_number(w.address) + ":" + hex_bytes(w.expected) +
                 ">" + hex_bytes(w.replacement) + owner;
            continue;
        }
        // A sparse write prints its full guard but only the bytes it owns:
        // "sparse_main_exe@80010000:guard=00112233:owned=2=ff,:pkg:feat".
        t += std::string("sparse_") + mod_target_name(w.target) + "@" + hex_number(w.address) +
             ":guard=" + hex_bytes(w.expected) + ":owned=";
        for (const ModResolution::Write::Field& f : w.fields) t += hex_number(f.offset) + "=" + hex_bytes(f.bytes) + ",";
        t += owner;
    }
    for (const ModResolution::Overlay& o : plan.overlays)
        t += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
             hex_number(o.offset) + ":" + o.payload_sha256 + ":" + o.stock_sha256 + ":" + o.package + ":" + o.feature +
             "\n";
    for (const ModResolution::DerivedDisc& d : plan.derived_discs)
        t += "derived_disc:" + d.id + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
             d.output_sha256 + ":" + d.package + "\n";
    for (const ModResolution::Plugin& p : plan.plugins) t += "plugin:" + p.id + ":" + p.package + ":" + p.feature + "\n";
    for (const ModResolution::Resource& r : plan.resources) {
        t += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=";
        // A resource held in memory is identified by format, size and digest, so its content is
        // not copied into the text; otherwise its path stands for it.
        if (r.bytes)
            t += r.format + ":" + std::to_string(r.bytes->size()) + ":" + r.sha256;
        else {
            // UTF-8 gives the path the same encoding on each platform. Its char8_t units can't be
            // appended to a std::string directly, so they are copied through iterators.
            const std::u8string path = r.path.u8string();
            t.append(path.begin(), path.end());
        }
        t += "\n";
    }
    return t;
}

// Selects, then sorts, then encodes. Writes are appended to the plan, so the sort orders patches
// within this package only, and packages follow the order of the calls. A patch that fails to
// encode adds to plan.errors and the rest still go on.
void collect_patch_writes(const ModPackage& package, const ModSelection& selection, ModResolution& plan) {
    std::vector<const ModPatch*> taken;
    for (const ModPatch& patch : package.patches) {
        const ModFeature* f = find_feature(package, patch.feature);
        if (!f || !feature_effectively_enabled(*f, selection)) continue;
        if (!conditions_match(package, selection, patch.feature, patch.conditions)) continue;
        if (patch.has_when_integer && !when_integer_holds(package, selection, patch)) continue;
        taken.push_back(&patch);
    }
    // Stability matters: patches with equal order keep their manifest order. Orders 2, 1, 1 come
    // out as second, third, first.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });
    for (const ModPatch* patch : taken) {
        ModResolution::Write write;
        if (patch_write(package, selection, *patch, write, plan.errors)) plan.writes.push_back(std::move(write));
    }
}

}  // namespace MorvexV4
