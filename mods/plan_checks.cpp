// The cross-checks of a collected plan: exact repeats fold into the first, disagreements drop
// the later entry with a diagnostic naming the contested plugin or byte.
#include <algorithm>
#include <limits>

#include "mods/mod_plan.h"

namespace MorvexV4 {
namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// One written piece: where it starts and its bytes.
struct Piece {
    // Start of the piece in the same coordinates as the write's own address, so a field's offset
    // is already added in.
    uint64_t address;
    // Borrowed from the Write the piece was made from, so the piece must not outlive that Write or
    // its fields.
    const std::vector<uint8_t>* bytes;
};

// Clamps the exclusive end at the largest 64-bit value instead of wrapping. A start 3 below the
// maximum with length 10 ends at the maximum, whereas a wrapped sum would be a small number and
// make the range look empty.
uint64_t range_end(uint64_t start, uint64_t length) {
    return length > std::numeric_limits<uint64_t>::max() - start ? std::numeric_limits<uint64_t>::max()
                                                                    : start + length;
}

std::vector<Piece> written_pieces(const Write& w) {
    std::vector<Piece> pieces;
    // A write without fields is one piece holding the whole replacement. With fields at offsets 0
    // and 8 of a write at 100, the pieces start at 100 and 108 and the guarded bytes between them
    // count as not written.
    if (w.fields.empty())
        pieces.push_back({w.address, &w.replacement});
    else
        for (const Write::Field& f : w.fields) pieces.push_back({w.address + f.offset, &f.bytes});
    return pieces;
}

// Accepts two shapes: a replacement exactly as long as the guard, or a list of fields with no
// replacement. An empty guard is refused in both.
bool valid_write(const Write& w) {
    if (w.expected.empty()) return false;
    if (w.fields.empty()) return w.replacement.size() == w.expected.size();
    if (!w.replacement.empty()) return false;
    uint64_t previous_end = 0;
    for (const Write::Field& f : w.fields) {
        // Fields must come in ascending order without overlap, though they may touch. The offset
        // is tested against the guard size first so that the subtraction cannot wrap. With an
        // 8-byte guard, a 3-byte field at offset 6 fails because only 2 bytes are left.
        if (f.bytes.empty() || f.offset < previous_end || f.offset > w.expected.size() ||
            f.bytes.size() > w.expected.size() - f.offset)
            return false;
        previous_end = f.offset + f.bytes.size();
    }
    return true;
}

// Compares neither target nor owner: the caller has matched the targets already, and the same edit
// from two packages counts as a repeat.
bool same_write(const Write& a, const Write& b) {
    if (a.address != b.address || a.expected != b.expected || a.replacement != b.replacement ||
        a.fields.size() != b.fields.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
    return true;
}

// Records one conflict in both lists but removes nothing; dropping the entry is up to the caller.
// The text in what brings its own spaces, giving for example "a/f collides at plugin:x with b/g".
void report(ModResolution& plan, const std::string& package, const std::string& feature, const std::string& what,
            const std::string& resource, const std::string& other_package, const std::string& other_feature) {
    ModResolution::Diagnostic d;
    d.message = package + "/" + feature + what + resource + " with " + other_package + "/" + other_feature;
    d.resource = resource;
    d.package = package;
    d.feature = feature;
    d.other_package = other_package;
    d.other_feature = other_feature;
    // The message is copied here before the next line moves the whole diagnostic away.
    plan.errors.push_back(d.message);
    plan.diagnostics.push_back(std::move(d));
}

// The first byte, scanning upward, where the pieces overlap and differ; false when none.
bool first_difference(uint64_t a_start, const std::vector<uint8_t>& a, uint64_t b_start, const std::vector<uint8_t>& b,
                      uint64_t& at) {
    // Ranges that don't overlap give lo >= hi, so the loop never runs. For 4 bytes at 10 and 4
    // bytes at 12, positions 12 and 13 are compared, starting with a[2] against b[0].
    const uint64_t lo = std::max(a_start, b_start);
    const uint64_t hi = std::min(range_end(a_start, a.size()), range_end(b_start, b.size()));
    for (uint64_t x = lo; x < hi; ++x)
        if (a[x - a_start] != b[x - b_start]) {
            at = x;
            return true;
        }
    return false;
}

// Ends are exclusive, so ranges that merely touch, such as 0 to 4 and 4 to 8, don't overlap.
bool ranges_overlap(uint64_t a, uint64_t a_length, uint64_t b, uint64_t b_length) {
    return a < range_end(b, b_length) && b < range_end(a, a_length);
}

// Whether the write is dropped against one kept write (reported, or a silent duplicate). Every
// outcome needs the guards to overlap (pieces lie inside them), so most pairs end at once.
bool write_meets(ModResolution& plan, const Write& w, const Write& kept) {
    if (!ranges_overlap(w.address, w.expected.size(), kept.address, kept.expected.size())) return false;
    // An exact repeat is dropped without a diagnostic.
    if (same_write(w, kept)) return true;
    uint64_t at = 0;
    if (first_difference(w.address, w.expected, kept.address, kept.expected, at)) {
        report(plan, w.package, w.feature, " has an incompatible guard at ", byte_resource(w.target, at), kept.package,
               kept.feature);
        return true;
    }
    // Guards agree wherever they overlap, so only a written byte can differ here.
    for (const Piece& k : written_pieces(kept))
        for (const Piece& n : written_pieces(w))
            if (first_difference(n.address, *n.bytes, k.address, *k.bytes, at)) {
                report(plan, w.package, w.feature, " collides at ", byte_resource(w.target, at), kept.package,
                       kept.feature);
                return true;
            }
    return false;
}

bool overlay_meets(ModResolution& plan, const Overlay& o, const std::vector<Write>& writes,
                   const std::vector<Overlay>& kept) {
    uint64_t at = 0;
    for (const Write& w : writes) {
        // The guard range is a cheap filter, as the pieces lie inside it. The comparison below is
        // against written bytes only.
        if (w.target != o.target || !ranges_overlap(o.offset, o.payload.size(), w.address, w.expected.size())) continue;
        for (const Piece& piece : written_pieces(w))
            if (first_difference(o.offset, o.payload, piece.address, *piece.bytes, at)) {
                report(plan, o.package, o.feature, " collides at ", byte_resource(o.target, at), w.package, w.feature);
                return true;
            }
    }
    for (const Overlay& k : kept) {
        if (k.target != o.target) continue;
        // A repeat must also name the same stock digest. With equal bytes but another digest no
        // difference is found below, so both overlays stay and each digest still gets checked at
        // install.
        if (k.offset == o.offset && k.payload == o.payload && k.stock_sha256 == o.stock_sha256) return true;
        if (first_difference(o.offset, o.payload, k.offset, k.payload, at)) {
            report(plan, o.package, o.feature, " collides at ", byte_resource(o.target, at), k.package, k.feature);
            return true;
        }
    }
    return false;
}

}  // namespace

// Rebuilds each list in order, so the earlier entry wins a conflict. Surplus derived-disc
// providers are left in the list and only recorded as an error.
void check_plan_conflicts(ModResolution& plan) {
    if (plan.derived_discs.size() > 1) {
        std::string message = "more than one derived-disc provider is active: ";
        for (size_t i = 0; i < plan.derived_discs.size(); ++i)
            message += (i ? ", " : "") + plan.derived_discs[i].package;
        plan.errors.push_back(std::move(message));
    }

    std::vector<ModResolution::Plugin> plugins;
    for (ModResolution::Plugin& p : plan.plugins) {
        const auto kept = std::find_if(plugins.begin(), plugins.end(),
                                       [&](const ModResolution::Plugin& k) { return k.id == p.id; });
        if (kept == plugins.end()) {
            plugins.push_back(std::move(p));
        } else if (kept->package != p.package || kept->feature != p.feature) {
            report(plan, p.package, p.feature, " collides at ", "plugin:" + p.id, kept->package, kept->feature);
        }
    }
    plan.plugins = std::move(plugins);

    std::vector<Write> writes;
    for (Write& w : plan.writes) {
        // Malformed writes must go before any comparison, because write_meets relies on every
        // piece lying inside its guard.
        if (!valid_write(w)) {
            plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
            continue;
        }
        bool dropped = false;
        for (const Write& kept : writes)
            if (kept.target == w.target && write_meets(plan, w, kept)) {
                dropped = true;
                // Stopping at the first match gives a dropped write at most one diagnostic.
                break;
            }
        if (!dropped) writes.push_back(std::move(w));
    }
    // The surviving writes have to be in place before the overlays are looked at, since overlays
    // are compared with plan.writes and lose to them.
    plan.writes = std::move(writes);

    std::vector<Overlay> overlays;
    for (Overlay& o : plan.overlays)
        if (!overlay_meets(plan, o, plan.writes, overlays)) overlays.push_back(std::move(o));
    plan.overlays = std::move(overlays);
}

}  // namespace MorvexV4
