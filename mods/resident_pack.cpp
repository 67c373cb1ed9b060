// The resident pack itself: request checks, the cache key, the build from the effective disc with
// the producer's derived blobs, and the "PSXRES01" file written and read back under every check.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "mods/mod_runtime.h"
#include "mods/resident_pack_internal.h"
#include "platform/input_file.h"
#include "runtime/cdrom/digest.h"

namespace MorvexV4 {

namespace {

using Digest = std::array<uint8_t, 32>;

// Eight bytes with no terminating null, so they are compared with memcmp and written by count, not
// as a C string.
constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint32_t kVersion = 1;
// Magic 8, version and three counts 16, key 32, data size 8: 64 bytes, which puts the key at
// offset 24 and the data size at 56.
constexpr uint64_t kHeaderBytes = 64;

bool effective_read_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out, uint32_t& lba,
                            uint32_t& size, std::string* error) {
    return mod_runtime_read_disc_file_sectors(path, max_bytes, out, lba, size, error);
}

constexpr ResidentDisc kEffectiveDisc = {
    .read_sectors = effective_read_sectors,
    .extent = psx_mod_disc_file_extent,
    .plan_fingerprint = mod_runtime_fingerprint,
};
// Shared by resident_build and resident_load, so a pack is built from and checked against the same
// disc until resident_set_disc changes it.
ResidentDisc s_disc = kEffectiveDisc;

Digest sha256_of(const void* data, uint64_t len) {
    Digest d{};
    psx_sha256_compute(data, len, d.data());
    return d;
}

// The digits are lowercase because resident_build compares this text exactly with the digest
// declared in the request.
std::string hex_of(const uint8_t* bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return out;
}

// Least significant byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01, and get32 reverses it.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}
void put64(std::vector<uint8_t>& v, uint64_t x) {
    for (int i = 0; i < 8; i++) v.push_back((uint8_t)(x >> (8 * i)));
}
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t get64(const uint8_t* p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }

// The ASCII ranges are spelled out so that the answer does not depend on the locale.
bool format_char_ok(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Thrown by add_blob. resident_build and psx_resident_emit both catch it; the second catch also
// keeps it from unwinding through a producer's callback.
struct SizeLimit {};

// Stores the bytes once per digest: equal contents, whether a file or a derived blob, get the
// index of the first copy. Several records may therefore point at one blob, and blob indices do
// not follow file numbers.
uint32_t add_blob(PSXResidentSink& sink, const uint8_t* bytes, uint32_t len) {
    const Digest d = sha256_of(bytes, len);
    const auto it = sink.by_digest.find(d);
    if (it != sink.by_digest.end()) return it->second;
    PSXResidentPack& p = sink.pack;
    // Rounds up to a multiple of 16: with 20 bytes stored, (20 + 15) & ~15 gives 32, and the
    // resize below fills bytes 20 to 31 with zeros.
    const uint64_t start = (p.data.size() + 15) & ~uint64_t{15};
    // Tested before anything is changed, so a refused blob leaves the sink as it was.
    if (start + len > kResidentMaxData) throw SizeLimit{};
    p.data.resize(start);
    if (len) p.data.insert(p.data.end(), bytes, bytes + len);
    p.blobs.push_back({start, len, d});
    const uint32_t index = (uint32_t)(p.blobs.size() - 1);
    sink.by_digest.emplace(d, index);
    return index;
}

}  // namespace

// The table is copied, so the caller's may go away after the call. Members left null fall back to
// the effective disc, which lets a test replace a single function.
void resident_set_disc(const ResidentDisc* disc) {
    s_disc = disc ? *disc : kEffectiveDisc;
    if (!s_disc.read_sectors) s_disc.read_sectors = kEffectiveDisc.read_sectors;
    if (!s_disc.extent) s_disc.extent = kEffectiveDisc.extent;
    if (!s_disc.plan_fingerprint) s_disc.plan_fingerprint = kEffectiveDisc.plan_fingerprint;
}
const ResidentDisc& resident_disc() { return s_disc; }

bool resident_spec_valid(const PSXResidentSpec* spec) {
    // The size is tested before the other fields are read, since a caller built with a shorter
    // layout would not have them. A larger size is accepted.
    if (!spec || spec->struct_size < sizeof(PSXResidentSpec)) return false;
    if (!spec->title || !*spec->title || !spec->format || !*spec->format) return false;
    if (!spec->files || spec->file_count == 0 || spec->mode > 1) return false;
    for (const char* c = spec->format; *c; ++c)
        if (!format_char_ok(*c)) return false;
    // The title becomes one folder name. Refusing every dot also rules out "..", at the price of
    // titles such as "Game 1.2".
    for (const char* c = spec->title; *c; ++c)
        if (*c == '.' || *c == '/' || *c == ':' || *c == '\\') return false;
    for (uint32_t i = 0; i < spec->file_count; i++) {
        const PSXResidentFileSpec& f = spec->files[i];
        if (!f.path || !*f.path) return false;
        if (f.stock_sha256 && std::strlen(f.stock_sha256) != 64) return false;
    }
    return true;
}

// Digest of everything that decides whether a cached pack fits the request. The derive function
// and its user pointer are not part of it, so a producer that changes the bytes it derives must
// change its format string, or packs with the old blobs still match.
Digest resident_key(const PSXResidentSpec& spec, const std::string& plan_fingerprint) {
    std::string text;
    // The null after each item keeps the boundaries in the text: without it "ab" then "c" would
    // hash like "a" then "bc".
    const auto item = [&text](const std::string& s) {
        text += s;
        text += '\0';
    };
    item("PSXRES01");
    item(plan_fingerprint);
    item(spec.title);
    item(spec.format);
    // The raw limit is used, so 0 and the explicit default of 737280000 give different keys
    // although they build the same pack.
    item(std::to_string(spec.mode) + "/" + std::to_string(spec.max_file_bytes));
    for (uint32_t i = 0; i < spec.file_count; i++) {
        const PSXResidentFileSpec& f = spec.files[i];
        item(f.path);
        item(std::to_string(f.stock_size));
        item(f.stock_sha256 ? f.stock_sha256 : "");
    }
    return sha256_of(text.data(), text.size());
}

// Sorts file numbers by first sector and leaves the files in request order: sectors 300, 20, 150
// give the index 1, 2, 0. psx_resident_find_lba needs this order. Neither the index nor the
// modified count is stored in the cache file, so build and load both call this once the file
// records are final.
void resident_index_lba(PSXResidentPack& pack) {
    pack.lba_index.resize(pack.files.size());
    for (uint32_t i = 0; i < pack.lba_index.size(); i++) pack.lba_index[i] = i;
    std::sort(pack.lba_index.begin(), pack.lba_index.end(),
              [&pack](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified = 0;
    for (const PSXResidentPack::FileRec& f : pack.files) pack.modified += f.stock == 0 ? 1 : 0;
}

// Works in a local sink, so each early return drops whatever was gathered. Files are added in
// request order, which makes a file's number its index in spec.files.
std::unique_ptr<PSXResidentPack> resident_build(const PSXResidentSpec& spec, std::string& error) {
    PSXResidentSink sink;
    sink.file_count = spec.file_count;
    const uint32_t limit = spec.max_file_bytes ? spec.max_file_bytes : kResidentDefaultMaxFile;
    try {
        for (uint32_t i = 0; i < spec.file_count; i++) {
            const PSXResidentFileSpec& fs = spec.files[i];
            const std::string path = fs.path;
            std::vector<uint8_t> buf;
            uint32_t lba = 0, length = 0;
            if (!s_disc.read_sectors(path, limit, buf, lba, length, &error)) return nullptr;
            // A file without a declared digest never counts as stock. The digest covers the whole
            // sectors in the buffer, while the declared size is compared with the file's own
            // length, and 0 skips that comparison.
            const bool stock = fs.stock_sha256 && (fs.stock_size == 0 || fs.stock_size == length) &&
                               hex_of(sha256_of(buf.data(), buf.size()).data(), 32) == fs.stock_sha256;
            // Mode 1 can only refuse a file whose digest was declared; one without it is held with
            // stock 0 in either mode.
            if (!stock && spec.mode == 1 && fs.stock_sha256) {
                error = path + ": differs from the original disc";
                return nullptr;
            }
            const uint32_t blob = add_blob(sink, buf.data(), (uint32_t)buf.size());
            sink.pack.files.push_back({lba, length, (uint32_t)buf.size(), stock ? 1u : 0u, blob});
            if (!spec.derive) continue;
            const size_t before = sink.pack.derived.size();
            if (!spec.derive(&sink, i, buf.data(), (uint32_t)buf.size(), stock ? 1 : 0, spec.derive_user)) {
                error = !sink.error.empty() ? sink.error : path + ": derive failed";
                return nullptr;
            }
            // psx_resident_emit only checks that the file number is in range, so the records added
            // by this callback are checked here. With 5 records before and 7 after, records 5 and
            // 6 must name file i.
            for (size_t d = before; d < sink.pack.derived.size(); d++)
                if (sink.pack.derived[d].file != i) {
                    error = path + ": derived blob names another file";
                    return nullptr;
                }
        }
    } catch (const SizeLimit&) {
        error = "pack size limit";
        return nullptr;
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    resident_index_lba(sink.pack);
    return std::make_unique<PSXResidentPack>(std::move(sink.pack));
}

// The blob bytes start right after this table: 2 files, 1 derived record and 3 blobs take 64 + 40
// + 28 + 144 = 276 bytes, and the digest brings that to 308. A change to a record's layout must be
// matched in resident_load and in its sizes of 20, 28 and 48.
std::vector<uint8_t> resident_serialise(const PSXResidentPack& pack, const Digest& key) {
    std::vector<uint8_t> v(kMagic, kMagic + 8);
    v.reserve(64 + 20 * pack.files.size() + 28 * pack.derived.size() + 48 * pack.blobs.size() + 32);
    put32(v, kVersion);
    put32(v, (uint32_t)pack.files.size());
    put32(v, (uint32_t)pack.derived.size());
    put32(v, (uint32_t)pack.blobs.size());
    v.insert(v.end(), key.begin(), key.end());
    put64(v, pack.data.size());
    for (const PSXResidentPack::FileRec& f : pack.files) {
        put32(v, f.lba);
        put32(v, f.length);
        put32(v, f.size);
        put32(v, f.stock);
        put32(v, f.blob);
    }
    for (const PSXResidentPack::DerivedRec& d : pack.derived) {
        put32(v, d.file);
        put32(v, d.kind);
        v.insert(v.end(), d.tag.begin(), d.tag.end());
        put32(v, d.blob);
    }
    for (const PSXResidentPack::Blob& b : pack.blobs) {
        put64(v, b.offset);
        put32(v, b.size);
        // Four filler bytes put the digest at offset 16 of the 48-byte record; the loader skips
        // them.
        put32(v, 0);
        v.insert(v.end(), b.sha256.begin(), b.sha256.end());
    }
    // Covers the header and records only. The blob bytes are covered by the digests inside the
    // blob records.
    const Digest table = sha256_of(v.data(), v.size());
    v.insert(v.end(), table.begin(), table.end());
    return v;
}

// Returns null at the first check that fails. The header and table come first, and the blob store
// is read and hashed only once the records are known to be consistent.
std::unique_ptr<PSXResidentPack> resident_load(const std::string& path, const PSXResidentSpec& spec,
                                               const Digest& key) {
    std::error_code ec;
    const uint64_t file_size = std::filesystem::file_size(path, ec);
    if (ec || file_size < kHeaderBytes || file_size > kResidentMaxData) return nullptr;
    std::FILE* f = psx_input_file_open(path.c_str(), kResidentMaxData, nullptr, nullptr, nullptr);
    if (!f) return nullptr;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
    std::vector<uint8_t> table(kHeaderBytes);
    if (std::fread(table.data(), 1, kHeaderBytes, f) != kHeaderBytes) return nullptr;
    const uint8_t* h = table.data();
    // The equal file count is also what lets the disc check at the end index pack->files by the
    // request's file numbers.
    if (std::memcmp(h, kMagic, 8) != 0 || get32(h + 8) != kVersion || get32(h + 12) != spec.file_count ||
        std::memcmp(h + 24, key.data(), 32) != 0)
        return nullptr;
    // Counts come from the file: sums in 64 bits so that no count can wrap past the size checks.
    const uint64_t nf = get32(h + 12), nd = get32(h + 16), nb = get32(h + 20), data_size = get64(h + 56);
    const uint64_t t = kHeaderBytes + 20 * nf + 28 * nd + 48 * nb;
    // The first test keeps the subtraction from wrapping and bounds the table's allocation by the
    // real file size. The second demands an exact fit, so both a cut file and trailing bytes are
    // refused.
    if (t + 32 > file_size || data_size != file_size - (t + 32)) return nullptr;
    table.resize(t + 32);
    if (std::fread(table.data() + kHeaderBytes, 1, t + 32 - kHeaderBytes, f) != t + 32 - kHeaderBytes) return nullptr;
    if (sha256_of(table.data(), t) != *reinterpret_cast<const Digest*>(table.data() + t)) return nullptr;

    auto pack = std::make_unique<PSXResidentPack>();
    const uint8_t* p = table.data() + kHeaderBytes;
    pack->files.resize(nf);
    for (PSXResidentPack::FileRec& r : pack->files) {
        r = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += 20;
    }
    pack->derived.resize(nd);
    for (PSXResidentPack::DerivedRec& r : pack->derived) {
        r.file = get32(p);
        r.kind = get32(p + 4);
        std::memcpy(r.tag.data(), p + 8, 16);
        r.blob = get32(p + 24);
        p += 28;
    }
    pack->blobs.resize(nb);
    for (PSXResidentPack::Blob& b : pack->blobs) {
        b.offset = get64(p);
        b.size = get32(p + 8);
        std::memcpy(b.sha256.data(), p + 16, 32);
        p += 48;
        // Written as a subtraction because offset plus size could wrap for a huge offset.
        if (b.offset > data_size || b.size > data_size - b.offset) return nullptr;
    }
    // The size must be whole sectors with the length ending in the last one: length 5000 with size
    // 6144 passes, length 4096 with size 6144 leaves a full spare sector and fails. The query
    // functions index blobs without a check of their own and rely on this loop and the next.
    for (const PSXResidentPack::FileRec& r : pack->files)
        if (r.blob >= nb || r.size != pack->blobs[r.blob].size || r.size % 2048 != 0 || r.length > r.size ||
            r.size - r.length >= 2048)
            return nullptr;
    for (const PSXResidentPack::DerivedRec& r : pack->derived)
        if (r.blob >= nb || r.file >= nf) return nullptr;
    pack->data.resize(data_size);
    if (data_size && std::fread(pack->data.data(), 1, data_size, f) != data_size) return nullptr;
    for (const PSXResidentPack::Blob& b : pack->blobs)
        if (sha256_of(pack->data.data() + b.offset, b.size) != b.sha256) return nullptr;
    resident_index_lba(*pack);
    // Each file must still have the same first sector and length on the disc. Its contents are not
    // read again here.
    for (uint32_t i = 0; i < spec.file_count; i++) {
        uint32_t lba = 0, size = 0;
        if (!s_disc.extent(spec.files[i].path, &lba, &size) || lba != pack->files[i].lba ||
            size != pack->files[i].length)
            return nullptr;
    }
    return pack;
}

}  // namespace MorvexV4

// Copies the bytes, so the producer may free them on return. Exceptions become a 0 with the reason
// in the sink, which resident_build reports if the callback then returns 0 itself.
extern "C" int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const uint8_t* tag,
                                 const void* data, uint32_t len) {
    // Null data is accepted with length 0 and gives an empty blob.
    if (!sink || file >= sink->file_count || (!data && len != 0)) return 0;
    try {
        const uint32_t blob = MorvexV4::add_blob(*sink, static_cast<const uint8_t*>(data), len);
        PSXResidentPack::DerivedRec r;
        r.file = file;
        r.kind = kind;
        // A tag must have 16 readable bytes; without one the record keeps zeros.
        if (tag) std::memcpy(r.tag.data(), tag, 16);
        r.blob = blob;
        sink->pack.derived.push_back(r);
        return 1;
    } catch (const MorvexV4::SizeLimit&) {
        sink->error = "pack size limit";
    } catch (const std::exception& e) {
        sink->error = e.what();
    }
    return 0;
}
