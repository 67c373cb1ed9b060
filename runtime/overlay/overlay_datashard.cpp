// Data shards: one call of a guest function memoised as the bytes it read, the bytes it wrote,
// the registers it left and the cycles it took. A later call with the same arguments over the
// same read bytes is replayed instead of run. Shards live in memory and as "PDS1" files.
#include "runtime/overlay/overlay_datashard.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/file_replace.h"
#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/digest.h"
#include "runtime/exec/safe_point.h"

namespace {

// psx_datashard_enter looks for a stored shard with the same key, the same r4 to r7 and unchanged
// memory; a hit is applied and the guest function is skipped, a miss arms a recording while the
// function runs. The bus hooks then mark accessed bytes in flag arrays over one flat index, and
// psx_datashard_ret turns the marks into a shard in memory and, when a folder is set, a file. One
// recording exists at a time in unlocked file-level state, and clear_recording must run between
// two recordings. Device access, DMA, a thread switch or too many bytes poisons a recording, which
// then yields no shard.
constexpr uint32_t kIndexBytes = DS_INDEX_BYTES;
constexpr uint32_t kPages = (kIndexBytes + 4095) / 4096;  // the last holds only the scratchpad
// Limit on marks in one recording, 4194304. A byte that is read and later written takes two, one
// for each flag array.
constexpr uint32_t kBudget = 4u << 20;
// Magic 4, key 4, cycles 8, four counts 16, arguments 16 and 19 registers 76 make 124. encode and
// the fixed offsets in decode must change together with it.
constexpr uint32_t kHeader = 124;
constexpr size_t kFileMax = 64u << 20;

// A run of bytes in the flat index, not a guest address: start 0x800010 is scratchpad offset 0x10.
struct Range {
    uint32_t start, length;
};

// Owned by its bucket chain until ds_reset deletes it. read_bytes and write_bytes hold the
// contents of the ranges end to end in range order, so their sizes equal the summed range lengths.
struct Shard {
    Shard* next;
    uint32_t key;
    uint32_t args[4];
    // CRC of read_bytes. It goes into the file name; matching compares the bytes themselves.
    uint32_t crc;
    std::vector<Range> reads, writes;
    std::vector<uint8_t> read_bytes, write_bytes;
    uint32_t regs[19];  // r1..r15, r24, r25, hi, lo
    uint64_t cycles;
    uint64_t replays;
};

// Each poison_ counter stands for one first cause, so together they add up to captures_poisoned.
struct Stats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed, cyc_credited;
    uint32_t shards, poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
    uint32_t last_key, last_poison_key;
};

int s_enabled = 0;
bool s_poisoned = false;
// Key, stack pointer, return address and arguments at the entry of the recorded call.
// psx_datashard_ret uses the stack pointer and return address to recognise the matching return.
uint32_t s_key = 0, s_sp = 0, s_ra = 0, s_args[4] = {};
CPUState* s_cpu = nullptr;
uint64_t s_start_cycle = 0;
uint8_t* s_read_flags = nullptr;
uint8_t* s_write_flags = nullptr;
// Holds meaningful bytes just where s_read_flags is set, so it needs no clearing between
// recordings.
uint8_t* s_first_read = nullptr;
// Pages with at least one mark, in order of first touch. They let clearing and range building skip
// the rest of the 8 MiB index.
uint32_t s_pages[kPages];
uint32_t s_page_count = 0;
uint8_t s_page_touched[kPages];
uint32_t s_touched_bytes = 0;
std::string s_dir;
// Keys whose folder search has been done, whether or not it found a file.
std::unordered_set<uint32_t> s_loaded;
Shard* s_buckets[64] = {};
Stats s_stats = {};

// Dividing by 4 lets keys that are multiples of 4 spread over all 64 buckets: 0x80010008 / 4 is
// 0x20004002, bucket 2. The reference lets callers replace the chain head.
Shard*& bucket_of(uint32_t key) { return s_buckets[(key / 4) % 64]; }

// Puts the shard in front, so lookup tries the newest one first.
void add_shard(Shard* s) {
    Shard*& head = bucket_of(s->key);
    s->next = head;
    head = s;
    ++s_stats.shards;
}

// Counts the first cause and ignores later ones. The recording stays armed but takes no more
// marks; the matching return or ds_reset ends it.
void poison(uint32_t* counter) {
    if (s_poisoned) return;
    s_poisoned = true;
    ++s_stats.captures_poisoned;
    s_stats.last_poison_key = s_key;
    ++*counter;
}

