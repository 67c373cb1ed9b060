// The resident pack against a disc the test makes: request checks, the stock test over whole
// sectors, derived blobs, the "PSXRES01" file and what a changed file does to it, the cache
// folder and its pruning, look-ups by sector, and the JSON of the records and the event ring.
// Expected keys and digests are built here from the record layouts, not read from the pack code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "mods/mod_runtime.h"
#include "mods/resident_pack_internal.h"
#include "runtime/cdrom/digest.h"
#include "tests/unit/scratch_dir.h"

namespace fs = std::filesystem;
using namespace MorvexV4;

namespace {

// One file of the fake disc: its first sector and its whole sectors (length rounded up).
struct DiscFile {
    uint32_t lba;
    // The exact byte length. The sectors vector is usually longer: a length of 3000 comes with
    // 4096 bytes.
    uint32_t length;
    std::vector<uint8_t> sectors;
};
// The disc callbacks are plain functions without a user pointer, so the files they serve have to
// be in globals.
std::map<std::string, DiscFile> g_disc;
// The plan fingerprint goes into the pack key. An empty one means that there is no mod plan, and
// then nothing is cached.
std::string g_plan_fp = "f00d";

// Outputs are cleared first, so a failed read hands back no data from an earlier file. Tests
// compare the error texts word for word.
bool fake_read(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out, uint32_t& lba, uint32_t& size,
               std::string* error) {
    out.clear();
    lba = size = 0;
    const auto it = g_disc.find(path);
    if (it == g_disc.end()) {
        if (error) *error = path + ": not found on the disc";
        return false;
    }
    // The limit applies to the exact length, not to the padded data: a file of 3000 bytes passes a
    // limit of 3000 although 4096 bytes are returned.
    if (it->second.length > max_bytes) {
        if (error) *error = path + ": unsupported size " + std::to_string(it->second.length);
        return false;
    }
    out = it->second.sectors;
    lba = it->second.lba;
    size = it->second.length;
    return true;
}
// Gives the position and the exact length without the content, and leaves both outputs untouched
// when the path is missing.
int fake_extent(const char* path, uint32_t* lba, uint32_t* size) {
    const auto it = g_disc.find(path);
    if (it == g_disc.end()) return 0;
    *lba = it->second.lba;
    *size = it->second.length;
    return 1;
}
// Returns a reference to the global, so a test that assigns g_plan_fp changes the answer of the
// next call.
const std::string& fake_fp() { return g_plan_fp; }

// Integer division rounds up to whole sectors: (3000 + 2047) / 2048 * 2048 is 4096. The pattern
// runs on through the padding, so a digest over 3000 bytes differs from one over the whole
// sectors. An equal length and seed give equal bytes.
void put_file(const std::string& path, uint32_t lba, uint32_t length, uint8_t seed) {
    DiscFile f{lba, length, std::vector<uint8_t>((length + 2047) / 2048 * 2048)};
    for (size_t i = 0; i < f.sectors.size(); i++) f.sectors[i] = (uint8_t)(seed + i * 7);
    g_disc[path] = f;
}

// Gives 64 lower-case hex digits, the high half of each byte first.
std::string sha_hex(const void* data, size_t n) {
    uint8_t d[32];
    psx_sha256_compute(data, n, d);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}
// Hashes the padding too, since a declared original is compared over whole sectors. at() throws
// for a file that was never put on the disc.
std::string sha_of_file(const std::string& path) {
    const DiscFile& f = g_disc.at(path);
    return sha_hex(f.sectors.data(), f.sectors.size());
}

// Each test gets a new fixture object, and with it its own scratch folder, an empty disc and the
// default plan fingerprint. The cache variable points into the scratch folder, so packs are not
// written to the user's own cache.
struct ResidentFixture : ::testing::Test {
    test_util::ScratchDir dir{"resident"};
    void SetUp() override {
        g_disc.clear();
        g_plan_fp = "f00d";
        // Static because only its address is handed over, and the callbacks are used after SetUp
        // has returned.
        static constexpr ResidentDisc kFake = {.read_sectors = fake_read, .extent = fake_extent, .plan_fingerprint = fake_fp};
        resident_set_disc(&kFake);
        // The temporary path lives until the end of this statement, and setenv copies the text, so
        // the pointer is not needed later.
        setenv("PSX_RESIDENT_CACHE", (dir.path / "cache").c_str(), 1);
    }
    void TearDown() override {
        resident_set_disc(nullptr);
        unsetenv("PSX_RESIDENT_CACHE");
    }
};

// The braces zero the fields not set here, such as mode, keep_packs and derive. The record only
// borrows its pointers, so the file array and the texts must outlive it.
PSXResidentSpec spec_of(const PSXResidentFileSpec* files, uint32_t count, const char* title = "Hollowmere",
                        const char* format = "demo") {
    PSXResidentSpec s{};
    s.struct_size = sizeof s;
    s.title = title;
    s.format = format;
    s.files = files;
    s.file_count = count;
    return s;
}

// Counts run on through the whole process, so tests compare a value taken before with one taken
// after. A name not yet in the snapshot counts as 0.
uint64_t counter(const char* name) {
    const char* names[128];
    uint64_t counts[128], stamps[128];
    const int n = psx_mod_counters_snapshot(names, counts, stamps, 128, nullptr);
    // The second bound keeps the loop inside the arrays even if the returned number is larger than
    // their 128 places.
    for (int i = 0; i < n && i < 128; i++)
        if (std::strcmp(names[i], name) == 0) return counts[i];
    return 0;
}

std::string status_json() {
    // The buffer starts zeroed, so a call that writes nothing gives an empty string and not stray
    // bytes.
    std::vector<char> buf(1 << 16);
    EXPECT_EQ(psx_resident_status_json(buf.data(), (uint32_t)buf.size()), 1);
    return buf.data();
}

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Opening truncates the file, so a shorter version leaves no old tail behind. The stream is a
// temporary and closes at the end of the statement, so the next read sees all the bytes.
void write_all(const fs::path& p, const std::vector<uint8_t>& v) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), (std::streamsize)v.size());
}

}  // namespace

