/*
 * Runs the MDEC's two ports, with the device's registers, tables and buffers in one file-local
 * record. A word written to the data port, by the CPU or by DMA, either starts a command or
 * supplies up to two halfwords of the current one, and the word that completes the parameters runs
 * the command before the write returns. A decode leaves its pixels in a buffer that data reads
 * drain from the front, while the table commands change what later decodes use. The batch DMA
 * input stops while pixels wait, so output must be drained before it takes more. Snapshots save
 * the same state with the used part of both buffers.
 */
#include "runtime/devices/mdec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/devices/mdec_block.h"

namespace {

// Marks that no colour decode has been recorded; mdec_color_age_cycles reports it as -1.
constexpr int64_t kNever = -1000;
// Bytes before the two variable parts: 4 for the version, 48 for twelve words, 8 unused, 8 flags,
// 128 for the byte tables, 128 for the scale table, 8 for the two lengths and 8 for the age.
constexpr uint32_t kSnapshotHeader = 340;
constexpr uint32_t kSnapshotMaxHalfwords = 4194304;
// A decode takes at most 131070 halfwords and a block uses at least two unless the data ends, so
// the largest output is 10922 macroblocks of 768 bytes, 8388096 bytes, which stays within this
// limit.
constexpr uint32_t kSnapshotMaxOutput = 8388608;

struct Mdec {
    uint32_t command;
    uint32_t expected;
    uint32_t received;
    // Heap buffer owned by this record; the first `received` halfwords are valid. Its capacity
    // counts halfwords, while out_cap counts bytes.
    uint16_t* params;
    uint32_t params_cap;
    uint8_t* out;
    uint32_t out_len;
    uint32_t out_pos;
    uint32_t out_cap;
    uint8_t lum_table[64];
    uint8_t chrom_table[64];
    int16_t scale[64];
    uint8_t bit15;
    uint8_t signed_out;
    uint8_t depth;
    uint8_t current_block;
    uint8_t busy;
    uint8_t reserved;
    uint8_t dma_in_enable;
    uint8_t dma_out_enable;
    uint32_t last_status;
    uint32_t macroblocks;
    uint32_t blocks;
    // 1 when the data ended between macroblocks or in a mono decode, 3 to 7 when it ended inside a
    // macroblock, 0 after a reset.
    uint32_t end_code;
    uint32_t final_position;
    uint32_t command_halfwords;
    uint32_t dma_in_words;
    uint32_t words_read;
    uint32_t reads_past_end;
};

Mdec mdec;

inline bool output_waiting() { return mdec.out_len > mdec.out_pos; }
inline bool params_missing() { return mdec.busy && mdec.received < mdec.expected; }

// Clears everything but the buffers (kept with their capacities) and the tables.
void clear_registers() {
    // The copy has to come before the memset, which wipes the only pointers to the buffers.
    // Afterwards, with both DMA enables off, the status reads 0x8604FFFF.
    Mdec keep = mdec;
    std::memset(&mdec, 0, sizeof(mdec));
    mdec.params = keep.params;
    mdec.params_cap = keep.params_cap;
    mdec.out = keep.out;
    mdec.out_cap = keep.out_cap;
    std::memcpy(mdec.lum_table, keep.lum_table, 64);
    std::memcpy(mdec.chrom_table, keep.chrom_table, 64);
    std::memcpy(mdec.scale, keep.scale, sizeof(mdec.scale));
    mdec.depth = 3;
    mdec.current_block = 4;
}

// Consulted only after the capacity check, so a request that already fits succeeds even while
// growth is refused.
bool s_refuse_growth = false;

// Doubles the capacity from 256 halfwords until the need fits, so 300 gives 512. The 64-bit
// arithmetic keeps the doubling from wrapping. On failure the old buffer and capacity stay valid,
// because realloc leaves the old block alone when it returns null.
bool grow_params(uint32_t need) {
    if (need <= mdec.params_cap && mdec.params) return true;
    if (s_refuse_growth) return false;
    uint64_t cap = mdec.params_cap ? mdec.params_cap : 256;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFull) return false;
    void* p = std::realloc(mdec.params, cap * sizeof(uint16_t));
    if (!p) return false;
    mdec.params = static_cast<uint16_t*>(p);
    mdec.params_cap = (uint32_t)cap;
    return true;
}