// The flat index of a guest address: RAM 0..0x7FFFFF, scratchpad from 0x800000; -1 poisons the
// recording (a device), -2 is ignored (the BIOS ROM and above).
int64_t flat_of(uint32_t address) {
    // Drops the segment bits, so 0x80010000 and 0xA0010000 both give 0x10000. The RAM mask then
    // folds mirrors onto one index.
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) return phys & g_psx_ram_mask;
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return 0x800000 + (phys & 0x3FF);
    return phys < 0x1FC00000u ? -1 : -2;
}

uint8_t* byte_at(uint32_t flat) {
    return flat < 0x800000u ? memory_get_ram_ptr() + flat : memory_get_scratchpad_ptr() + (flat - 0x800000u);
}

void touch_page(uint32_t flat) {
    const uint32_t page = flat >> 12;
    if (s_page_touched[page]) return;
    s_page_touched[page] = 1;
    s_pages[s_page_count++] = page;
}

// Marks the bytes of one access. A byte the function wrote before reading it is no input, so it
// gets no read mark; a byte read first and written later gets both.
void note(uint32_t address, uint32_t length, bool write) {
    if (!g_ds_recording || s_poisoned) return;
    for (uint32_t i = 0; i < length; ++i) {
        const int64_t f = flat_of(address + i);
        if (f == -2) return;
        if (f < 0) {
            poison(&s_stats.poison_mmio);
            return;
        }
        const uint32_t flat = (uint32_t)f;
        if (write) {
            if (s_write_flags[flat]) continue;
            s_write_flags[flat] = 1;
        } else {
            if (s_read_flags[flat] || s_write_flags[flat]) continue;
            s_read_flags[flat] = 1;
            // Saved at once, because the function may overwrite this byte before it returns.
            s_first_read[flat] = *byte_at(flat);
        }
        touch_page(flat);
        if (++s_touched_bytes > kBudget) {
            poison(&s_stats.poison_budget);
            return;
        }
    }
}

// Wipes the marks of touched pages and lifts the poison. The page list must still be intact here,
// since a page missing from it would keep stale flags for the next recording.
void clear_recording(void) {
    for (uint32_t i = 0; i < s_page_count; ++i) {
        const uint32_t page = s_pages[i];
        const uint32_t base = page << 12;
        // The last page starts at 0x800000 and has 0x400 bytes, not 4096; a full page would run
        // past the arrays.
        const uint32_t n = std::min<uint32_t>(4096, kIndexBytes - base);
        std::memset(s_read_flags + base, 0, n);
        std::memset(s_write_flags + base, 0, n);
        s_page_touched[page] = 0;
    }
    s_page_count = 0;
    s_touched_bytes = 0;
    s_poisoned = false;
}

// Maximal runs of flagged bytes over the touched pages in ascending order; a run continues into
// the next touched page only when that page directly follows.
void build_ranges(const uint8_t* flags, bool reads, std::vector<Range>* ranges, std::vector<uint8_t>* bytes) {
    // Sorted copy, because pages were listed in order of touch and a run can continue only into
    // the next higher page.
    std::vector<uint32_t> pages(s_pages, s_pages + s_page_count);
    std::sort(pages.begin(), pages.end());
    ranges->reserve(64);
    bool open = false;
    for (size_t i = 0; i < pages.size(); ++i) {
        const uint32_t base = pages[i] << 12;
        const uint32_t n = std::min<uint32_t>(4096, kIndexBytes - base);
        if (open && (i == 0 || pages[i] != pages[i - 1] + 1)) open = false;
        for (uint32_t f = base; f < base + n; ++f) {
            if (!flags[f]) {
                open = false;
                continue;
            }
            if (!open) ranges->push_back(Range{f, 0});
            open = true;
            ++ranges->back().length;
            // Reads take the value seen at first access; writes take what memory holds now, so
            // this must run at the function's return, before anything else changes those bytes.
            bytes->push_back(reads ? s_first_read[f] : *byte_at(f));
        }
    }
}