// Needs no disc, because only the request itself is checked. Each refused row breaks one rule of
// an otherwise good request, so a failure points to one cause.
TEST(ResidentSpec, ValidationTable) {
    PSXResidentFileSpec good[1] = {{"A.BIN", 0, nullptr}};
    // A named string, because short_sha keeps only a pointer to its text.
    const std::string sha63(63, 'a');
    PSXResidentFileSpec short_sha[1] = {{"A.BIN", 0, sha63.c_str()}};
    PSXResidentFileSpec empty_path[1] = {{"", 0, nullptr}};
    struct Case {
        const char* why;
        PSXResidentSpec spec;
        bool valid;
    };
    PSXResidentSpec s71 = spec_of(good, 1);
    s71.struct_size = 71;
    PSXResidentSpec mode2 = spec_of(good, 1);
    mode2.mode = 2;
    PSXResidentSpec no_files = spec_of(good, 0);
    const Case cases[] = {
        {"a plain request", spec_of(good, 1), true},
        {"a title with a space is a folder name", spec_of(good, 1, "Hollow mere"), true},
        {"one byte short of the record", s71, false},
        {"mode 2 is not a mode", mode2, false},
        {"no files", no_files, false},
        {"empty format", spec_of(good, 1, "T", ""), false},
        {"format with a slash", spec_of(good, 1, "T", "a/b"), false},
        {"format with a space", spec_of(good, 1, "T", "a b"), false},
        {"title with a colon", spec_of(good, 1, "C:x"), false},
        {"title with a dot", spec_of(good, 1, ".."), false},
        {"title with a backslash", spec_of(good, 1, "a\\b"), false},
        {"an empty path", spec_of(empty_path, 1), false},
        {"a 63-character digest", spec_of(short_sha, 1), false},
    };
    // The title names a folder and the format begins a file name, so separators are refused in
    // both. A space is allowed in the title but not in the format.
    for (const Case& c : cases) EXPECT_EQ(resident_spec_valid(&c.spec), c.valid) << c.why;
    EXPECT_FALSE(resident_spec_valid(nullptr));
}

