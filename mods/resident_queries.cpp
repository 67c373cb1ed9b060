// The read side of resident packs: files, sectors and derived blobs by index, guest ranges against
// a digest, the status records as JSON, and the ring of serving events with its dump.
#include <cstdio>
#include <cstring>

#include "mods/mod_runtime.h"
#include "mods/resident_pack_internal.h"
#include "runtime/bus/cycles.h"
#include "runtime/cdrom/digest.h"
#include "runtime/links/diag_links.h"

namespace {

constexpr uint32_t kEventCapacity = 8192;

struct Event {
    uint64_t seq, frame, cycle;
    char op[32];  // copied: a caller's text may not outlive the event
    int32_t file;
    uint32_t lba, bytes, served;
};
Event g_events[kEventCapacity];
// Counts every event since the start, not those still held. It is also the next sequence number,
// and the number modulo the capacity picks the slot.
uint64_t g_event_total = 0;

void json_string(std::string& out, const char* text) {
    out += '"';
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        if (*c < 32) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", *c);
            out += esc;
        } else {
            if (*c == '"' || *c == '\\') out += '\\';
            out += (char)*c;
        }
    }
    out += '"';
}

// All or nothing: a text of 10 characters needs a capacity of 11 for its terminator, otherwise the
// buffer is left alone.
int copy_out(const std::string& text, char* buf, uint32_t capacity) {
    if (!buf || text.size() >= capacity) return 0;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 1;
}

// For short pieces only: output past 159 characters is cut. snprintf returns the length it wanted,
// hence the clamp. Text of unknown length goes through json_string instead.
void appendf(std::string& out, const char* fmt, auto... args) {
    char tmp[160];
    const int n = std::snprintf(tmp, sizeof tmp, fmt, args...);
    if (n > 0) out.append(tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
}

}  // namespace

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack* pack) { return pack ? (uint32_t)pack->files.size() : 0; }

// The pointer leads into the pack's own store and lives as long as the pack. `length` is the
// file's length and `size` the whole sectors held, so bytes between the two are sector padding.
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* length, uint32_t* size) {
    if (!pack || index >= pack->files.size()) return nullptr;
    const PSXResidentPack::FileRec& f = pack->files[index];
    if (length) *length = f.length;
    if (size) *size = f.size;
    return pack->data.data() + pack->blobs[f.blob].offset;
}

uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
    return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified : 0; }

// Binary search over lba_index for the last file that starts at or before the sector; only that
// file is then tested for holding the whole range.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file) {
    if (!pack || pack->files.empty()) return nullptr;
    const std::vector<uint32_t>& idx = pack->lba_index;
    size_t lo = 0, hi = idx.size();  // first file whose lba is above the sector
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (pack->files[idx[mid]].lba <= lba)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Every file starts above the sector.
    if (lo == 0) return nullptr;
    const uint32_t which = idx[lo - 1];
    const PSXResidentPack::FileRec& f = pack->files[which];
    // The search guarantees f.lba <= lba, and the product is widened to 64 bits. For a file at
    // sector 100 with size 6144, sector 102 gives offset 4096, so up to 2048 bytes can be served
    // and 2049 gives null.
    const uint64_t offset = (uint64_t)(lba - f.lba) * 2048u;
    if (offset > f.size || f.size - offset < bytes) return nullptr;
    if (file) *file = which;
    return pack->data.data() + pack->blobs[f.blob].offset + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) { return pack ? (uint32_t)pack->derived.size() : 0; }

const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    uint8_t* tag, uint32_t* size) {
    if (!pack || index >= pack->derived.size()) return nullptr;
    const PSXResidentPack::DerivedRec& d = pack->derived[index];
    const PSXResidentPack::Blob& b = pack->blobs[d.blob];
    if (file) *file = d.file;
    if (kind) *kind = d.kind;
    // The caller's buffer must have room for 16 bytes.
    if (tag) std::memcpy(tag, d.tag.data(), 16);
    if (size) *size = b.size;
    return pack->data.data() + b.offset;
}