// Writes the low byte first whatever the host's byte order; get32 is its inverse.
void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back((uint8_t)(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The CRC is not stored, as decode computes it again from the read bytes.
std::vector<uint8_t> encode(const Shard& s) {
    std::vector<uint8_t> out = {'P', 'D', 'S', '1'};
    put32(&out, s.key);
    put32(&out, (uint32_t)s.cycles);
    put32(&out, (uint32_t)(s.cycles >> 32));
    put32(&out, (uint32_t)s.reads.size());
    put32(&out, (uint32_t)s.writes.size());
    put32(&out, (uint32_t)s.read_bytes.size());
    put32(&out, (uint32_t)s.write_bytes.size());
    for (uint32_t a : s.args) put32(&out, a);
    for (uint32_t r : s.regs) put32(&out, r);
    for (const Range& r : s.reads) {
        put32(&out, r.start);
        put32(&out, r.length);
    }
    out.insert(out.end(), s.read_bytes.begin(), s.read_bytes.end());
    for (const Range& r : s.writes) {
        put32(&out, r.start);
        put32(&out, r.length);
    }
    out.insert(out.end(), s.write_bytes.begin(), s.write_bytes.end());
    return out;
}

// Ranges of a file: each inside the index, their lengths summing to the stated total.
bool take_ranges(const uint8_t* p, uint32_t count, uint32_t total, std::vector<Range>* out) {
    uint64_t sum = 0;
    out->resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Range r{get32(p + 8 * i), get32(p + 8 * i + 4)};
        if (r.length == 0 || (uint64_t)r.start + r.length > kIndexBytes) return false;
        sum += r.length;
        (*out)[i] = r;
    }
    return sum == total;
}

// Answers a new shard that the caller owns, or null when the magic, key, size or ranges do not
// fit.
Shard* decode(const std::vector<uint8_t>& f, uint32_t key) {
    if (f.size() < kHeader || std::memcmp(f.data(), "PDS1", 4) != 0 || get32(&f[4]) != key) return nullptr;
    const uint32_t nr = get32(&f[16]), nw = get32(&f[20]), rt = get32(&f[24]), wt = get32(&f[28]);
    // Summed in 64 bits so that large counts cannot wrap into a plausible size. One read range of
    // 8 bytes and one write range of 4 give 124 + 8 + 8 + 8 + 4 = 152.
    const uint64_t size = (uint64_t)kHeader + 8ull * nr + rt + 8ull * nw + wt;
    // Exact equality keeps the pointer steps below inside the buffer and bounds the vectors by the
    // file's real size.
    if (size != f.size()) return nullptr;
    Shard* s = new Shard{};
    s->key = key;
    s->cycles = (uint64_t)get32(&f[8]) | (uint64_t)get32(&f[12]) << 32;
    for (int i = 0; i < 4; ++i) s->args[i] = get32(&f[32 + 4 * i]);
    for (int i = 0; i < 19; ++i) s->regs[i] = get32(&f[48 + 4 * i]);
    const uint8_t* p = f.data() + kHeader;
    if (!take_ranges(p, nr, rt, &s->reads)) {
        delete s;
        return nullptr;
    }
    p += 8ull * nr;
    s->read_bytes.assign(p, p + rt);
    p += rt;
    if (!take_ranges(p, nw, wt, &s->writes)) {
        delete s;
        return nullptr;
    }
    p += 8ull * nw;
    s->write_bytes.assign(p, p + wt);
    s->crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
    return s;
}

// Fails on a file over kFileMax before allocating for it, and on a short read.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long n = ok ? std::ftell(f) : -1;
    ok = ok && n >= 0 && (size_t)n <= kFileMax && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize((size_t)n);
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}

struct LoadCtx {
    uint32_t key;
    char prefix[16];
};

void load_one(const char* name, void* user) {
    const LoadCtx* c = static_cast<const LoadCtx*>(user);
    const size_t n = std::strlen(name);
    // The shortest name accepted is the 9-character prefix plus the 4-character ending, hence 13.
    if (std::strncmp(name, c->prefix, 9) != 0 || n < 13 || std::strcmp(name + n - 4, ".dss") != 0) return;
    std::vector<uint8_t> bytes;
    if (!read_file(s_dir + "/" + name, &bytes)) return;
    // A file that does not decode is passed over, and the search goes on with the next name.
    if (Shard* s = decode(bytes, c->key)) add_shard(s);
}

void load_key(uint32_t key) {
    // Every key is loaded once, however many there are.
    if (!s_loaded.insert(key).second || s_dir.empty()) return;
    LoadCtx c{key, {}};
    std::snprintf(c.prefix, sizeof c.prefix, "%08X_", key);
    psx_dir_list_files(s_dir.c_str(), load_one, &c);
}

