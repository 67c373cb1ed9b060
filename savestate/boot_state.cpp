// Writer and loader of the boot_state image. Device payloads come from each owner's snapshot
// functions through one table; this file owns the header, the CPU words, video memory (with
// the mirror that lets raw snapshots copy only changed rows), compression and the checks.
#include "savestate/boot_state.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "generated/codegen_identity.h"
#include "platform/file_replace.h"
#include "platform/host_clock.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_dirty.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/gte/gte.h"
#include "runtime/spu/spu.h"
#include "runtime/spu/spu_state.h"

namespace {

// XORed into the layout cookie when main RAM is 8 MiB. XOR undoes itself, so the header check can
// apply the tag once more to tell a plain RAM size mismatch from any other layout difference.
constexpr uint32_t kRamSizeTag = 0x52414D38u;      // "8MAR": 8 MiB main RAM in use
constexpr uint32_t kCookieConstant = 0x4D565853u;  // this build's layout word
// 1024 x 512 pixels of 16 bits make 1,048,576 bytes, which is also kVramRows rows of
// kVramRowBytes. The dirty row copy depends on the three constants agreeing.
constexpr uint32_t kVramBytes = 1024u * 512u * 2u;
constexpr uint32_t kVramRowBytes = 2048;
constexpr uint32_t kVramRows = 512;
// First buffer sizes for compressed and raw images. They are no limits: sink_put doubles the
// buffer whenever a write does not fit.
constexpr size_t kFirstCapacity = 2u * 1024 * 1024;
constexpr size_t kFirstCapacityRaw = 12u * 1024 * 1024;
// Upper bounds for payloads whose owners accept a range of lengths.
constexpr uint32_t kMdecMax = 16u * 1024 * 1024;
// Also the loader's inflation allowance for this section, so it has to cover both memories at
// their full size plus the 16 bytes in front.
constexpr uint32_t kModMemoryMax = 16u + PSX_MOD_MEMORY_SIZE + PSX_MOD_GPU_DMA_MEMORY_SIZE;
constexpr uint32_t kCdAudioMax = 4u + 4u * SPU_CD_FRAMES;

// Copy of video memory as of the last raw save or load made with dirty tracking on. While the
// valid flag is set, the mirror differs from video memory only in rows marked dirty, so whoever
// refreshes the mirror also clears the dirty mask.
uint8_t s_vram_mirror[kVramBytes];
int s_vram_mirror_valid = 0;
// Figures about the last video memory read, for the two getters at the end. A full read counts as
// 512 rows and not incremental.
uint32_t s_last_vram_dirty_rows = kVramRows;
int s_last_vram_incremental = 0;

// Becomes 1 just before the first section is applied. A load that fails with this still 0 has not
// touched the machine; one that fails with 1 may have left it partly restored.
int s_apply_started = 0;
char s_failure[320];  // room for the header check's 256-byte reasons and a lead

// Records why the load failed; the first reason of a load stays.
template <typename... A>
bool load_fault(const char* fmt, A... args) {
    if (!s_failure[0]) std::snprintf(s_failure, sizeof s_failure, fmt, args...);
    return false;
}

// An empty path means that no capture is armed. The checksum and entry point below count only
// while a path is set.
char s_capture_path[512];
uint32_t s_capture_checksum, s_capture_entry_pc;

// Words go through memcpy because section payloads can start at any byte offset in the image,
// where a direct 32-bit access might be misaligned. They are kept in the host's byte order.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// ---- Device sections: one row per id that an owner serialises ---------------------------

int ram_len_ok(uint32_t n) { return n == g_psx_ram_size; }
int pad_len_ok(uint32_t n) { return n == PSX_SCRATCHPAD_SIZE; }
// Two record lengths are taken here; the reader is handed the actual length and can tell them
// apart by it.
int irq_len_ok(uint32_t n) { return n == 8 || n == 12; }
int timers_len_ok(uint32_t n) { return n == 48; }
int cycles_len_ok(uint32_t n) { return n == 8; }
// Compared with what the running program would write now, so the accepted length follows the
// owner's current format without a constant here.
int gpu_len_ok(uint32_t n) { return n == gpu_snapshot_bytes(); }
int spu_len_ok(uint32_t n) { return spu_snapshot_len_ok(static_cast<int>(n)) ? 1 : 0; }
int spu_ram_len_ok(uint32_t n) { return n == spu_get_ram_bytes(); }
int cdrom_len_ok(uint32_t n) { return n == cdrom_snapshot_bytes(); }
int dma_len_ok(uint32_t n) { return n == dma_snapshot_bytes(); }
int sio_len_ok(uint32_t n) {
    // The probe is one byte long whatever n is, so this call holds only while the validator does
    // not read through the pointer.
    static const uint8_t probe = 0;  // the serial port judges by length alone
    return sio_snapshot_validate(&probe, n);
}
// The bitmap is made of 32-bit words and may be shorter than the current one, but not longer. With
// a count of 64 words, 256 bytes pass and 260 do not.
int dirty_len_ok(uint32_t n) { return n % 4 == 0 && n / 4 <= dirty_ram_get_bitmap_word_count(); }
int mdec_len_ok(uint32_t n) { return n <= kMdecMax; }
int icache_len_ok(uint32_t n) { return n == 4096; }
int mod_len_ok(uint32_t n) { return n <= kModMemoryMax; }
int flag_len_ok(uint32_t n) { return n == 4; }
int scale_len_ok(uint32_t n) { return n == 12; }
int timing_len_ok(uint32_t n) { return n == 48; }
// Four bytes are the least; beyond them the payload grows in steps of four up to SPU_CD_FRAMES
// frames.
int cd_audio_len_ok(uint32_t n) { return n >= 4 && n % 4 == 0 && n <= kCdAudioMax; }
int cpu_len_ok(uint32_t n) { return n == PSX_CPU_SNAPSHOT_WORDS * 4; }
int vram_len_ok(uint32_t n) { return n == kVramBytes; }

uint32_t spu_ram_bytes() { return spu_get_ram_bytes(); }
void spu_ram_write(uint8_t* d) { std::memcpy(d, spu_get_ram_ptr(), spu_get_ram_bytes()); }
int spu_ram_read(const uint8_t* s, uint32_t n) {
    // Repeats the length test of the scan, because the memcpy below writes straight into sound
    // RAM.
    if (n != spu_get_ram_bytes()) return 0;
    std::memcpy(spu_get_ram_ptr(), s, n);
    return 1;
}
uint32_t flag_bytes() { return 4; }
void flag_write(uint8_t* d) { put32(d, fntrace_is_game_started() ? 1u : 0u); }
// Looks at the first byte only. It relies on flag_payload_ok having refused payloads with another
// byte set or a value above 1.
int flag_read(const uint8_t* s, uint32_t n) {
    fntrace_restore_game_started(s[0]);
    return 1;
}
// Reads four bytes, so the length must be judged first, as scan_sections does. The flag is written
// as a 32-bit word, so a set flag is 01 00 00 00 on a little-endian host.
int flag_payload_ok(const uint8_t* p, uint32_t n) { return p[1] == 0 && p[2] == 0 && p[3] == 0 && p[0] <= 1; }

// How one section id is measured, written, checked and restored. The CPU, video memory and CPU
// timing rows leave bytes, write and read null, so those ids must be handled before any code that
// calls through the row. len_ok is called without a null test and must be set for every known id.
struct SectionOps {
    uint32_t (*bytes)();
    void (*write)(uint8_t* dst);
    int (*read)(const uint8_t* src, uint32_t len);
    int (*len_ok)(uint32_t len);                        // judged before inflating
    int (*payload_ok)(const uint8_t* p, uint32_t len);  // judged on the payload (may be null)
    uint32_t max_len;                                   // largest accepted (0: from len_ok's exact size)
    uint8_t stored;                                     // never compressed
    uint8_t required;
};

// Indexed by section id; ids 1, 8 and 20 have no device row (this file builds them).
SectionOps s_ops[BS_LAST_KNOWN + 1];

// Fills the table on the first call and returns at once on later ones. Saving and loading both
// call it first, since every row is null until then. Members not named in a row stay null or 0.
void init_ops() {
    static bool done = false;
    if (done) return;
    done = true;
    s_ops[BS_CPU] = {.len_ok = cpu_len_ok, .max_len = PSX_CPU_SNAPSHOT_WORDS * 4, .required = 1};
    s_ops[BS_RAM] = {.bytes = memory_ram_snapshot_bytes,
                     .write = memory_ram_snapshot_write,
                     .read = memory_ram_snapshot_read,
                     .len_ok = ram_len_ok,
                     .max_len = 8u * 1024 * 1024,
                     .required = 1};
    s_ops[BS_SCRATCHPAD] = {.bytes = memory_scratchpad_snapshot_bytes,
                            .write = memory_scratchpad_snapshot_write,
                            .read = memory_scratchpad_snapshot_read,
                            .len_ok = pad_len_ok,
                            .max_len = PSX_SCRATCHPAD_SIZE,
                            .required = 1};
    s_ops[BS_IRQ] = {.bytes = interrupts_snapshot_bytes,
                     .write = interrupts_snapshot_write,
                     .read = interrupts_snapshot_read,
                     .len_ok = irq_len_ok,
                     .max_len = 12,
                     .stored = 1,
                     .required = 1};
    s_ops[BS_TIMERS] = {.bytes = timers_snapshot_bytes,
                        .write = timers_snapshot_write,
                        .read = timers_snapshot_read,
                        .len_ok = timers_len_ok,
                        .max_len = 48,
                        .stored = 1,
                        .required = 1};
    s_ops[BS_CYCLES] = {.bytes = psx_cycles_snapshot_bytes,
                        .write = psx_cycles_snapshot_write,
                        .read = psx_cycles_snapshot_read,
                        .len_ok = cycles_len_ok,
                        .max_len = 8,
                        .stored = 1,
                        .required = 1};
    // Without max_len the limit comes from bytes(), which is the one length that this row's len_ok
    // takes. The sound RAM, CD-ROM and DMA rows work the same way.
    s_ops[BS_GPU] = {.bytes = gpu_snapshot_bytes,
                     .write = gpu_snapshot_write,
                     .read = gpu_snapshot_read,
                     .len_ok = gpu_len_ok,
                     .required = 1};
    // Only the checks are filled in: write_vram_section and apply_section move the pixels
    // themselves, as the renderer may hold them.
    s_ops[BS_VRAM] = {.len_ok = vram_len_ok, .max_len = kVramBytes, .required = 1};
    s_ops[BS_SPU] = {.bytes = spu_snapshot_bytes,
                     .write = spu_snapshot_write,
                     .read = spu_snapshot_read,
                     .len_ok = spu_len_ok,
                     .max_len = 64u * 1024,
                     .required = 1};
    s_ops[BS_SPU_RAM] = {
        .bytes = spu_ram_bytes, .write = spu_ram_write, .read = spu_ram_read, .len_ok = spu_ram_len_ok, .required = 1};
    s_ops[BS_CDROM] = {.bytes = cdrom_snapshot_bytes,
                       .write = cdrom_snapshot_write,
                       .read = cdrom_snapshot_read,
                       .len_ok = cdrom_len_ok,
                       .required = 1};
    s_ops[BS_DMA] = {.bytes = dma_snapshot_bytes,
                     .write = dma_snapshot_write,
                     .read = dma_snapshot_read,
                     .len_ok = dma_len_ok,
                     .required = 1};
    s_ops[BS_SIO] = {.bytes = sio_snapshot_bytes,
                     .write = sio_snapshot_write,
                     .read = sio_snapshot_read,
                     .len_ok = sio_len_ok,
                     .max_len = 1024u * 1024,
                     .required = 1};
    s_ops[BS_DIRTY_RAM] = {.bytes = dirty_ram_snapshot_bytes,
                           .write = dirty_ram_snapshot_write,
                           .read = dirty_ram_snapshot_read,
                           .len_ok = dirty_len_ok,
                           .max_len = 256,
                           .required = 1};
    s_ops[BS_MDEC] = {.bytes = mdec_snapshot_bytes,
                      .write = mdec_snapshot_write,
                      .read = mdec_snapshot_read,
                      .len_ok = mdec_len_ok,
                      .payload_ok = mdec_snapshot_validate,
                      .max_len = kMdecMax,
                      .required = 1};
    s_ops[BS_ICACHE] = {.bytes = psx_icache_snapshot_bytes,
                        .write = psx_icache_snapshot_write,
                        .read = psx_icache_snapshot_read,
                        .len_ok = icache_len_ok,
                        .max_len = 4096};
    // Optional in the image in general, but scan_sections demands it when the running program has
    // mod memory of its own.
    s_ops[BS_MOD_MEMORY] = {.bytes = psx_mod_memory_snapshot_bytes,
                            .write = psx_mod_memory_snapshot_write,
                            .read = psx_mod_memory_snapshot_read,
                            .len_ok = mod_len_ok,
                            .payload_ok = psx_mod_memory_snapshot_validate,
                            .max_len = kModMemoryMax};
    s_ops[BS_GAME_STARTED] = {.bytes = flag_bytes,
                              .write = flag_write,
                              .read = flag_read,
                              .len_ok = flag_len_ok,
                              .payload_ok = flag_payload_ok,
                              .max_len = 4,
                              .stored = 1};
    s_ops[BS_CYCLE_SCALE] = {.bytes = psx_guest_cycle_scale_snapshot_bytes,
                             .write = psx_guest_cycle_scale_snapshot_write,
                             .read = psx_guest_cycle_scale_snapshot_read,
                             .len_ok = scale_len_ok,
                             .max_len = 12,
                             .stored = 1};
    // The timing words live in the CPU state, which the row's function types cannot carry, so save
    // and load call the timing functions directly with the cpu pointer.
    s_ops[BS_CPU_TIMING] = {.len_ok = timing_len_ok, .max_len = 48, .stored = 1};
    s_ops[BS_CD_AUDIO] = {.bytes = spu_cd_snapshot_bytes,
                          .write = spu_cd_snapshot_write,
                          .read = spu_cd_snapshot_read,
                          .len_ok = cd_audio_len_ok,
                          .max_len = kCdAudioMax};
}

// The most bytes that one section of this id may inflate to. The scan adds these up into its
// memory allowance.
uint32_t largest_accepted(uint32_t id) {
    const SectionOps& op = s_ops[id];
    if (op.max_len) return op.max_len;
    return op.bytes ? op.bytes() : 0;
}

// ---- Sink ---------------------------------------------------------------------------------

bool sink_put(SnapshotSink* s, const void* data, size_t n) {
    // Leaves early so that an empty payload never reaches fwrite or memcpy, whatever its pointer
    // is.
    if (n == 0) return true;
    // With a file set, data goes straight out, and the buffer, length and capacity are left alone.
    if (s->file) return std::fwrite(data, 1, n, s->file) == n;
    if (s->length + n > s->capacity) {
        size_t cap = s->capacity ? s->capacity : 262144u;
        // Doubles until the data fits. With 2 MiB of capacity, 1.5 MiB in use and 3 MiB to add,
        // 4.5 MiB are needed and the capacity goes from 2 to 4 to 8 MiB. The test inside stops
        // before a doubling could overflow.
        while (cap < s->length + n) {
            if (cap > static_cast<size_t>(INT64_MAX) / 2) return false;
            cap *= 2;
        }
        // The result is held apart from s->buffer because a failed realloc leaves the old block
        // allocated. The sink must still point at it so that the caller can free it.
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(s->buffer, cap));
        if (!grown) return false;
        s->buffer = grown;
        s->capacity = cap;
    }
    std::memcpy(s->buffer + s->length, data, n);
    s->length += n;
    return true;
}