// Two requests may share a cache file only if their keys are equal, so whatever can change the
// content has to change the key.
TEST_F(ResidentFixture, KeyCoversPlanTextsAndDeclaredOriginals) {
    const std::string sha(64, 'b');
    PSXResidentFileSpec files[2] = {{"A.BIN", 3000, sha.c_str()}, {"B.BIN", 0, nullptr}};
    PSXResidentSpec s = spec_of(files, 2);
    s.mode = 1;
    s.max_file_bytes = 0;
    // Each field ends with a NUL, so neighbouring fields cannot run together. "1/0" is the mode
    // and max_file_bytes. B.BIN declares no digest, so its empty field leaves the two NULs at the
    // end. Adding '\0' as a character keeps it, whereas a literal would be cut at its first NUL.
    std::string text = std::string("PSXRES01") + '\0' + "f00d" + '\0' + "Hollowmere" + '\0' + "demo" + '\0' + "1/0" +
                       '\0' + "A.BIN" + '\0' + "3000" + '\0' + sha + '\0' + "B.BIN" + '\0' + "0" + '\0' + '\0';
    uint8_t want[32];
    psx_sha256_compute(text.data(), text.size(), want);
    const auto key = resident_key(s, "f00d");
    EXPECT_EQ(0, std::memcmp(key.data(), want, 32));
    PSXResidentSpec kept = s;
    kept.keep_packs = 9;  // retention is no part of the content
    EXPECT_EQ(resident_key(kept, "f00d"), key);
    // With another plan the key differs, so a pack made under the old plan is not looked up.
    EXPECT_NE(resident_key(s, "f00e"), key);
}

TEST_F(ResidentFixture, StockTestCoversWholeSectorsAndEqualContentIsStoredOnce) {
    put_file("A.BIN", 100, 3000, 1);
    put_file("B.BIN", 200, 3000, 1);  // same bytes as A
    const DiscFile& a = g_disc.at("A.BIN");
    const std::string whole = sha_of_file("A.BIN");
    // Differs from the digest above because put_file fills the padding with its pattern and not
    // with zeros.
    const std::string first_3000 = sha_hex(a.sectors.data(), 3000);
    PSXResidentFileSpec files[4] = {{"A.BIN", 3000, whole.c_str()},
                                    {"B.BIN", 0, first_3000.c_str()},
                                    {"A.BIN", 2999, whole.c_str()},
                                    {"B.BIN", 0, nullptr}};
    PSXResidentSpec s = spec_of(files, 4);
    std::string error;
    const auto pack = resident_build(s, error);
    ASSERT_TRUE(pack) << error;
    const uint32_t want_stock[4] = {1, 0, 0, 0};  // whole sectors; only 3000 bytes; size differs; undeclared
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(pack->files[i].stock, want_stock[i]) << i;
    // All four entries have the same sectors, so they share one blob even though they come from
    // two paths.
    EXPECT_EQ(pack->blobs.size(), 1u);
    // Each entry that is not stock counts, the undeclared one included: 4 - 1 = 3.
    EXPECT_EQ(pack->modified, 3u);
    EXPECT_EQ(pack->files[0].size, 4096u);

    s.mode = 1;  // a declared original that differs now fails; an undeclared one is only modified
    // A declared size of 0 leaves the length unchecked, so only the digest decides for A.BIN.
    PSXResidentFileSpec strict[2] = {{"A.BIN", 0, whole.c_str()}, {"B.BIN", 0, nullptr}};
    s.files = strict;
    s.file_count = 2;
    EXPECT_TRUE(resident_build(s, error)) << error;
    // The request points at this array, so changing the entry in place is enough for the next
    // build.
    strict[0].stock_sha256 = first_3000.c_str();
    EXPECT_FALSE(resident_build(s, error));
    EXPECT_EQ(error, "A.BIN: differs from the original disc");
}

namespace {
// Runs during a build, once for each file. It reads the mode through the user pointer on every
// call, so the test can switch behaviour without touching the request.
int derive_per_file(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t, int, void* user) {
    const int mode = *static_cast<int*>(user);
    const uint8_t tag[16] = {1, 2, 3};
    // Naming file 0 is correct while file 0 itself is derived. The first call therefore succeeds
    // and the build fails at B.BIN, the file named in the expected error.
    if (mode == 1) return psx_resident_emit(sink, 0, 7, tag, bytes, 16);  // always names file 0
    // Fails on the first call already, so the error names A.BIN.
    if (mode == 2) return 0;
    return psx_resident_emit(sink, file, 7, tag, bytes, 16);
}
}  // namespace