// Compares current memory with the recorded inputs through direct pointers, so the bus hooks see
// nothing of it. A shard without read ranges matches on key and arguments alone.
bool reads_match(const Shard& s) {
    size_t at = 0;
    for (const Range& r : s.reads)
        for (uint32_t i = 0; i < r.length; ++i)
            if (*byte_at(r.start + i) != s.read_bytes[at++]) return false;
    return true;
}

// Replays the effects in order: memory, registers, then time, so that interrupts taken while
// cycles are charged meet the function's finished results.
void apply(CPUState* cpu, Shard* s) {
    size_t at = 0;
    for (const Range& r : s->writes) {
        if (r.start < 0x800000u) {
            for (uint32_t i = 0; i < r.length; ++i) psx_write_byte(0x80000000u + r.start + i, s->write_bytes[at + i]);
            dirty_ram_mark_executable_range(0x80000000u + r.start, r.length);
        } else {
            for (uint32_t i = 0; i < r.length; ++i)
                psx_write_byte(0x1F800000u + (r.start - 0x800000u) + i, s->write_bytes[at + i]);
        }
        at += r.length;
    }
    // r16 to r23 and r28 to r30 are left alone, as the MIPS calling convention has a function
    // preserve them; r31 still holds the caller's return address.
    for (int i = 0; i < 15; ++i) cpu->gpr[i + 1] = s->regs[i];
    cpu->gpr[24] = s->regs[15];
    cpu->gpr[25] = s->regs[16];
    cpu->hi = s->regs[17];
    cpu->lo = s->regs[18];
    s_stats.bytes_replayed += s->write_bytes.size();
    const uint32_t ret = cpu->gpr[31];
    // Charges in steps of at most 2048 with an interrupt check after each, so a long call does not
    // delay interrupts to its end: 5000 cycles go as 2048, 2048 and 904.
    for (uint64_t left = s->cycles; left > 0;) {
        const uint32_t step = left < 2048 ? (uint32_t)left : 2048u;
        psx_cyc_charge(step);
        psx_check_interrupts_at(cpu, ret);
        left -= step;
    }
    s_stats.cyc_credited += s->cycles;
}

// The three arrays exist together or not at all, which is why testing one is enough. After a
// failure the next miss tries again.
bool allocate_flags(void) {
    if (s_read_flags) return true;
    s_read_flags = static_cast<uint8_t*>(std::calloc(kIndexBytes, 1));
    s_write_flags = static_cast<uint8_t*>(std::calloc(kIndexBytes, 1));
    s_first_read = static_cast<uint8_t*>(std::calloc(kIndexBytes, 1));
    if (s_read_flags && s_write_flags && s_first_read) return true;
    std::free(s_read_flags);
    std::free(s_write_flags);
    std::free(s_first_read);
    s_read_flags = s_write_flags = s_first_read = nullptr;
    return false;
}

}  // namespace

void ds_set_enabled(int flag) { s_enabled = flag ? 1 : 0; }

// Sets the folder that shards are loaded from and saved to. With a null or empty argument nothing
// changes, and without a folder shards live in memory alone.
extern "C" void ds_init(const char* cache_root, const char* game_id) {
    if (!cache_root || !*cache_root || !game_id || !*game_id) return;
    s_dir = std::string(cache_root) + "/" + game_id + "/datashards";
    std::string err;
    psx_make_dirs_private(s_dir.c_str(), &err);
}

int psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!s_enabled) return 0;
    ++s_stats.enters;
    s_stats.last_key = key;
    // While a recording is open, inner calls run normally so that their accesses are noted as part
    // of it. Entering the same key again, or coming from another CPU state, spoils it.
    if (g_ds_recording) {
        if (key == s_key || cpu != s_cpu) poison(&s_stats.poison_stale);
        return 0;
    }
    load_key(key);
    for (Shard* s = bucket_of(key); s; s = s->next) {
        // Several shards may share key and arguments and differ in their read bytes, so a failed
        // comparison moves on to the next one.
        if (s->key != key || std::memcmp(s->args, &cpu->gpr[4], sizeof s->args) != 0) continue;
        if (!reads_match(*s)) {
            ++s_stats.verify_fail;
            continue;
        }
        apply(cpu, s);
        ++s->replays;
        ++s_stats.replays;
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    // Without the arrays the function simply runs unrecorded.
    if (!allocate_flags()) return 0;
    clear_recording();
    s_key = key;
    s_cpu = cpu;
    s_sp = cpu->gpr[29];
    s_ra = cpu->gpr[31];
    std::memcpy(s_args, &cpu->gpr[4], sizeof s_args);
    s_start_cycle = psx_get_cycle_count();
    // The hooks stay installed after the recording ends; the handlers do nothing while
    // g_ds_recording is 0.
    g_bus_hooks.ds_load = ds_note_read;
    g_bus_hooks.ds_store = ds_note_write;
    g_bus_hooks.ds_dma_store = ds_note_dma_write;
    // Set last, once the entry state and hooks are in place.
    g_ds_recording = 1;
    ++s_stats.captures_armed;
    return 0;
}