bool write_section_raw(SnapshotSink* s, uint32_t id, uint32_t flags, const void* payload, uint64_t len) {
    // Record header: id at byte 0, flags at 4 and a 64-bit length at 8. The length counts the
    // bytes that follow in the image, so for a compressed section it is the packed size and not
    // the original one.
    uint8_t rec[16];
    put32(rec, id);
    put32(rec + 4, flags);
    std::memcpy(rec + 8, &len, 8);
    return sink_put(s, rec, 16) && sink_put(s, payload, static_cast<size_t>(len));
}

// Compressed when the sink is not raw and the payload is 256 bytes up to 4 GiB; a payload
// whose compression fails is stored.
bool write_section(SnapshotSink* s, uint32_t id, const uint8_t* payload, uint64_t len, bool stored) {
    // The upper limit comes from the 32-bit original length that goes in front of the compressed
    // data.
    if (stored || s->raw || len < BOOT_STATE_COMPRESS_MIN || len >= (1ull << 32))
        return write_section_raw(s, id, 0, payload, len);
    // The buffer is sized for zlib's worst case, so compress2 cannot run out of room. It needs
    // four more bytes for the length prefix.
    uLongf bound = compressBound(static_cast<uLong>(len));
    std::vector<uint8_t> out;
    try {
        // A failed allocation throws; it is turned into the false that every other failure here
        // returns.
        out.resize(4 + bound);
    } catch (...) {
        return false;
    }
    // The loader reads this original length first, to judge it and to allocate exactly that much
    // before inflating.
    put32(out.data(), static_cast<uint32_t>(len));
    if (compress2(out.data() + 4, &bound, payload, static_cast<uLong>(len), 1) != Z_OK)
        return write_section_raw(s, id, 0, payload, len);
    // compress2 has replaced bound with the size really used. A stream of 300,000 bytes gives a
    // section length of 300,004.
    return write_section_raw(s, id, 1, out.data(), 4 + static_cast<uint64_t>(bound));
}