bool grow_output(uint64_t need) {
    if (need <= mdec.out_cap && mdec.out) return true;
    if (s_refuse_growth) return false;
    uint64_t cap = mdec.out_cap ? mdec.out_cap : 4096;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFull) return false;
    void* p = std::realloc(mdec.out, cap);
    if (!p) return false;
    mdec.out = static_cast<uint8_t*>(p);
    mdec.out_cap = (uint32_t)cap;
    return true;
}

// Leaves the command word, the format bits and any pixels in place; only the parameter counts and
// the busy flag go back to idle.
void end_command() {
    mdec.expected = 0;
    mdec.received = 0;
    mdec.busy = 0;
}

// Decodes macroblocks until the data runs out. Each successful block moves `pos` forward, so the
// loop ends. A macroblock takes 16 x 16 pixels at 3 bytes (768) or 2 bytes (512), and one whose
// data ends part way produces no output.
void decode_colour(uint32_t count) {
    const uint32_t size = mdec.depth == 2 ? 768 : 512;
    uint32_t pos = 0;
    int16_t blocks[6][64];
    for (;;) {
        // Room is asked for before the blocks are decoded, but a refusal does not stop the loop:
        // the position and counters still advance as they would with output.
        bool room = grow_output((uint64_t)mdec.out_len + size);
        int b = 0;
        for (; b < 6; b++) {
            // The first two blocks of a macroblock are chroma and the other four luma, so the
            // table depends on the position in the group.
            const uint8_t* qt = b < 2 ? mdec.chrom_table : mdec.lum_table;
            if (!decode_rle_block(blocks[b], qt, mdec.scale, mdec.params, &pos, count, &mdec.blocks)) break;
        }
        if (b < 6) {
            // If the fourth block finds no data, b is 3 and the code is 5.
            mdec.end_code = b == 0 ? 1 : 2 + (uint32_t)b;
            break;
        }
        mdec.macroblocks++;
        if (!room) continue;  // data consumed, output dropped
        if (mdec.depth == 2)
            mdec_macroblock_24(blocks, mdec.signed_out, mdec.out + mdec.out_len);
        else
            mdec_macroblock_15(blocks, mdec.signed_out, mdec.bit15, mdec.out + mdec.out_len);
        mdec.out_len += size;
    }
    mdec.final_position = pos;
    // Recorded for colour decodes alone, even when no whole macroblock came out; a mono decode
    // leaves the time as it was.
    mdec_last_color_decode_cycle = (int64_t)psx_get_cycle_count();
}

void decode_mono(uint32_t count) {
    uint32_t pos = 0;
    int16_t block[64];
    for (;;) {
        bool room = grow_output((uint64_t)mdec.out_len + 64);
        if (!decode_rle_block(block, mdec.lum_table, mdec.scale, mdec.params, &pos, count, &mdec.blocks)) {
            mdec.end_code = 1;
            break;
        }
        mdec.macroblocks++;
        if (!room) continue;
        mdec_mono_block(block, mdec.signed_out, mdec.out + mdec.out_len);
        mdec.out_len += 64;
    }
    mdec.final_position = pos;
}