TEST_F(ResidentFixture, DerivedBlobsAndEmissionRules) {
    put_file("A.BIN", 20, 2048, 3);
    put_file("B.BIN", 21, 5000, 9);
    PSXResidentFileSpec files[2] = {{"A.BIN", 0, nullptr}, {"B.BIN", 0, nullptr}};
    PSXResidentSpec s = spec_of(files, 2);
    int mode = 0;
    s.derive = derive_per_file;
    s.derive_user = &mode;
    std::string error;
    auto pack = resident_build(s, error);
    ASSERT_TRUE(pack) << error;
    ASSERT_EQ(pack->derived.size(), 2u);
    EXPECT_EQ(pack->derived[1].file, 1u);
    EXPECT_EQ(pack->derived[1].tag[2], 3);

    mode = 1;
    EXPECT_FALSE(resident_build(s, error));
    EXPECT_EQ(error, "B.BIN: derived blob names another file");
    mode = 2;
    EXPECT_FALSE(resident_build(s, error));
    EXPECT_EQ(error, "A.BIN: derive failed");
    put_file("B.BIN", 21, 5000, 9);
    // A.BIN is still readable, so this shows that one missing file fails the whole build, even
    // when it is not the first.
    files[1].path = "MISSING.BIN";
    mode = 0;
    EXPECT_FALSE(resident_build(s, error));
    EXPECT_EQ(error, "MISSING.BIN: not found on the disc");

    // From here the sink is used without a build, so the file count that bounds the index is set
    // by hand.
    PSXResidentSink sink;
    sink.file_count = 1;
    const uint8_t five[5] = {};
    EXPECT_EQ(psx_resident_emit(&sink, 1, 0, nullptr, five, 5), 0);  // index equal to the count
    // Null bytes are refused only together with a size above 0. The same pointer with size 0 is
    // accepted further down.
    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, nullptr, 5), 0);
    EXPECT_EQ(psx_resident_emit(nullptr, 0, 0, nullptr, five, 5), 0);
    // A refused call leaves neither a record nor a blob behind.
    EXPECT_TRUE(sink.pack.derived.empty() && sink.pack.blobs.empty());
    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, nullptr, 0), 1);
    EXPECT_EQ(psx_resident_emit(&sink, 0, 1, nullptr, nullptr, 0), 1);
    // Two records with different kinds stay separate although they share one blob.
    EXPECT_EQ(sink.pack.derived.size(), 2u);
    EXPECT_EQ(sink.pack.blobs.size(), 1u);  // the empty blob once
}

TEST_F(ResidentFixture, PackFileRoundTripsAndEveryChangeIsRejected) {
    put_file("A.BIN", 100, 3000, 5);
    put_file("B.BIN", 300, 2048, 6);
    PSXResidentFileSpec files[2] = {{"A.BIN", 0, nullptr}, {"B.BIN", 0, nullptr}};
    PSXResidentSpec s = spec_of(files, 2);
    std::string error;
    const auto pack = resident_build(s, error);
    ASSERT_TRUE(pack) << error;
    const auto key = resident_key(s, g_plan_fp);
    // Gives the header, the records and the table digest, but not the blob data, which the test
    // appends below.
    std::vector<uint8_t> bytes = resident_serialise(*pack, key);
    // A header of 64 bytes, 20 for each file and 48 for each blob: 64 + 40 + 96 = 200. The table
    // digest fills bytes 200 to 231 and the blob data starts at 232. This pack has no derived
    // records.
    const size_t t = 64 + 20 * 2 + 48 * 2;
    ASSERT_EQ(bytes.size(), t + 32);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "PSXRES01");
    uint8_t table[32];
    psx_sha256_compute(bytes.data(), t, table);
    EXPECT_EQ(0, std::memcmp(table, bytes.data() + t, 32));
    bytes.insert(bytes.end(), pack->data.begin(), pack->data.end());
    const fs::path good = dir / "good.pack";
    write_all(good, bytes);
    const auto loaded = resident_load(good.string(), s, key);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->files[1].lba, 300u);
    EXPECT_EQ(loaded->data, pack->data);
    // The sizes checked above leave no room for the sector index, so loading has to build it again
    // from the file records.
    EXPECT_EQ(loaded->lba_index, pack->lba_index);

    struct Change {
        const char* why;
        std::vector<uint8_t> file;
    };
    std::vector<Change> changes;
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    changes.push_back({"one byte longer", longer});
    std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - 1);
    changes.push_back({"one byte shorter", shorter});
    std::vector<uint8_t> record_bit = bytes;
    // The table digest is not renewed, so it no longer matches the records.
    record_bit[64 + 4] ^= 1;  // the first file's length
    changes.push_back({"a flipped record bit", record_bit});
    std::vector<uint8_t> blob_byte = bytes;
    // Byte 242 is past the part covered by the table digest, which still matches. Only a check of
    // the blob's own content can refuse this file.
    blob_byte[t + 32 + 10] ^= 0x80;
    changes.push_back({"a changed blob", blob_byte});
    std::vector<uint8_t> count = bytes;
    // Bytes 16 to 19 become 0xFFFFFFFF. Sizes computed from this count need more than 32 bits, or
    // a wrapped sum could look like a plausible file size.
    count[16] = 0xFF;  // a derived count from the file that would wrap in 32 bits
    count[17] = count[18] = count[19] = 0xFF;
    changes.push_back({"a huge derived count", count});
    for (const Change& c : changes) {
        write_all(dir / "bad.pack", c.file);
        EXPECT_FALSE(resident_load((dir / "bad.pack").string(), s, key)) << c.why;
    }
    std::vector<uint8_t> reserved = bytes;
    // The first blob record starts at 64 + 40 = 104, so this is byte 116. With the digest renewed
    // the file loads, which shows that the reserved word is not checked.
    reserved[64 + 40 + 12] = 0x55;  // a blob record's reserved word, with the table digest to match
    psx_sha256_compute(reserved.data(), t, reserved.data() + t);
    write_all(dir / "reserved.pack", reserved);
    EXPECT_TRUE(resident_load((dir / "reserved.pack").string(), s, key));
    // The pack file is unchanged, but its record says sector 300. A pack is accepted only while
    // the disc still has its files where they were.
    g_disc["B.BIN"].lba = 301;  // the disc moved the file
    EXPECT_FALSE(resident_load(good.string(), s, key));
}