bool write_device_section(SnapshotSink* s, uint32_t id) {
    const SectionOps& op = s_ops[id];
    // The size is asked once and the buffer made to match, so the owner's state must not change
    // between bytes() and write().
    const uint32_t n = op.bytes();
    // At least one byte is requested, so a null result means failure even for an empty section.
    // Zeroed memory keeps bytes that the owner does not set from carrying leftover heap contents
    // into the image.
    uint8_t* buf = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    if (!buf) return false;
    op.write(buf);
    const bool ok = write_section(s, id, buf, n, op.stored != 0);
    std::free(buf);
    return ok;
}

uint32_t leading_sign_bits(uint32_t v) {
    // Both values consist of sign bits alone. They are answered here because __builtin_clz is
    // undefined for 0, which each would give it.
    if (v == 0 || v == 0xFFFFFFFFu) return 32;
    // Inverting a negative value turns its leading ones into zeros to count. 0xFF000000 becomes
    // 0x00FFFFFF and gives 8, the same as 0x00FFFFFF itself.
    const uint32_t x = (v & 0x80000000u) ? ~v : v;
    return static_cast<uint32_t>(__builtin_clz(x));
}

void cpu_words(const CPUState* cpu, uint8_t* out) {
    uint32_t w[PSX_CPU_SNAPSHOT_WORDS];
    // Takes the first words of CPUState as they lie in memory, so those members must keep their
    // order and have no gaps. Moving one changes the image format.
    std::memcpy(w, cpu, sizeof w);  // gpr, pc, hi, lo, cop0, gte data, gte control in record order
    // The slot of GTE data register 31, which on the hardware holds the leading bit count of
    // register 30: 32 general registers, 3 words for pc, hi and lo, 32 for cop0, then index 31
    // give 98. It is computed in the copy, so the caller's state stays as it is.
    w[98] = leading_sign_bits(cpu->gte_data[30]);
    std::memcpy(out, w, sizeof w);
}