void psx_datashard_ret(CPUState* cpu) {
    // Returns of inner functions pass through here too. Just the one with the CPU, stack pointer
    // and return address of the entry closes the recording.
    if (!g_ds_recording || cpu != s_cpu || cpu->gpr[29] != s_sp || cpu->gpr[31] != s_ra) return;
    g_ds_recording = 0;
    if (!s_poisoned) {
        Shard* s = new Shard{};
        s->key = s_key;
        std::memcpy(s->args, s_args, sizeof s->args);
        // Both calls need the flags and page list, so they come before clear_recording at the end.
        build_ranges(s_read_flags, true, &s->reads, &s->read_bytes);
        build_ranges(s_write_flags, false, &s->writes, &s->write_bytes);
        s->crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
        for (int i = 0; i < 15; ++i) s->regs[i] = cpu->gpr[i + 1];
        s->regs[15] = cpu->gpr[24];
        s->regs[16] = cpu->gpr[25];
        s->regs[17] = cpu->hi;
        s->regs[18] = cpu->lo;
        s->cycles = psx_get_cycle_count() - s_start_cycle;
        ++s_stats.captures_ok;
        add_shard(s);
        if (!s_dir.empty()) {
            char name[64];
            // The key with its underscore forms the 9 characters load_one compares, so both
            // formats must stay alike.
            std::snprintf(name, sizeof name, "/%08X_%08X.dss", s->key, s->crc);
            const std::vector<uint8_t> bytes = encode(*s);
            psx_file_replace((s_dir + name).c_str(), bytes.data(), bytes.size(), nullptr, 0);
        }
    }
    // Runs for poisoned recordings as well, so that the next miss starts with clean flags.
    clear_recording();
}

extern "C" void ds_note_read(uint32_t address, uint32_t length) { note(address, length, false); }
extern "C" void ds_note_write(uint32_t address, uint32_t length) { note(address, length, true); }
extern "C" void ds_note_mmio(void) {
    if (g_ds_recording) poison(&s_stats.poison_mmio);
}
extern "C" void ds_note_dma_write(void) {
    if (g_ds_recording) poison(&s_stats.poison_dma);
}
extern "C" void ds_note_thread_switch(void) {
    if (g_ds_recording) poison(&s_stats.poison_thread);
}

int ds_stats_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    const int n = std::snprintf(
        buf, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
        "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, (unsigned long long)s_stats.enters, (unsigned long long)s_stats.replays,
        (unsigned long long)s_stats.captures_armed, (unsigned long long)s_stats.captures_ok,
        (unsigned long long)s_stats.captures_poisoned, (unsigned long long)s_stats.verify_fail, s_stats.shards,
        (unsigned long long)s_stats.bytes_replayed, (unsigned long long)s_stats.cyc_credited, (int)g_ds_recording,
        s_stats.last_key, s_stats.last_poison_key, s_stats.poison_mmio, s_stats.poison_dma, s_stats.poison_thread,
        s_stats.poison_budget, s_stats.poison_stale);
    // snprintf answers the length it wanted; when cut off, the length really written is size - 1,
    // so a 100-byte buffer gives 99.
    return n < 0 ? 0 : (size_t)n < size ? n : (int)size - 1;
}

// Also abandons an open recording and switches the feature off, so ds_set_enabled must be called
// again. The flag arrays stay allocated for reuse.
void ds_reset(void) {
    for (Shard*& head : s_buckets) {
        while (head) {
            Shard* next = head->next;
            delete head;
            head = next;
        }
    }
    if (s_read_flags) clear_recording();
    g_ds_recording = 0;
    s_enabled = 0;
    s_dir.clear();
    s_loaded.clear();
    s_stats = Stats{};
}