void execute_command() {
    switch (mdec.command >> 29) {
    case 1:
        g_mdec_decode_count++;
        // Pixels of an earlier decode that were not read are dropped here, and the new ones start
        // at offset 0.
        mdec.out_len = 0;
        mdec.out_pos = 0;
        mdec.macroblocks = 0;
        mdec.blocks = 0;
        mdec.end_code = 0;
        mdec.final_position = 0;
        mdec.words_read = 0;
        mdec.reads_past_end = 0;
        // Saved now because end_command clears `expected` when the decode is over.
        mdec.command_halfwords = mdec.expected;
        if (mdec.depth >= 2)
            decode_colour(mdec.received);
        else
            decode_mono(mdec.received);
        break;
    case 2: {
        uint8_t bytes[128];
        for (uint32_t i = 0; i < 64; i++) {
            bytes[2 * i] = (uint8_t)mdec.params[i];
            bytes[2 * i + 1] = (uint8_t)(mdec.params[i] >> 8);
        }
        std::memcpy(mdec.lum_table, bytes, 64);
        // With bit 0 set the command carries 128 bytes, luma table first; with it clear both
        // tables get the same 64 bytes.
        std::memcpy(mdec.chrom_table, (mdec.command & 1) ? bytes + 64 : bytes, 64);
        break;
    }
    case 3:
        mdec_scale_table_store(mdec.scale, mdec.params);
        break;
    default:
        break;
    }
    end_command();
}

// Takes the format bits from any command, table loads included, so they also show in the status.
// For example 0x30000020 is type 1 (decode), depth 2 (24-bit) and 32 words, so 64 halfwords are
// expected.
void start_command(uint32_t word) {
    mdec.command = word;
    mdec.bit15 = (word >> 25) & 1;
    mdec.signed_out = (word >> 26) & 1;
    mdec.depth = (word >> 27) & 3;
    mdec.current_block = 4;
    mdec.received = 0;
    mdec.busy = 1;
    switch (word >> 29) {
    case 1:
        mdec.expected = (word & 0xFFFF) * 2;
        break;
    case 2:
        mdec.expected = (word & 1) ? 64 : 32;
        break;
    case 3:
        mdec.expected = 64;
        break;
    default:
        mdec.expected = 0;
        break;
    }
    // Room for the whole command is made here because the parameter writers do not check the
    // capacity. A decode of zero words and the types that take no parameters end at once, without
    // reaching execute_command.
    if (mdec.expected == 0 || !grow_params(mdec.expected)) end_command();
}

// Adds up to two halfwords of a parameter word; executes the command when complete.
void take_parameter_word(uint32_t word) {
    // Call only while parameters are missing. The counts set by start_command are even; the test
    // for the second halfword matters for odd counts, which a restored record can hold.
    mdec.params[mdec.received++] = (uint16_t)word;
    if (mdec.received < mdec.expected) mdec.params[mdec.received++] = (uint16_t)(word >> 16);
    if (mdec.received >= mdec.expected) execute_command();
}

// Does not look at waiting output, unlike the batch DMA path: a decode started from here replaces
// pixels still unread.
void data_write(uint32_t word) {
    if (params_missing())
        take_parameter_word(word);
    else
        start_command(word);
}

// Returns the next four bytes, lowest address in the low byte, with zeros for bytes past the end.
// Reading changes the device: draining the last byte resets both positions, which lets the input
// side become ready again.
uint32_t data_read() {
    uint32_t value = 0;
    if (mdec.out_pos >= mdec.out_len) mdec.reads_past_end++;
    mdec.words_read++;
    for (int i = 0; i < 4; i++) {
        uint32_t b = 0;
        if (mdec.out_pos < mdec.out_len) b = mdec.out[mdec.out_pos++];
        value |= b << (8 * i);
    }
    if (mdec.out_pos >= mdec.out_len) {
        mdec.out_pos = 0;
        mdec.out_len = 0;
    }
    return value;
}

uint32_t status_read() {
    uint32_t v = 0xFFFF;
    // Words still missing, less one: 64 halfwords to come read as 31 and the last word reads as 0.
    // With nothing missing the field is 0xFFFF.
    if (params_missing()) v = ((mdec.expected - mdec.received + 1) / 2 - 1) & 0xFFFF;
    v |= (uint32_t)(mdec.current_block & 7) << 16;
    v |= (uint32_t)mdec.bit15 << 23;
    v |= (uint32_t)mdec.signed_out << 24;
    v |= (uint32_t)(mdec.depth & 3) << 25;
    bool waiting = output_waiting();
    if (waiting && mdec.dma_out_enable) v |= 1u << 27;
    // Input is requested only when no pixels wait and the enable bit is set; bit 27 is the
    // matching request for output.
    if (mdec_dma_write_ready() && mdec.dma_in_enable) v |= 1u << 28;
    if (mdec.busy) v |= 1u << 29;
    if (waiting || (mdec.busy && !params_missing())) v |= 1u << 30;
    if (!waiting) v |= 1u << 31;
    mdec.last_status = v;
    return v;
}

uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

uint32_t g_mdec_decode_count;
int64_t mdec_last_color_decode_cycle = kNever;

// The buffers are freed before the memset clears their pointers. Both quantisation tables start as
// all ones and the scale table as zeros. The decode count is not reset.
void mdec_reset() {
    std::free(mdec.params);
    std::free(mdec.out);
    std::memset(&mdec, 0, sizeof(mdec));
    mdec_last_color_decode_cycle = kNever;
    std::memset(mdec.lum_table, 1, 64);
    std::memset(mdec.chrom_table, 1, 64);
    mdec.depth = 3;
    mdec.current_block = 4;
}

void mdec_init() {
    mdec_reset();
    // The decoder's tables never change, so once per process is enough (machines restart often
    // under tests and fuzzing).
    static bool checked = false;
    if (checked) return;
    checked = true;
    char failure[1024] = {0};
    if (mdec_block_self_check(failure, sizeof(failure)) != 0) {
        std::fprintf(stderr, "FATAL: MDEC self-check failed: %s\n", failure);
        std::abort();
    }
}

// Null pointers and zero capacities make a later reset harmless to the freed memory and let a
// later command allocate afresh.
void mdec_shutdown() {
    std::free(mdec.params);
    std::free(mdec.out);
    mdec.params = nullptr;
    mdec.out = nullptr;
    mdec.params_cap = mdec.out_cap = mdec.out_len = mdec.out_pos = 0;
}

// Bit 2 of the address picks the port. Only the data port's reads consume output.
uint32_t mdec_read(uint32_t address) {
    if (address & 4) return status_read();
    return data_read();
}

void mdec_write(uint32_t address, uint32_t value) {
    if (address & 4) {
        // The reset has to come first, since it clears the DMA enables that the same write then
        // sets from bits 30 and 29.
        if (value & 0x80000000u) clear_registers();
        mdec.dma_in_enable = (value >> 30) & 1;
        mdec.dma_out_enable = (value >> 29) & 1;
        return;
    }
    data_write(value);
}

void mdec_dma_write_word(uint32_t word) { data_write(word); }

// Takes words until the list ends or a decode leaves pixels waiting, and the caller must offer the
// rest again after draining them. Commands and parameters may be mixed in one list.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    uint32_t taken = 0;
    while (taken < count) {
        if (output_waiting()) break;
        if (!params_missing()) {
            start_command(words[taken++]);
            continue;
        }
        // Rounded up, so five missing halfwords want three words. The loop below stores all but
        // the last word as full pairs, here four halfwords, and leaves the last to
        // take_parameter_word, which drops a surplus half and may run the command.
        uint32_t want = (mdec.expected - mdec.received + 1) / 2;
        uint32_t n = count - taken < want ? count - taken : want;
        for (uint32_t i = 0; i + 1 < n; i++) {
            uint32_t w = words[taken + i];
            mdec.params[mdec.received++] = (uint16_t)w;
            mdec.params[mdec.received++] = (uint16_t)(w >> 16);
        }
        taken += n - 1;
        take_parameter_word(words[taken++]);
    }
    return taken;
}

bool mdec_dma_write_ready() { return !output_waiting() && (!mdec.busy || params_missing()); }

uint32_t mdec_dma_read_word() { return data_read(); }

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count) {
    uint32_t n = 0;
    while (n < count && output_waiting()) dst[n++] = data_read();
    return n;
}

bool mdec_dma_read_ready() { return output_waiting(); }

void mdec_advance(uint32_t) {}
uint32_t mdec_cycles_to_event() { return 0xFFFFFFFFu; }

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }

// The window is n * 338688 + 169344 cycles, computed in 64 bits: n = 2 gives 846720, and n = 0
// still leaves 169344. A decode time later than the current cycle count gives false.
bool mdec_recently_active(uint32_t n) {
    int64_t last = mdec_last_color_decode_cycle;
    if (last == kNever) return false;
    uint64_t now = psx_get_cycle_count();
    if (last < 0 || now < (uint64_t)last) return false;
    return now - (uint64_t)last <= (uint64_t)n * 338688u + 169344u;
}

int64_t mdec_color_age_cycles() {
    int64_t last = mdec_last_color_decode_cycle;
    if (last == kNever || last < 0) return -1;
    uint64_t now = psx_get_cycle_count();
    if (now < (uint64_t)last) return -1;
    return (int64_t)(now - (uint64_t)last);
}

void mdec_refuse_growth_for_tests(int refuse) { s_refuse_growth = refuse != 0; }

// Covers only received parameters and produced output, not the capacities. A size beyond 32 bits
// gives 0, which makes the writer do nothing.
uint32_t mdec_snapshot_bytes() {
    uint64_t size = (uint64_t)kSnapshotHeader + 2ull * mdec.received + mdec.out_len;
    return size > 0xFFFFFFFFull ? 0 : (uint32_t)size;
}

void mdec_snapshot_write(uint8_t* dst) {
    if (!dst || mdec_snapshot_bytes() == 0) return;
    SnapStream s = snap_stream(dst, mdec_snapshot_bytes());
    snap_u32(&s, 2);  // layout version
    const uint32_t words[12] = {mdec.command,      mdec.expected,   mdec.last_status,    mdec.macroblocks,
                                mdec.blocks,       mdec.end_code,   mdec.final_position, mdec.command_halfwords,
                                mdec.dma_in_words, mdec.words_read, mdec.reads_past_end, mdec.out_pos};
    for (uint32_t w : words) snap_u32(&s, w);
    // These words keep the later offsets in place: validation reads the two lengths at 324 and
    // 328.
    snap_u32(&s, 0);  // unused
    snap_u32(&s, 0);
    const uint8_t flags[8] = {mdec.bit15, mdec.signed_out, mdec.depth,         mdec.current_block,
                              mdec.busy,  mdec.reserved,   mdec.dma_in_enable, mdec.dma_out_enable};
    snap_bytes(&s, flags, 8);
    snap_bytes(&s, mdec.lum_table, 64);
    snap_bytes(&s, mdec.chrom_table, 64);
    for (int16_t v : mdec.scale) snap_i16(&s, v);
    snap_u32(&s, mdec.received);
    snap_u32(&s, mdec.out_len);
    // An age instead of an absolute cycle lets the restore place the decode on its own clock. No
    // decode is stored as -1, all bits set.
    snap_u64(&s, (uint64_t)mdec_color_age_cycles());
    for (uint32_t i = 0; i < mdec.received; i++) snap_u16(&s, mdec.params[i]);
    if (mdec.out_len) snap_bytes(&s, mdec.out, mdec.out_len);
}

int mdec_snapshot_validate(const uint8_t* payload, uint32_t size) {
    // Must precede the reads at fixed offsets, which all lie within the header.
    if (!payload || size < kSnapshotHeader) return 0;
    uint32_t version = get32(payload);
    if (version != 1 && version != 2) return 0;
    uint32_t n = get32(payload + 324), m = get32(payload + 328);
    if (n > kSnapshotMaxHalfwords || m > kSnapshotMaxOutput) return 0;
    // Offset 48 holds the read position, the last of the twelve words; it may equal the output
    // length but not pass it.
    if (m < get32(payload + 48)) return 0;
    return size - kSnapshotHeader >= (uint64_t)m + 2ull * n ? 1 : 0;
}