void vram_full_read(uint8_t* out) {
    // Asks the renderer for the whole 1024 x 512 area, so it also works when gpu_get_vram has no
    // memory to offer.
    gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(out));
    s_last_vram_dirty_rows = kVramRows;
    s_last_vram_incremental = 0;
}

void sync_vram_mirror_for_save() {
    // Taken before anything is copied, because the mask is cleared at the end and the count
    // decides which path is used.
    s_last_vram_dirty_rows = gpu_vram_dirty_row_count();
    const uint16_t* vram = gpu_get_vram();
    // With no directly readable video memory, the dirty mask has nothing to copy rows from, so the
    // mirror is filled through the renderer.
    if (!vram) {
        vram_full_read(s_vram_mirror);
        s_vram_mirror_valid = 1;
    } else if (s_last_vram_dirty_rows < kVramRows && s_vram_mirror_valid) {
        // Only marked rows are copied. This needs a mirror that was whole at the last clear of the
        // mask; otherwise the unmarked rows would be stale.
        s_last_vram_incremental = 1;
        const uint64_t* mask = gpu_vram_dirty_mask();
        const uint8_t* src = reinterpret_cast<const uint8_t*>(vram);
        // One mask bit per row, 64 to a word. Row 130 is bit 2 of word 2, and its pixels start at
        // byte 130 * 2048 = 266,240.
        for (uint32_t r = 0; r < kVramRows; ++r)
            if ((mask[r / 64] >> (r % 64)) & 1u)
                std::memcpy(s_vram_mirror + r * kVramRowBytes, src + r * kVramRowBytes, kVramRowBytes);
    } else {
        // Either every row is dirty or the mirror is not valid, so all of it is copied and it
        // becomes the base for later incremental saves.
        std::memcpy(s_vram_mirror, vram, kVramBytes);
        s_vram_mirror_valid = 1;
        s_last_vram_incremental = 0;
    }
    // Optional cross-check: a full read from the renderer is compared with the mirror. On a
    // difference the full read wins, so the image being saved holds the renderer's pixels.
    if (gpu_vram_dirty_verify_enabled()) {
        std::vector<uint8_t> scratch(kVramBytes);
        gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(scratch.data()));
        if (std::memcmp(scratch.data(), s_vram_mirror, kVramBytes) != 0) {
            std::fprintf(stderr, "morvex: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                         s_last_vram_dirty_rows, s_last_vram_incremental);
            std::memcpy(s_vram_mirror, scratch.data(), kVramBytes);
            s_last_vram_dirty_rows = kVramRows;
            s_last_vram_incremental = 0;
        }
    }
    // Cleared only after the mirror has taken the marked rows. Clearing earlier would lose them,
    // and later incremental saves would keep writing the old pixels.
    gpu_vram_dirty_clear();
}