TEST_F(ResidentFixture, PreparationCachesVerifiesAndRebuildsACutFile) {
    put_file("A.BIN", 100, 3000, 5);
    PSXResidentFileSpec files[1] = {{"A.BIN", 0, nullptr}};
    PSXResidentSpec s = spec_of(files, 1);
    // Taken before the first preparation, because the counters may already hold counts from other
    // tests.
    const uint64_t prepared = counter("resident.prepared"), verified = counter("resident.verified");
    const uint64_t rejected = counter("resident.cache_rejected");
    PSXResidentPack* first = psx_resident_prepare(&s);
    ASSERT_TRUE(first);
    const auto key = resident_key(s, g_plan_fp);
    static const char kHex[] = "0123456789abcdef";
    std::string name = "demo-";
    // The file name uses the first 16 of the 32 key bytes, which gives 32 hex digits.
    for (int i = 0; i < 16; i++) name += std::string{kHex[key[i] >> 4], kHex[key[i] & 15]};
    const fs::path file = dir / "cache" / "Hollowmere" / (name + ".pack");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_NE(status_json().find("\"state\":\"prepared\",\"error\":\"\",\"path\":\"" + file.string() + "\""),
              std::string::npos);
    EXPECT_EQ(counter("resident.prepared"), prepared + 1);

    // The same request now finds the file written by the first call, so verified goes up and
    // prepared does not.
    PSXResidentPack* second = psx_resident_prepare(&s);
    ASSERT_TRUE(second);
    EXPECT_NE(status_json().find("\"state\":\"verified\""), std::string::npos);
    EXPECT_EQ(counter("resident.verified"), verified + 1);
    EXPECT_EQ(counter("resident.prepared"), prepared + 1);

    std::vector<uint8_t> cut = read_all(file);
    cut.pop_back();
    write_all(file, cut);
    // The cut file is rejected, the pack is built again from the disc and the cache file is
    // written anew at its full length, one byte more than the cut one.
    ASSERT_TRUE(psx_resident_prepare(&s));
    EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
    EXPECT_NE(status_json().find("\"state\":\"prepared\""), std::string::npos);
    EXPECT_EQ(read_all(file).size(), cut.size() + 1);

    g_disc.clear();  // a failing build after a success
    // The cache file is whole again at this point, yet without the disc file the preparation
    // fails.
    EXPECT_FALSE(psx_resident_prepare(&s));
    const std::string j = status_json();
    EXPECT_NE(j.find("\"state\":\"failed\",\"error\":\"A.BIN: not found on the disc\",\"path\":\"" + file.string()),
              std::string::npos)
        << j;
    // The counts belong to the failed attempt and do not repeat those of the success before it,
    // while the path above is still given.
    EXPECT_NE(j.find("\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":0"), std::string::npos);
}

TEST_F(ResidentFixture, WithoutAPlanOrACacheFolderThePackStaysInMemory) {
    put_file("A.BIN", 100, 3000, 5);
    PSXResidentFileSpec files[1] = {{"A.BIN", 0, nullptr}};
    PSXResidentSpec s = spec_of(files, 1);
    // Without a fingerprint the key could not tell one plan from another, so the pack is neither
    // read from nor written to the cache.
    g_plan_fp.clear();
    const uint64_t failed_writes = counter("resident.cache_write_failed");
    ASSERT_TRUE(psx_resident_prepare(&s));
    EXPECT_NE(status_json().find("\"state\":\"prepared (uncached: no mod plan)\",\"error\":\"\",\"path\":\"\""),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "cache"));

    g_plan_fp = "f00d";
    // The cache folder can come from PSX_RESIDENT_CACHE, XDG_CACHE_HOME or HOME, so all three must
    // be gone for the memory-only case.
    unsetenv("PSX_RESIDENT_CACHE");
    const char* home = std::getenv("HOME");
    // Copied because the text behind getenv may not survive the unsetenv below.
    const std::string saved_home = home ? home : "";
    unsetenv("HOME");
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(psx_resident_prepare(&s));
    if (!saved_home.empty()) setenv("HOME", saved_home.c_str(), 1);
    EXPECT_NE(status_json().find("\"state\":\"prepared (memory only: no cache directory)\",\"error\":\"\",\"path\":\"\""),
              std::string::npos);
    // Only the second preparation adds to this counter. Doing without a cache for lack of a plan
    // is not a failed write.
    EXPECT_EQ(counter("resident.cache_write_failed"), failed_writes + 1);
    EXPECT_FALSE(psx_resident_prepare(nullptr));

    setenv("XDG_CACHE_HOME", (dir.path / "xdg").c_str(), 1);
    EXPECT_EQ(resident_title_folder("T"), (dir.path / "xdg" / "morvex" / "T" / "seamless").string());
    // XDG_CACHE_HOME is still set here, so this also shows that PSX_RESIDENT_CACHE comes first.
    // The title then sits directly below it.
    setenv("PSX_RESIDENT_CACHE", (dir.path / "d").c_str(), 1);
    EXPECT_EQ(resident_title_folder("T"), (dir.path / "d" / "T").string());
    // TearDown unsets only PSX_RESIDENT_CACHE, so this variable has to be removed here.
    unsetenv("XDG_CACHE_HOME");
}

TEST_F(ResidentFixture, PruningKeepsTheNewestOlderPacksOfTheFormatOnly) {
    const fs::path folder = dir / "cache" / "T";
    fs::create_directories(folder);
    // Has the 32 digits of a real pack name. Replacing the first digit with a to d gives four
    // names that are still valid hex.
    const std::string hex = "0123456789abcdef0123456789abcdef";
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> older;
    for (int i = 0; i < 4; i++) {
        std::string h = hex;
        h[0] = (char)('a' + i);
        older.push_back(folder / ("demo-" + h + ".pack"));
        write_all(older.back(), {1});
        // Times are set by hand, since files written this quickly could share one. The ages are
        // 10, 9, 8 and 7 hours.
        fs::last_write_time(older.back(), now - std::chrono::hours(10 - i));  // the last is the newest
    }
    const fs::path other_format = folder / ("demo-x-" + hex + ".pack");
    const fs::path tmp = folder / ("demo-" + hex + ".pack.77.tmp");
    const fs::path current = folder / ("demo-" + std::string(32, 'f') + ".pack");
    for (const fs::path& p : {other_format, tmp, current}) write_all(p, {1});
    // Makes this the oldest file of all, so it survives because of its name and not because of its
    // age.
    fs::last_write_time(other_format, now - std::chrono::hours(100));
    // The limit of 1 counts older packs besides the current one, so two packs of this format
    // remain.
    resident_prune(current.string(), "demo", 1);
    EXPECT_TRUE(fs::exists(current));
    EXPECT_TRUE(fs::exists(older[3]));
    for (int i = 0; i < 3; i++) EXPECT_FALSE(fs::exists(older[i])) << i;
    EXPECT_TRUE(fs::exists(other_format));  // another format that begins with this one
    EXPECT_TRUE(fs::exists(tmp));
}

// A.BIN takes sectors 100 and 101, and B.BIN starts at 102, so a read that leaves A lands in B
// with no gap between them.
TEST_F(ResidentFixture, LookUpsBySectorStayInsideOneFile) {
    put_file("A.BIN", 100, 3000, 5);
    put_file("B.BIN", 102, 2048, 6);  // follows A directly
    // Listed against the disc order, so an index taken from the sorted sectors instead of the
    // request would be wrong.
    PSXResidentFileSpec files[2] = {{"B.BIN", 0, nullptr}, {"A.BIN", 0, nullptr}};
    PSXResidentSpec s = spec_of(files, 2);
    std::string error;
    const auto pack = resident_build(s, error);
    ASSERT_TRUE(pack) << error;
    const uint8_t* a = psx_resident_file(pack.get(), 1, nullptr, nullptr);
    struct Case {
        uint32_t lba, bytes;
        const uint8_t* want;
        uint32_t file;
    };
    const uint8_t* b = psx_resident_file(pack.get(), 0, nullptr, nullptr);
    const Case cases[] = {
        {100, 4096, a, 1},           // the whole held file
        {101, 2048, a + 2048, 1},    // the tail sector, past the length
        {101, 2049, nullptr, 0},     // would run into B
        {99, 1, nullptr, 0},         // before every file
        {102, 2048, b, 0},           // B itself
        {103, 1, nullptr, 0},        // past B's end
    };
    for (const Case& c : cases) {
        // 99 is no valid index here, so a hit that forgets to set the output is noticed.
        uint32_t file = 99;
        EXPECT_EQ(psx_resident_find_lba(pack.get(), c.lba, c.bytes, &file), c.want) << c.lba << " " << c.bytes;
        if (c.want) {
            EXPECT_EQ(file, c.file);
        }
    }
    // Neither value is a real answer, so the checks after the refused call show that a bad index
    // leaves both outputs untouched.
    uint32_t length = 1, size = 1;
    // The pack holds two files, so 2 is the first index past the end.
    EXPECT_EQ(psx_resident_file(pack.get(), 2, &length, &size), nullptr);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(psx_resident_file(pack.get(), 1, &length, &size), a);
    EXPECT_EQ(length, 3000u);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(psx_resident_file_lba(pack.get(), 1), 100u);
    // A null pack acts as an empty one for the count and the sector look-up, so a caller may use
    // both after a failed preparation.
    EXPECT_EQ(psx_resident_file_count(nullptr), 0u);
    EXPECT_EQ(psx_resident_find_lba(nullptr, 100, 1, nullptr), nullptr);
}

TEST(ResidentRanges, RefuseABackwardRangeAndHashAnEmptyOne) {
    // The SHA-256 of no bytes at all.
    const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // Start and end are equal, so the range holds no bytes and the result does not depend on guest
    // memory.
    const PSXResidentRange none[1] = {{0x80010000u, 0x80010000u}};
    EXPECT_EQ(psx_resident_guest_ranges_match(none, 1, empty_sha.c_str()), 1);
    std::string upper = empty_sha;
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    // The digest is compared as text, and the same value in upper case does not match.
    EXPECT_EQ(psx_resident_guest_ranges_match(none, 1, upper.c_str()), 0);
    // The first range is valid and would match by itself, so the refusal comes from the second
    // one, which ends before it starts.
    const PSXResidentRange backward[2] = {{0x80010000u, 0x80010000u}, {0x80010010u, 0x80010000u}};
    EXPECT_EQ(psx_resident_guest_ranges_match(backward, 2, empty_sha.c_str()), 0);
    // An empty list would also hash to this digest, but it is refused instead of counting as a
    // match.
    EXPECT_EQ(psx_resident_guest_ranges_match(none, 0, empty_sha.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 1, empty_sha.c_str()), 0);
}

TEST_F(ResidentFixture, StatusJsonEscapesAndNeverCopiesATextThatDoesNotFit) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The list is still empty at this point. "[]" and its NUL need exactly 3 bytes, so this is the
    // smallest buffer that works.
    ASSERT_EQ(psx_resident_status_json(buf, 3), 1);
    EXPECT_STREQ(buf, "[]");
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(psx_resident_status_json(buf, 2), 0);  // exactly the capacity: the NUL would not fit
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(psx_resident_status_json(nullptr, 100), 0);

    put_file("A.BIN", 100, 3000, 5);
    PSXResidentFileSpec files[1] = {{"A.BIN", 0, nullptr}};
    PSXResidentSpec s = spec_of(files, 1, "q\"b\nx");
    ASSERT_TRUE(psx_resident_prepare(&s));
    PSXResidentFileSpec missing[1] = {{"DATA\\GONE.BIN", 0, nullptr}};
    // A different title and format give a second record, which is listed after the first.
    PSXResidentSpec failing = spec_of(missing, 1, "T", "other");
    EXPECT_FALSE(psx_resident_prepare(&failing));
    const std::string j = status_json();
    // rfind with position 0 tests only the start of the text, so the record of the first request
    // has to open the list.
    EXPECT_EQ(j.rfind("[{\"title\":\"q\\\"b\\u000ax\",\"format\":\"demo\",\"state\":\"prepared\"", 0), 0u) << j;
    EXPECT_NE(j.find(",\"files\":1,\"modified\":1,\"derived\":0,\"blobs\":1,\"bytes\":4096,\"ms\":"), std::string::npos);
    EXPECT_NE(j.find("},{\"title\":\"T\",\"format\":\"other\",\"state\":\"failed\",\"error\":\"DATA\\\\GONE.BIN: not found"),
              std::string::npos)
        << j;
}