// Hashes the ranges as one run of bytes, so splitting a range in two adjacent parts does not
// change the result. The expected digest must be lowercase, as the texts are compared exactly.
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* sha256) {
    if (!ranges || count == 0 || !sha256) return 0;
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    for (uint32_t r = 0; r < count; r++) {
        // A reversed range would send the loop below round the whole address space, since it stops
        // only on equality. An empty range adds nothing.
        if (ranges[r].end < ranges[r].start) return 0;
        uint8_t chunk[256];
        uint32_t n = 0;
        for (uint32_t a = ranges[r].start; a != ranges[r].end; a++) {
            // Guest memory is read a byte at a time and hashed in blocks: 600 bytes go in as 256,
            // 256 and 88.
            chunk[n++] = (uint8_t)psx_mod_read_byte(a);
            if (n == sizeof chunk) {
                psx_sha256_update(&ctx, chunk, n);
                n = 0;
            }
        }
        if (n) psx_sha256_update(&ctx, chunk, n);
    }
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    static const char kHex[] = "0123456789abcdef";
    char text[65];
    for (int i = 0; i < 32; i++) {
        text[2 * i] = kHex[d[i] >> 4];
        text[2 * i + 1] = kHex[d[i] & 15];
    }
    text[64] = '\0';
    return std::strcmp(text, sha256) == 0 ? 1 : 0;
}

int psx_resident_status_json(char* buf, uint32_t capacity) {
    std::string out = "[";
    bool first = true;
    for (const MorvexV4::ResidentRecord& r : MorvexV4::resident_records()) {
        if (!first) out += ',';
        first = false;
        out += "{\"title\":";
        json_string(out, r.title.c_str());
        out += ",\"format\":";
        json_string(out, r.format.c_str());
        out += ",\"state\":";
        json_string(out, r.state.c_str());
        out += ",\"error\":";
        json_string(out, r.error.c_str());
        out += ",\"path\":";
        json_string(out, r.path.c_str());
        // A record without a pack is still listed, with zero counts beside its state and error.
        const PSXResidentPack* p = r.pack.get();
        appendf(out, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                p ? (unsigned)p->files.size() : 0u, p ? p->modified : 0u, p ? (unsigned)p->derived.size() : 0u,
                p ? (unsigned)p->blobs.size() : 0u, p ? (unsigned long long)p->data.size() : 0ull, r.ms);
    }
    out += ']';
    return copy_out(out, buf, capacity);
}

// Overwrites the oldest event once the ring is full: sequence number 8192 lands in slot 0 again.
int psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
    const uint64_t seq = g_event_total++;
    Event& e = g_events[seq % kEventCapacity];
    e.seq = seq;
    e.frame = s_frame_count;
    e.cycle = psx_get_cycle_count();
    const char* name = op && *op ? op : "?";
    std::strncpy(e.op, name, sizeof e.op - 1);
    // strncpy writes no terminator when the name has 31 characters or more, and the slot may hold
    // an older name.
    e.op[sizeof e.op - 1] = '\0';
    e.file = file;
    e.lba = lba;
    e.bytes = bytes;
    e.served = served ? 1u : 0u;
    return (int)e.served;
}

int psx_resident_events_json(char* buf, uint32_t capacity, uint64_t first_frame, uint64_t last_frame, uint32_t max) {
    const uint64_t held = g_event_total < kEventCapacity ? g_event_total : kEventCapacity;
    std::vector<const Event*> picked;
    // Walks from the newest event back, so that `max` drops the oldest matches.
    for (uint64_t i = 0; i < held && picked.size() < max; i++) {
        // With 8193 events recorded, i = 0 reads number 8192 in slot 0 and the last step reads
        // number 1 in slot 1; number 0 has been overwritten.
        const Event& e = g_events[(g_event_total - 1 - i) % kEventCapacity];
        if (e.frame >= first_frame && e.frame <= last_frame) picked.push_back(&e);
    }
    std::string out;
    appendf(out, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)g_event_total, kEventCapacity);
    // Reverses the picks so the output runs from oldest to newest. The entry with k = 0 is written
    // last and gets no comma.
    for (size_t k = picked.size(); k-- > 0;) {
        const Event& e = *picked[k];
        appendf(out, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", (unsigned long long)e.seq,
                (unsigned long long)e.frame, (unsigned long long)e.cycle);
        json_string(out, e.op);
        appendf(out, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", e.file, e.lba, e.bytes, e.served,
                k ? "," : "");
    }
    out += "]}";
    return copy_out(out, buf, capacity);
}

}  // extern "C"