bool write_vram_section(SnapshotSink* s) {
    // Only raw saves with tracking on use the mirror. Other saves read into a buffer of their own
    // and leave mirror and dirty mask alone, so a compressed save in between does not disturb the
    // next incremental one.
    if (s->raw && gpu_vram_dirty_tracking()) {
        sync_vram_mirror_for_save();
        return write_section(s, BS_VRAM, s_vram_mirror, kVramBytes, false);
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(kVramBytes));
    if (!buf) return false;
    vram_full_read(buf);
    const bool ok = write_section(s, BS_VRAM, buf, kVramBytes, false);
    std::free(buf);
    return ok;
}

// ---- Loader -------------------------------------------------------------------------------

struct LoadedSection {
    uint32_t id;
    // Points into the image for stored sections and to the owned block for inflated ones, so the
    // image must stay in memory until the table has been applied.
    const uint8_t* data;
    uint32_t len;
    // Heap block to free, or null when data points into the image.
    uint8_t* owned;
};

// Milliseconds spent per group of sections, for the timing line that a successful load prints.
struct LoadTimes {
    double inflate, ram, vram, spuram, other;
};

void free_sections(std::vector<LoadedSection>& t) {
    // Stored sections have a null owned pointer, which free ignores.
    for (LoadedSection& s : t) std::free(s.owned);
    t.clear();
}

// The section scan of the loader's first pass; fills the table or returns false.
bool scan_sections(const uint8_t* image, size_t length, uint32_t version, std::vector<LoadedSection>& table,
                   double* inflate_ms) {
    // The header's eighth word. Reading it requires that boot_state_check_buffer has already found
    // a whole header.
    const uint32_t count = get32(image + 28);
    if (count < 1 || count > BOOT_STATE_MAX_SECTIONS)
        return load_fault("the header counts %u sections (1 to %u taken)", count, BOOT_STATE_MAX_SECTIONS);
    // Limits the total memory that one image can claim by inflating. The sum lets each known
    // section appear once at its largest; repeated large sections use it up and are refused.
    uint64_t inflate_budget = 0;
    for (uint32_t id = 1; id <= BS_LAST_KNOWN; ++id) inflate_budget += largest_accepted(id);
    uint32_t seen = 0;
    size_t pos = BOOT_STATE_HEADER_BYTES;
    table.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The subtraction cannot wrap: pos starts at the header size, which the length is known to
        // reach, and then moves only by amounts checked against the bytes left.
        if (length - pos < BOOT_STATE_SECTION_HEADER_BYTES)
            return load_fault("the file ends at byte %zu, inside the header of section %u of %u", length, i + 1, count);
        const uint32_t id = get32(image + pos), flags = get32(image + pos + 4);
        const uint64_t len = get64(image + pos + 8);
        pos += BOOT_STATE_SECTION_HEADER_BYTES;
        // Compared with the bytes left and not as pos + len, because a 64-bit length near the top
        // of its range would wrap in the addition and pass.
        if (len > BOOT_STATE_MAX_BYTES || len > length - pos)
            return load_fault("section %u (%u of %u) says %llu bytes, but the file holds %zu after its header", id,
                              i + 1, count, static_cast<unsigned long long>(len), length - pos);
        // Sections with an unknown id must still fit the file and have valid flags, but they are
        // not inflated, and apply_section passes over them.
        const bool known = id >= 1 && id <= BS_LAST_KNOWN;
        LoadedSection sec{id, image + pos, static_cast<uint32_t>(len), nullptr};
        if (flags == 1) {
            if (len < 4)
                return load_fault("section %u is compressed but holds only %llu bytes", id,
                                  static_cast<unsigned long long>(len));
            // The original length that write_section put in front of the zlib stream.
            const uint32_t raw_len = get32(image + pos);
            if (raw_len < 1 || raw_len > BOOT_STATE_MAX_BYTES)
                return load_fault("section %u says it inflates to %u bytes", id, raw_len);
            if (known) {
                // Judge the promised length before spending memory on it.
                if (!s_ops[id].len_ok(raw_len) || raw_len > inflate_budget)
                    return load_fault("section %u says it inflates to %u bytes, a size it never has", id, raw_len);
                inflate_budget -= raw_len;
                const double t0 = boot_state_mono_ms();
                sec.owned = static_cast<uint8_t*>(std::malloc(raw_len));
                if (!sec.owned) return load_fault("no memory to inflate section %u", id);
                // Capacity on the way in, bytes produced on the way out. A stream shorter than
                // promised still returns Z_OK, so the length has to be compared as well.
                uLongf out_len = raw_len;
                const int rc = uncompress(sec.owned, &out_len, image + pos + 4, static_cast<uLong>(len - 4));
                *inflate_ms += boot_state_mono_ms() - t0;
                if (rc != Z_OK || out_len != raw_len) {
                    // The section is not in the table yet, so free_sections would not find this
                    // block. Every failure between the allocation and the push_back has to free it
                    // here.
                    std::free(sec.owned);
                    return load_fault("section %u does not inflate to its %u bytes", id, raw_len);
                }
                sec.data = sec.owned;
                sec.len = raw_len;
            }
        } else if (flags != 0) {
            return load_fault("section %u has flags %u (0 or 1 taken)", id, flags);
        }
        pos += static_cast<size_t>(len);
        if (known) {
            const SectionOps& op = s_ops[id];
            // Length first: the payload checks may read fixed offsets and count on the right size.
            // Stored sections have their length judged for the first time here.
            if (!op.len_ok(sec.len) || (op.payload_ok && !op.payload_ok(sec.data, sec.len))) {
                std::free(sec.owned);
                return !op.len_ok(sec.len) ? load_fault("section %u holds %u bytes, a size it never has", id, sec.len)
                                           : load_fault("section %u holds a payload its reader refuses", id);
            }
        }
        // The seen set has 32 bits, and a shift by 32 or more would be undefined.
        if (id < 32) {
            // Only this id is refused when repeated. Other sections may appear more than once and
            // are applied in file order, so the later one is restored last.
            if (id == BS_GAME_STARTED && (seen & (1u << id))) {
                std::free(sec.owned);
                return load_fault("section %u appears twice", id);
            }
            seen |= 1u << id;
        }
        table.push_back(sec);
    }
    // Ids 1 to 15 are demanded of every image. Mod memory is added when the running program has
    // some, and the game started flag when the header says version 9, so images of other accepted
    // versions load without it.
    uint32_t required = 0;
    for (uint32_t id = 1; id <= 15; ++id) required |= 1u << id;
    if (psx_mod_memory_snapshot_bytes() != 0) required |= 1u << BS_MOD_MEMORY;
    if (version == 9) required |= 1u << BS_GAME_STARTED;
    // Reports the lowest missing id. No section has been applied yet, so the machine is unchanged.
    for (uint32_t id = 1; id < 32; ++id)
        if ((required & ~seen) & (1u << id)) return load_fault("section %u is missing", id);
    return true;
}