// Parses into a copy and grows the buffers before anything of the device changes, so that a
// refused record, or one the buffers cannot be grown for, leaves the MDEC as it was.
int mdec_snapshot_read(const uint8_t* payload, uint32_t size) {
    if (!mdec_snapshot_validate(payload, size)) return 0;
    SnapReader r = snap_reader(payload, size);
    const uint32_t version = snap_get_u32(&r);
    Mdec next = mdec;
    uint32_t* const words[12] = {&next.command,      &next.expected,   &next.last_status,    &next.macroblocks,
                                 &next.blocks,       &next.end_code,   &next.final_position, &next.command_halfwords,
                                 &next.dma_in_words, &next.words_read, &next.reads_past_end, &next.out_pos};
    for (uint32_t* w : words) *w = snap_get_u32(&r);
    snap_get_u32(&r);  // unused
    snap_get_u32(&r);
    uint8_t f[8];
    snap_get(&r, f, 8);
    next.bit15 = f[0];
    next.signed_out = f[1];
    next.depth = f[2];
    next.current_block = f[3];
    next.busy = f[4];
    next.reserved = f[5];
    next.dma_in_enable = f[6];
    next.dma_out_enable = f[7];
    snap_get(&r, next.lum_table, 64);
    snap_get(&r, next.chrom_table, 64);
    for (int16_t& v : next.scale) v = snap_get_i16(&r);
    const uint32_t n = snap_get_u32(&r), m = snap_get_u32(&r);
    next.received = n;
    next.out_len = m;
    const int64_t age = (int64_t)snap_get_u64(&r);
    int64_t last_decode = kNever;
    // Version 1 has the same layout, but there an age of 1000 also counts as no decode.
    if (age != -1 && !(version == 1 && age == 1000)) {
        const uint64_t now = psx_get_cycle_count();
        // At cycle 5000 an age of 1200 gives 3800. An age that reaches back before cycle 0 becomes
        // kNever.
        last_decode = (age < 0 || now < (uint64_t)age) ? kNever : (int64_t)(now - (uint64_t)age);
    }
    // A restored command still collecting parameters needs room for all of them.
    uint32_t need = n ? n : 1;
    // No command can ask for more than 131070 halfwords, so a larger count is treated as an ended
    // command instead of forcing a huge allocation. `n` keeps the record's length, as those
    // halfwords must still be read to reach the pixels.
    if (next.busy && next.expected > 2u * 0xFFFFu) next.expected = next.received = next.busy = 0;
    if (next.busy && next.expected > need) need = next.expected;
    // Growing keeps what the buffers hold; only their capacity changes.
    if (!grow_params(need) || !grow_output(m ? m : 1)) return 0;
    // The copy was made before the growth, and realloc may have moved the buffers, so its pointers
    // and capacities have to be taken again.
    next.params = mdec.params;
    next.params_cap = mdec.params_cap;
    next.out = mdec.out;
    next.out_cap = mdec.out_cap;
    for (uint32_t i = 0; i < n; i++) next.params[i] = snap_get_u16(&r);
    if (m) snap_get(&r, next.out, m);
    mdec = next;
    mdec_last_color_decode_cycle = last_decode;
    return 1;
}

// Copies counters without side effects, unlike a read through the ports. The values are matched to
// the structure by position, so both lists must keep the same order.
void mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return;
    *out = MdecDebugState{mdec.command,      mdec.expected,       mdec.received,
                          mdec.out_len,      mdec.out_pos,        mdec.depth,
                          mdec.signed_out,   mdec.bit15,          mdec.busy,
                          mdec.reserved,     mdec.dma_in_enable,  mdec.dma_out_enable,
                          mdec.last_status,  mdec.macroblocks,    mdec.blocks,
                          mdec.end_code,     mdec.final_position, mdec.command_halfwords,
                          mdec.dma_in_words, mdec.words_read,     mdec.reads_past_end};
}

// The only place that adds to dma_in_words; the transfer functions above do not count their words.
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
uint32_t mdec_debug_get_event_total() { return 0; }
uint32_t mdec_debug_copy_events(void*, uint32_t) { return 0; }
void mdec_debug_clear() {}
