/*
 * Turns a manifest's text into an array of function records and checks code ranges, first by their
 * numbers and then by the instructions they hold. parse_manifest reads the file into memory,
 * collects records line by line, and copies them out only after the closing checks pass.
 * man_structurally_valid needs nothing but the record, while ranges_delay_slots_hashed reads guest
 * RAM, so its answer holds only for the code loaded at that moment. Nothing is kept between calls.
 */
#include "runtime/overlay/overlay_manifest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hex_digit.h"
#include "runtime/bus/memory.h"

namespace {

constexpr uint64_t kRamSpan = 0x800000u;

// Newline is absent because lines are already split on it; carriage return counts as blank, so
// CRLF files parse too.
bool is_sep(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// One hexadecimal field of 1..max_digits digits preceded by at least one separator.
bool read_field(const char*& p, const char* end, int max_digits, uint64_t* out) {
    if (p >= end || !is_sep(*p)) return false;
    while (p < end && is_sep(*p)) ++p;
    uint64_t v = 0;
    int n = 0;
    while (p < end && hex_digit_value(*p) >= 0) {
        // Leading zeros count as digits, so 080010000 is refused as an eight-digit field. Callers
        // pass at most 16, which keeps the shift within 64 bits.
        if (++n > max_digits) return false;
        v = (v << 4) | static_cast<uint64_t>(hex_digit_value(*p));
        ++p;
    }
    // A 0x prefix gets past this test, since its 0 is a digit, but p then stands on the x and the
    // caller's next field or blank check fails.
    if (n == 0) return false;
    *out = v;
    return true;
}

bool rest_is_blank(const char* p, const char* end) {
    for (; p < end; ++p)
        if (!is_sep(*p)) return false;
    return true;
}

bool valid_segment(uint32_t s) { return s == 0u || s == 0x80000000u || s == 0xA0000000u; }

}  // namespace

// The entry may be written in any of the three segments, but range starts must lie in 0x80000000
// to 0x807FFFFF. Ranges must be word-aligned, non-empty and disjoint, and one of them must hold
// the entry.
int man_structurally_valid(const OverlayManRecord* r) {
    if (!r || r->valid != 1 || r->nranges < 1 || r->nranges > 16) return 0;
    if (!valid_segment(r->entry & 0xE0000000u)) return 0;
    const uint32_t e29 = r->entry & 0x1FFFFFFFu;
    if (e29 >= kRamSpan || (r->entry & 3u)) return 0;
    const uint64_t e23 = r->entry & 0x7FFFFFu;
    bool entry_inside = false;
    for (int i = 0; i < r->nranges; ++i) {
        const uint32_t s = r->start[i];
        const uint32_t l = r->len[i];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u)) return 0;
        if (l < 4 || (l & 3u)) return 0;
        const uint64_t lo = s & 0x7FFFFFu;
        // Summed in 64 bits, so a length near 4 GiB exceeds the span instead of wrapping round to
        // a small end.
        const uint64_t hi = lo + l;
        if (hi > kRamSpan) return 0;
        for (int j = 0; j < i; ++j) {
            const uint64_t plo = r->start[j] & 0x7FFFFFu;
            const uint64_t phi = plo + r->len[j];
            // Ends are exclusive, so ranges may touch: 0x10000 to 0x10020 followed by one starting
            // at 0x10020 passes, while a start of 0x1001C is refused.
            if (lo < phi && plo < hi) return 0;
        }
        // The whole first instruction has to fit. For a range at 0x80010000 of length 0x20, entry
        // 0x8001001C is accepted and 0x80010020 is not.
        if (lo <= e23 && e23 + 4 <= hi) entry_inside = true;
    }
    return entry_inside ? 1 : 0;
}