bool apply_section(const LoadedSection& s, CPUState* cpu, LoadTimes* t) {
    const double t0 = boot_state_mono_ms();
    bool ok = true;
    double* bucket = &t->other;
    switch (s.id) {
    case BS_CPU:
        // The null test stands here because loading takes the cpu pointer unchecked; saving
        // refuses null at its start.
        if (!cpu) return false;
        // Counterpart of cpu_words: the same leading words go back in one copy, and the GTE
        // registers are then brought to canonical form.
        std::memcpy(cpu, s.data, PSX_CPU_SNAPSHOT_WORDS * 4);
        gte_canonicalize_cpu_state(cpu);
        break;
    case BS_RAM:
        bucket = &t->ram;
        ok = memory_ram_snapshot_read(s.data, s.len) != 0;
        break;
    case BS_VRAM:
        bucket = &t->vram;
        gr_vram_transfer_in(0, 0, 1024, 512, reinterpret_cast<const uint16_t*>(s.data));
        if (gpu_vram_dirty_tracking()) {
            // The mirror and video memory now hold the same pixels, so with the mask cleared the
            // next raw save can copy only the rows changed after this load.
            std::memcpy(s_vram_mirror, s.data, kVramBytes);
            s_vram_mirror_valid = 1;
            gpu_vram_dirty_clear();
        } else {
            // Without tracking nothing records later changes, so a mirror kept valid would go
            // stale unnoticed. The next raw save with tracking on makes a full copy.
            s_vram_mirror_valid = 0;
        }
        break;
    case BS_SPU_RAM:
        bucket = &t->spuram;
        ok = spu_ram_read(s.data, s.len) != 0;
        break;
    case BS_CPU_TIMING:
        ok = cpu && psx_cpu_timing_snapshot_read(cpu, s.data, s.len) != 0;
        break;
    default:
        // Known ids with a null read have their own cases above and must not fall through to here.
        // An unknown id leaves ok true, so it does not fail the load.
        if (s.id >= 1 && s.id <= BS_LAST_KNOWN) ok = s_ops[s.id].read(s.data, s.len) != 0;
        break;
    }
    *bucket += boot_state_mono_ms() - t0;
    return ok;
}

}  // namespace

uint32_t boot_state_codegen_hash(void) { return CODEGEN_HASH; }
uint32_t boot_state_ram_size_tag(void) { return kRamSizeTag; }

// One word that differs whenever the memory layout does. An 8 MiB program has the cookie of a 2
// MiB one with kRamSizeTag XORed in, which boot_state_check_buffer uses to name that case.
uint32_t boot_state_layout_cookie(void) {
    uint32_t c = psx_mod_memory_layout_cookie() ^ kCookieConstant;
    if (g_psx_ram_size == 8u * 1024 * 1024) c ^= kRamSizeTag;
    return c;
}

double boot_state_mono_ms(void) { return static_cast<double>(psx_host_mono_ms()); }

// Writes the header and then the sections in a fixed order. After a 0 the sink may hold part of an
// image, so the caller must throw that away.
int boot_state_save_to(SnapshotSink* sink, const CPUState* cpu, uint32_t checksum, uint32_t entry_pc) {
    if (!sink || !cpu) return 0;
    init_ops();
    // Both answers are taken once and used for the count in the header and for the skips in the
    // loop, which have to agree.
    const bool with_mod = psx_mod_memory_snapshot_bytes() != 0;
    const bool with_scale = psx_guest_cycle_scale_snapshot_bytes() != 0;
    uint8_t header[BOOT_STATE_HEADER_BYTES];
    // The header words in file order; the loader reads them back by index. The section count is 19
    // for those always written, CPU included, plus one each for mod memory and cycle scale, so 19
    // to 21. A new section must be counted here too, or the loader stops before the last one.
    const uint32_t fields[9] = {BOOT_STATE_MAGIC,
                                BOOT_STATE_VERSION,
                                checksum,
                                entry_pc,
                                CODEGEN_HASH,
                                OVERLAY_ABI_TAG,
                                CODEGEN_VERSION,
                                18u + (with_mod ? 1u : 0u) + 1u + (with_scale ? 1u : 0u),
                                boot_state_layout_cookie()};
    for (int i = 0; i < 9; ++i) put32(header + 4 * i, fields[i]);

    // Batched cycles, devices and sound are brought up to the present before the first payload is
    // taken, so that all sections describe the same moment.
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();
    if (!sink_put(sink, header, sizeof header)) return 0;

    uint8_t words[PSX_CPU_SNAPSHOT_WORDS * 4];
    cpu_words(cpu, words);
    if (!write_section(sink, BS_CPU, words, sizeof words, false)) return 0;
    // The loader applies sections in file order, so this is also the order of restoring. It lists
    // every section except the CPU words, which are written before the loop.
    static const uint32_t kOrder[] = {BS_RAM,       BS_SCRATCHPAD,   BS_MOD_MEMORY, BS_IRQ,        BS_TIMERS,
                                      BS_CYCLES,    BS_GPU,          BS_VRAM,       BS_SPU,        BS_SPU_RAM,
                                      BS_CDROM,     BS_DMA,          BS_SIO,        BS_MDEC,       BS_ICACHE,
                                      BS_DIRTY_RAM, BS_GAME_STARTED, BS_CD_AUDIO,   BS_CPU_TIMING, BS_CYCLE_SCALE};
    for (uint32_t id : kOrder) {
        bool ok = true;
        if (id == BS_MOD_MEMORY && !with_mod) continue;
        if (id == BS_CYCLE_SCALE && !with_scale) continue;
        if (id == BS_VRAM) {
            ok = write_vram_section(sink);
        } else if (id == BS_CPU_TIMING) {
            // The size must match timing_len_ok, or the loader would refuse every image written
            // here.
            uint8_t timing[48];
            psx_cpu_timing_snapshot_write(cpu, timing);
            ok = write_section(sink, id, timing, sizeof timing, true);
        } else {
            ok = write_device_section(sink, id);  // the clock section flushes the batch again itself
        }
        if (!ok) return 0;
    }
    return 1;
}