// The expected totals begin at zero, so no event may have been recorded earlier in the same
// process.
TEST(ResidentEvents, RingKeepsTheNewestAndCopiesTheOperation) {
    char op[8] = "read";
    EXPECT_EQ(psx_resident_record(op, 2, 100, 2048, 5), 1);
    // Overwrites the caller's buffer after the call. The entry must still say "read", so the ring
    // cannot keep just the pointer.
    std::strcpy(op, "gone");
    // An empty operation is still recorded and shows up as "?". The result follows the served
    // value: 5 gave 1 above, and 0 gives 0 here.
    EXPECT_EQ(psx_resident_record("", -1, 0, 0, 0), 0);
    std::vector<char> buf(1 << 20);
    ASSERT_EQ(psx_resident_events_json(buf.data(), (uint32_t)buf.size(), 0, ~0ull, 10), 1);
    std::string j = buf.data();
    EXPECT_EQ(j.rfind("{\"total\":2,\"capacity\":8192,\"entries\":[{\"seq\":0,", 0), 0u) << j;
    EXPECT_NE(j.find("\"op\":\"read\",\"file\":2,\"lba\":100,\"bytes\":2048,\"served\":1},"), std::string::npos);
    EXPECT_NE(j.find("\"op\":\"?\",\"file\":-1,\"lba\":0,\"bytes\":0,\"served\":0}]}"), std::string::npos);
    // A limit of 0 lists no entries but still reports the total.
    ASSERT_EQ(psx_resident_events_json(buf.data(), (uint32_t)buf.size(), 0, ~0ull, 0), 1);
    EXPECT_STREQ(buf.data(), "{\"total\":2,\"capacity\":8192,\"entries\":[]}");

    // Adds 8191 events to the 2 before, 8193 in all. The ring holds 8192, so number 0 is
    // overwritten and number 1 becomes the oldest.
    for (int i = 2; i < 8193; i++) psx_resident_record("fill", i, 0, 0, 1);
    ASSERT_EQ(psx_resident_events_json(buf.data(), (uint32_t)buf.size(), 0, ~0ull, 9000), 1);
    j = buf.data();
    EXPECT_EQ(j.rfind("{\"total\":8193,\"capacity\":8192,\"entries\":[{\"seq\":1,", 0), 0u) << j.substr(0, 80);
    // A limit below the number held keeps the newest entries: 8193 - 4096 = 4097 is the first one
    // listed.
    ASSERT_EQ(psx_resident_events_json(buf.data(), (uint32_t)buf.size(), 0, ~0ull, 4096), 1);
    j = buf.data();
    EXPECT_EQ(j.rfind("{\"total\":8193,\"capacity\":8192,\"entries\":[{\"seq\":4097,", 0), 0u) << j.substr(0, 80);
    ASSERT_EQ(psx_resident_events_json(buf.data(), (uint32_t)buf.size(), 5, 4, 10), 1);  // no frame in range
    EXPECT_STREQ(buf.data(), "{\"total\":8193,\"capacity\":8192,\"entries\":[]}");
}