// The pair outputs are written while lines are read, so they may be set even when the answer is
// null; count, segment and provenance change from their defaults only on success.
OverlayManRecord* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* pair_present, int* provenance,
                                 uint32_t* segment) {
    if (count) *count = 0;
    if (segment) *segment = 0x80000000u;
    if (pair_id) *pair_id = 0;
    if (pair_present) *pair_present = 0;
    if (provenance) *provenance = 0;
    if (!path) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);

    static const char kProv[] = "# morvex overlay provenance ";
    std::vector<OverlayManRecord> recs;
    bool error = false, seen_s = false, seen_p = false;
    uint32_t seg = 0x80000000u;
    int prov = 0, prov_lines = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const char* line = text.data() + pos;
        const char* end = text.data() + eol;
        pos = eol + 1;
        // The length limit counts up to the first carriage return, but the byte check below covers
        // the whole line, so a NUL or non-ASCII byte refuses the file even inside a remark.
        const char* cr = static_cast<const char*>(std::memchr(line, '\r', static_cast<size_t>(end - line)));
        const char* body_end = cr ? cr : end;
        if (body_end - line > 128) error = true;
        for (const char* p = line; p < end; ++p)
            if (*p == '\0' || (static_cast<unsigned char>(*p) & 0x80u)) error = true;
        if (error) continue;
        // Tested before the kind letter, because a line starting with # would otherwise be skipped
        // as unknown. A second such line gives -1 even if it repeats the first, yet does not
        // refuse the file.
        if (static_cast<size_t>(end - line) >= sizeof kProv - 1 && std::memcmp(line, kProv, sizeof kProv - 1) == 0) {
            std::string rest(line + sizeof kProv - 1, end);
            if (!rest.empty() && rest.back() == '\r') rest.pop_back();
            ++prov_lines;
            prov = prov_lines > 1 ? -1 : (rest == "hosted-v1" ? 1 : (rest == "orphan-v1" ? 2 : -1));
            continue;
        }
        const char* p = line;
        while (p < end && is_sep(*p)) ++p;
        if (p >= end) continue;
        const char kind = *p;
        // A letter counts only when it stands alone: "Foo" is ignored, whereas a bare "F" goes on
        // and fails for want of fields.
        if ((kind != 'S' && kind != 'F' && kind != 'R' && kind != 'P') || (p + 1 < end && !is_sep(p[1]))) continue;
        ++p;
        uint64_t a = 0, b = 0;
        switch (kind) {
        case 'S':
            // The segment line may come once and only before the first function, because each F
            // line is compared with seg as it is read.
            if (seen_s || !recs.empty() || !read_field(p, end, 8, &a) || !rest_is_blank(p, end) ||
                !valid_segment(static_cast<uint32_t>(a))) {
                error = true;
                break;
            }
            seen_s = true;
            seg = static_cast<uint32_t>(a);
            break;
        case 'F': {
            if (!read_field(p, end, 8, &a) || !read_field(p, end, 8, &b) || !rest_is_blank(p, end) ||
                (static_cast<uint32_t>(a) & 0xE0000000u) != seg) {
                error = true;
                break;
            }
            // Zeroed so that nranges starts at 0; the R lines that follow append to this record
            // until the next F.
            OverlayManRecord r{};
            r.entry = static_cast<uint32_t>(a);
            r.crc = static_cast<uint32_t>(b);
            r.valid = 1;
            recs.push_back(r);
            break;
        }
        case 'R': {
            if (recs.empty()) break;  // no function yet: ignored
            OverlayManRecord& r = recs.back();
            // The limit of 16 is tested before the store, which keeps the writes inside start and
            // len.
            if (!read_field(p, end, 8, &a) || !read_field(p, end, 8, &b) || !rest_is_blank(p, end) || b == 0 ||
                r.nranges >= 16) {
                error = true;
                break;
            }
            r.start[r.nranges] = static_cast<uint32_t>(a);
            r.len[r.nranges] = static_cast<uint32_t>(b);
            r.nranges += 1;
            break;
        }
        case 'P':
            if (seen_p || !read_field(p, end, 16, &a) || !rest_is_blank(p, end)) {
                error = true;
                break;
            }
            seen_p = true;
            if (pair_id) *pair_id = a;
            if (pair_present) *pair_present = 1;
            break;
        default:
            break;
        }
    }
    if (error || recs.empty() || !man_structurally_valid(&recs.back())) return nullptr;
    for (size_t i = 0; i < recs.size(); ++i) {
        const OverlayManRecord& r = recs[i];
        if (r.nranges < 1) return nullptr;
        const uint64_t e29 = r.entry & 0x1FFFFFFFu;
        bool inside = false;
        for (int k = 0; k < r.nranges; ++k) {
            const uint64_t s29 = r.start[k] & 0x1FFFFFFFu;
            const uint64_t stop = s29 + r.len[k];  // 64 bits: a wrapping range must not pass
            // A range may end exactly at the span: 0x7FFFFC with length 4 stops at 0x800000 and
            // passes, with length 8 it refuses the file.
            if (s29 >= kRamSpan || stop > kRamSpan) return nullptr;
            if (s29 <= e29 && e29 < stop) inside = true;
        }
        if (!inside) return nullptr;
        // Two functions at one entry refuse the whole file.
        for (size_t j = 0; j < i; ++j)
            if ((recs[j].entry & 0x1FFFFFFFu) == e29) return nullptr;
    }
    auto* out = static_cast<OverlayManRecord*>(std::malloc(recs.size() * sizeof(OverlayManRecord)));
    if (!out) return nullptr;
    std::memcpy(out, recs.data(), recs.size() * sizeof(OverlayManRecord));
    if (count) *count = static_cast<int>(recs.size());
    if (segment) *segment = seg;
    if (provenance) *provenance = prov;
    return out;
}

namespace {

// 0 ordinary, 1 branch or jump, 2 refused.
int classify(uint32_t w) {
    const uint32_t op = w >> 26;
    const uint32_t rs = (w >> 21) & 31u;
    const uint32_t rt = (w >> 16) & 31u;
    if (op == 0) {
        const uint32_t fn = w & 63u;
        return (fn == 8 || fn == 9) ? 1 : 0;
    }
    if (op == 1) return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 2;
    if (op >= 2 && op <= 7) return 1;
    if (op >= 20 && op <= 23) return 2;
    if (op >= 16 && op <= 19 && rs == 8) return 2;
    return 0;
}

}  // namespace

// A slot outside the ranges would not be covered by their CRC and could change unnoticed. All
// ranges are checked before any word is read, which keeps the reads inside RAM.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count) {
    if (count < 1 || count > 16 || !g_psx_ram || !starts || !lengths) return 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & 0x1FFFFFFFu;
        const uint32_t l = lengths[i];
        if ((s & 3u) || l < 4 || (l & 3u) || s > 0x7FFFFFu) return 0;
        // The start is masked to the RAM size first, so a range must not run over the end of a
        // mirror. With 0x200000 bytes and mask 0x1FFFFF, 0x3FFFFC with length 8 is refused.
        if (static_cast<uint64_t>(s & g_psx_ram_mask) + l > g_psx_ram_size) return 0;
    }
    auto word_at = [](uint32_t a29) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + (a29 & g_psx_ram_mask), 4);
        return w;
    };
    for (int i = 0; i < count; ++i) {
        const uint32_t s = starts[i] & 0x1FFFFFFFu;
        for (uint32_t off = 0; off < lengths[i]; off += 4) {
            const uint32_t a = s + off;
            const int kind = classify(word_at(a));
            if (kind == 2) return 0;
            if (kind == 0) continue;
            const uint64_t slot = static_cast<uint64_t>(a) + 4;
            if (slot > 0x7FFFFCu) return 0;
            bool inside = false;
            // The slot may lie in another range than its branch: a branch in the last word of one
            // range is fine if a second range starts right after it.
            for (int k = 0; k < count && !inside; ++k) {
                const uint64_t ks = starts[k] & 0x1FFFFFFFu;
                inside = ks <= slot && slot + 4 <= ks + lengths[k];
            }
            // The slot is read only once it is known to be inside a checked range. A branch
            // sitting in a delay slot is refused here.
            if (!inside || classify(word_at(static_cast<uint32_t>(slot))) != 0) return 0;
        }
    }
    return 1;
}