static int save_buffer(const CPUState* cpu, uint32_t checksum, uint32_t entry_pc, uint8_t** out, size_t* out_len,
                       int raw, size_t first) {
    if (!out || !out_len) return 0;
    // A null file makes sink_put collect the image in the growing buffer.
    SnapshotSink s{nullptr, static_cast<uint8_t*>(std::malloc(first)), 0, first, raw};
    if (!s.buffer) return 0;
    if (!boot_state_save_to(&s, cpu, checksum, entry_pc)) {
        // Frees s.buffer and not the first allocation, because growing may have moved the block.
        // On success the caller owns the block and releases it with free.
        std::free(s.buffer);
        return 0;
    }
    *out = s.buffer;
    *out_len = s.length;
    return 1;
}

int boot_state_save_buffer(const CPUState* cpu, uint32_t checksum, uint32_t entry_pc, uint8_t** out, size_t* out_len) {
    return save_buffer(cpu, checksum, entry_pc, out, out_len, 0, kFirstCapacity);
}

int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_len) {
    // Raw means that every section is stored uncompressed and that video memory can come from the
    // mirror. Such an image is read by the same loader, which goes by each section's flags.
    return save_buffer(cpu, checksum, entry_pc, out, out_len, 1, kFirstCapacityRaw);
}

// The image is built in memory and replaces the file only when complete, so a failed save
// leaves the previous file as it was.
int boot_state_save(const CPUState* cpu, uint32_t checksum, uint32_t entry_pc, const char* path) {
    if (!path || !*path) return 0;
    uint8_t* image = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer(cpu, checksum, entry_pc, &image, &len)) return 0;
    char err[256];
    // Zero means success here, the reverse of this file's own functions.
    const int rc = psx_file_replace(path, image, len, err, sizeof err);
    std::free(image);
    if (rc != 0) {
        std::fprintf(stderr, "boot_state: cannot write %s: %s\n", path, err);
        return 0;
    }
    return 1;
}

// Returns 1 when the header fits this program. Otherwise it returns 0 and lists the mismatches in
// reason, separated by commas. It changes nothing in the machine, and reason may be null.
int boot_state_check_buffer(const uint8_t* image, size_t length, uint32_t checksum, uint32_t entry_pc, char* reason,
                            size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    bool ok = true;
    // Marks the check as failed even when there is no room, or no buffer, for the text.
    auto add = [&](const char* fmt, auto... args) {
        ok = false;
        if (!reason || !reason_size) return;
        char one[96];
        std::snprintf(one, sizeof one, fmt, args...);
        const size_t used = std::strlen(reason);
        const size_t need = std::strlen(one) + (used ? 1 : 0);
        // An entry that does not fit is left out whole. With 250 characters used in a 256-byte
        // buffer, a 10-character entry needs 11 with its comma and is dropped. The >= keeps one
        // byte for the terminator.
        if (used + need >= reason_size) return;
        if (used) std::strcat(reason, ",");
        std::strcat(reason, one);
    };
    if (!image || length < BOOT_STATE_HEADER_BYTES) {
        add("%s", "missing_or_truncated");
        return 0;
    }
    if (length > BOOT_STATE_MAX_BYTES) {
        add("%s", "too_large");
        return 0;
    }
    uint32_t h[9];
    for (int i = 0; i < 9; ++i) h[i] = get32(image + 4 * i);
    if (h[0] != BOOT_STATE_MAGIC) add("magic=%08X(want %08X)", h[0], BOOT_STATE_MAGIC);
    const uint32_t cookie = boot_state_layout_cookie();
    // A cookie mismatch ends the check, so the version and build fields are not reported beside
    // it.
    if (h[8] != cookie) {
        const uint32_t cur_mib = g_psx_ram_size / (1024u * 1024u);
        // True when the RAM size is the only difference. An 8 MiB program given a 2 MiB image
        // finds the cookie equal after the XOR and reports 2 MiB with 8 wanted; the opposite case
        // works the same way.
        if ((h[8] ^ kRamSizeTag) == cookie)
            add("main_ram=%uMiB(want %uMiB)", cur_mib == 8 ? 2u : 8u, cur_mib);
        else
            add("%s", "enhancement_memory_layout_or_execution_profile");
        return 0;
    }
    // A range, since older versions down to the minimum still load. Each of the build fields below
    // must match exactly.
    if (h[1] < BOOT_STATE_VERSION_MIN || h[1] > BOOT_STATE_VERSION)
        add("version=%u(want %u..%u)", h[1], static_cast<uint32_t>(BOOT_STATE_VERSION_MIN),
            static_cast<uint32_t>(BOOT_STATE_VERSION));
    if (h[2] != checksum) add("bios=%08X(want %08X)", h[2], checksum);
    if (h[3] != entry_pc) add("entry=%08X(want %08X)", h[3], entry_pc);
    if (h[4] != CODEGEN_HASH) add("codegen_hash=%08X(want %08X)", h[4], CODEGEN_HASH);
    if (h[5] != OVERLAY_ABI_TAG) add("abi_tag=%d(want %d)", static_cast<int>(h[5]), static_cast<int>(OVERLAY_ABI_TAG));
    if (h[6] != CODEGEN_VERSION) add("codegen_ver=%u(want %u)", h[6], CODEGEN_VERSION);
    return ok ? 1 : 0;
}

// Works in two passes: scan_sections checks and inflates every section, and only then is the first
// one applied. A damaged image is therefore refused with the machine unchanged; only a section's
// own reader, or a null cpu, can still fail in the second pass.
int boot_state_load_buffer(const uint8_t* image, size_t length, uint32_t checksum, uint32_t entry_pc, CPUState* cpu) {
    init_ops();
    s_apply_started = 0;
    s_failure[0] = 0;
    const double t_start = boot_state_mono_ms();
    char reason[256];
    if (!boot_state_check_buffer(image, length, checksum, entry_pc, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
        load_fault("the header does not fit this program: %s", reason[0] ? reason : "unknown");
        return 0;
    }
    std::vector<LoadedSection> table;
    LoadTimes t{};
    if (!scan_sections(image, length, get32(image + 4), table, &t.inflate)) {
        free_sections(table);
        return 0;
    }
    bool ok = true;
    // Set before the first write, so a failure in the loop is reported as having changed the
    // machine. Sections applied before the failing one are not rolled back.
    s_apply_started = 1;
    for (const LoadedSection& s : table) {
        if (!apply_section(s, cpu, &t)) {
            load_fault("section %u was refused by its reader", s.id);
            ok = false;
            break;
        }
    }
    // Releases the inflated blocks on both outcomes. Payload pointers are dead from here on.
    free_sections(table);
    if (!ok) return 0;
    // Has to follow the loop, since main RAM holds its restored contents only after its section
    // has been applied.
    overlay_watch_invalidate_after_ram_restore();
    // The read time is a constant 0.0 because this function starts from an image already in
    // memory; the total leaves out file reading as well.
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 t.inflate, t.ram, t.vram, t.spuram, t.other, boot_state_mono_ms() - t_start, length);
    return 1;
}

int boot_state_last_load_changed_machine(void) { return s_apply_started; }
// Points at a static buffer that the next load clears or overwrites. The text is empty after a
// load that succeeded.
const char* boot_state_last_load_failure(void) { return s_failure; }

int boot_state_load(const char* path, uint32_t checksum, uint32_t entry_pc, CPUState* cpu) {
    // Reset here as well as in boot_state_load_buffer, because the failures below return before
    // that function is reached and would otherwise leave the previous load's result standing.
    s_apply_started = 0;
    s_failure[0] = 0;
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
        load_fault("%s", "the file is missing");
        return 0;
    }
    // Stays -1 when seeking fails, and ftell also gives -1 on error. The signed comparison below
    // then refuses it as too small.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < static_cast<long>(BOOT_STATE_HEADER_BYTES) || size > static_cast<long>(BOOT_STATE_MAX_BYTES)) {
        std::fclose(f);
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
        load_fault("the file holds %ld bytes (%u to %u taken)", size, static_cast<unsigned>(BOOT_STATE_HEADER_BYTES),
                   static_cast<unsigned>(BOOT_STATE_MAX_BYTES));
        return 0;
    }
    std::rewind(f);
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    // A failed allocation ends the expression before fread, and a short read counts as a failure.
    const bool read_ok = buf && std::fread(buf, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    std::fclose(f);
    if (!read_ok) {
        std::free(buf);
        load_fault("%s", buf ? "the file could not be read whole" : "no memory to read the file");
        return 0;
    }
    const int rc = boot_state_load_buffer(buf, static_cast<size_t>(size), checksum, entry_pc, cpu);
    std::free(buf);
    return rc;
}

// Arms one capture for the next boot_state_trigger_capture. A null or empty path disarms it.
void boot_state_set_capture(const char* path, uint32_t checksum, uint32_t entry_pc) {
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
    s_capture_checksum = checksum;
    s_capture_entry_pc = entry_pc;
}

extern "C" void boot_state_trigger_capture(CPUState* cpu) {
    if (!s_capture_path[0]) return;
    // A local copy is needed because the static path is emptied before the save uses it.
    char path[sizeof s_capture_path];
    std::memcpy(path, s_capture_path, sizeof path);
    // Disarmed before saving, so each arming gives one attempt: later triggers do nothing, even
    // when the save fails.
    s_capture_path[0] = '\0';
    boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path);
}

// Makes the next raw save copy all of video memory. Needed whenever the mirror and the dirty mask
// may no longer account for every change between them.
void boot_state_vram_mirror_reset(void) {
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = kVramRows;
    s_last_vram_incremental = 0;
}
// Rows the last save had to take: 512 for a full read, otherwise the number marked dirty.
uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }
