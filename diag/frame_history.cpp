// Frame history and per-frame records. Everything is recorded on the emulation thread; the
// freeze dump reads the history from the watchdog thread without a lock and skips a record whose
// frame field no longer matches.
#include "diag/frame_history.h"

#include <cstdlib>
#include <cstring>

#include "diag/capture_mark.h"
#include "diag/diag.h"
#include "diag/gpu_timeline.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/gpu.h"
#include "runtime/links/links_view.h"

namespace {
// Changes go through the links_set_ functions, and the code below relies on this view showing them
// at once: history_count is read back from lv.frame_count right after the counter is set.
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

constexpr uint64_t kFingerprintSeed = 0x14650FB0739D0383ull;
constexpr size_t kVramPixels = 1024 * 512;

// All the state of this module except the fingerprint ring. The three large buffers are allocated
// on demand and kept, so a null pointer means not yet needed or out of memory.
struct FrameHistory {
    FrameHistoryRecord* history;  // FRAME_HISTORY_FRAMES records once allocated
    uint64_t history_count;
    uint32_t snap_addr[FRAME_SNAPSHOTS], snap_active[FRAME_SNAPSHOTS];
    DisplayRingSlot disp[DISPLAY_RING_SLOTS];
    uint16_t* disp_px;  // DISPLAY_RING_SLOTS whole video memories, allocated at the first capture
    int display_ring_on;  // -1 until PSX_DISPLAY_RING is read
    uint64_t fp[FINGERPRINT_WORDS];
    // Moves in step with fp_total, so that fp_head equals fp_total % FINGERPRINT_RING;
    // frame_fingerprint_get finds entries by that rule, and the two must be reset together.
    uint32_t fp_head;
    uint64_t fp_total;
    uint32_t fp_reset_on_load;
    RamReadRecord* rec;  // RAM_READ_RECORDS, allocated when a frame is chosen
    uint32_t rec_count, rec_overflow;
    int64_t rec_frame;
    uint32_t rwatch_lo, rwatch_hi;
    uint32_t fmv_quiet;
    int fmv_quiet_allowed;  // -1 until PSX_DEBUG_FMV_QUIET is read
};

// Positional, so it must follow the member order. The seeded words are 0, 1, 4 and 6, the same
// four that fingerprint_seed sets by name; change both together.
FrameHistory s_fh = {nullptr, 0, {}, {}, {}, nullptr, -1,
                     {kFingerprintSeed, kFingerprintSeed, 0, 0, kFingerprintSeed, 0, kFingerprintSeed, 0, 0},
                     0, 0, 0, nullptr, 0, 0, -1, 0, 0, 0, -1};
FingerprintEntry s_fp_ring[FINGERPRINT_RING];

void fingerprint_seed() {
    std::memset(s_fh.fp, 0, sizeof s_fh.fp);
    s_fh.fp[FP_WR] = s_fh.fp[FP_PC] = s_fh.fp[FP_MMIO] = s_fh.fp[FP_SP] = kFingerprintSeed;
}

// The variable is read once and cached until frame_history_reset. The ring is on when it is unset;
// only a value starting with 0 turns it off.
bool display_ring_on() {
    if (s_fh.display_ring_on < 0) {
        const char* v = env_get("PSX_DISPLAY_RING");
        s_fh.display_ring_on = v && v[0] == '0' ? 0 : 1;
    }
    return s_fh.display_ring_on == 1;
}

// While the capture is frozen the ring is left untouched, so the images already in it survive.
void capture_display(uint64_t frame) {
    if (!display_ring_on() || debug_server_capture_frozen()) return;
    if (!s_fh.disp_px) {
        // One block for all slots: 64 images of 1024 x 512 pixels at 2 bytes each come to 64 MiB.
        s_fh.disp_px = static_cast<uint16_t*>(std::malloc(DISPLAY_RING_SLOTS * kVramPixels * 2));
        if (!s_fh.disp_px) return;  // tried again next frame
        for (uint32_t i = 0; i < DISPLAY_RING_SLOTS; ++i) s_fh.disp[i].pixels = s_fh.disp_px + i * kVramPixels;
    }
    DisplayRingSlot& slot = s_fh.disp[frame % DISPLAY_RING_SLOTS];
    slot.frame = static_cast<uint32_t>(frame);
    // Cleared before the early return below, so a frame with the display off leaves a slot that
    // carries its number but is not valid, instead of passing off an older image as this frame.
    slot.valid = 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width == 0 || d.height == 0) return;
    // The display origin is packed with y in the upper half: x 320 and y 240 give 0x00F00140.
    gpu_timeline_note(GPU_TL_DISP_CAPTURE, 0, (d.display_y << 16) | d.display_x);
    slot.info = d;
    uint16_t* px = const_cast<uint16_t*>(slot.pixels);
    // A 24-bit display is copied straight from the GPU's video memory; otherwise the renderer is
    // asked first, and that same copy is the fallback when it returns false.
    if (d.depth24 || !gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, px))
        std::memcpy(px, gpu_get_vram(), kVramPixels * 2);
    slot.valid = 1;
}

}  // namespace

extern "C" {

// Calling it again is harmless, since an existing store is kept. A record takes hundreds of bytes
// and there are 36000, so the store runs to tens of megabytes.
int frame_history_alloc(void) {
    if (!s_fh.history)
        s_fh.history = static_cast<FrameHistoryRecord*>(std::calloc(FRAME_HISTORY_FRAMES, sizeof(FrameHistoryRecord)));
    return s_fh.history ? 1 : 0;
}

void debug_server_record_frame(void) {
    // The quiet path comes before the check for a store and a CPU record, so the counter advances
    // here even without them. The slots passed over keep older frame numbers, which is how
    // frame_history_get recognises them.
    if (s_fh.fmv_quiet) {
        links_set_frame_count(lv.frame_count + 1);
        s_fh.history_count = lv.frame_count;
        return;
    }
    const CPUState* cpu = lv.debug_cpu_ptr;
    if (!s_fh.history || !cpu) return;
    // The number is taken before the counter advances; it names the record, its slot and the
    // display capture. Frame 40000 goes to slot 4000, replacing frame 4000.
    const uint64_t frame = lv.frame_count;
    FrameHistoryRecord& r = s_fh.history[frame % FRAME_HISTORY_FRAMES];
    r.frame = static_cast<uint32_t>(frame);
    r.verify = -1;
    r.diff_count = 0;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.sr = cpu->cop0[PSX_COP0_SR];
    r.cause = cpu->cop0[PSX_COP0_CAUSE];
    r.epc = cpu->cop0[PSX_COP0_EPC];
    r.i_stat = bv.i_stat;
    r.i_mask = bv.i_mask;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    r.disp_x = static_cast<uint16_t>(d.display_x);
    r.disp_y = static_cast<uint16_t>(d.display_y);
    r.disp_w = static_cast<uint16_t>(d.width);
    r.disp_h = static_cast<uint16_t>(d.height);
    r.disp_off = static_cast<uint8_t>(d.disabled);
    r.pad = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.dispatch_count = 0;
    r.total_dispatches = frame;
    std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    for (uint32_t i = 0; i < FRAME_SNAPSHOTS; ++i) {
        const uint32_t a = s_fh.snap_addr[i];
        r.snap_addr[i] = a;
        // Address 0 counts as an inactive window. Unused windows are zeroed because the slot is
        // reused and would otherwise show bytes of an older frame.
        if (s_fh.snap_active[i] && a) {
            for (uint32_t k = 0; k < FRAME_SNAPSHOT_BYTES; ++k) r.snap[i][k] = static_cast<uint8_t>(psx_read_byte(a + k));
        } else {
            std::memset(r.snap[i], 0, FRAME_SNAPSHOT_BYTES);
        }
    }
    capture_display(frame);
    links_set_frame_count(frame + 1);
    // Raised only after the record is filled, so readers that stay below history_count do not take
    // the new frame early.
    s_fh.history_count = lv.frame_count;
    FingerprintEntry& e = s_fp_ring[s_fh.fp_head];
    // The counter has already moved on, so the entry made while recording frame 100 carries 101.
    e.frame = static_cast<uint32_t>(lv.frame_count);
    std::memcpy(e.words, s_fh.fp, sizeof e.words);
    e.cycle = bus_cycle_now();
    s_fh.fp_head = (s_fh.fp_head + 1) % FINGERPRINT_RING;
    s_fh.fp_total += 1;
}

uint64_t frame_history_count(void) { return s_fh.history_count; }

int frame_history_get(uint64_t frame, FrameHistoryRecord* out) {
    if (!out || !s_fh.history || frame >= s_fh.history_count || s_fh.history_count - frame > FRAME_HISTORY_FRAMES)
        return 0;
    const FrameHistoryRecord& r = s_fh.history[frame % FRAME_HISTORY_FRAMES];
    // Being inside the window is not enough: after FMV-quiet frames the slot may still hold an
    // older frame, and its own number tells.
    if (r.frame != static_cast<uint32_t>(frame)) return 0;
    *out = r;
    return 1;
}

int frame_history_exists(void) { return s_fh.history ? 1 : 0; }

// Unlike frame_history_get, it does not compare the slot's frame number, so the caller must check
// out->frame.
int frame_history_slot(uint64_t frame, FrameHistoryRecord* out) {
    if (!out || !s_fh.history || frame >= s_fh.history_count || s_fh.history_count - frame > FRAME_HISTORY_FRAMES)
        return 0;
    *out = s_fh.history[frame % FRAME_HISTORY_FRAMES];
    return 1;
}

void frame_history_set_verify(uint64_t frame, int32_t verify, uint32_t diff_count) {
    // The copy serves only as the test that the frame is held; the result is written to the store
    // itself.
    FrameHistoryRecord r;
    if (!frame_history_get(frame, &r)) return;
    s_fh.history[frame % FRAME_HISTORY_FRAMES].verify = verify;
    s_fh.history[frame % FRAME_HISTORY_FRAMES].diff_count = diff_count;
}

void debug_server_freeze_dump_frame_history_json(FILE* file, uint32_t max_frames) {
    if (!file) return;
    // Read once, because the emulation thread may go on recording while the watchdog writes the
    // dump.
    const uint64_t count = s_fh.history_count;
    if (!s_fh.history || max_frames == 0 || count == 0) {
        std::fputs("[]", file);
        return;
    }
    uint64_t from = count > max_frames ? count - max_frames : 0;
    // Limits the request to what the ring can hold: with a count of 50000 and max_frames 40000,
    // the start moves from 10000 to 14000.
    if (count > FRAME_HISTORY_FRAMES && from < count - FRAME_HISTORY_FRAMES) from = count - FRAME_HISTORY_FRAMES;
    std::fputs("[", file);
    bool first = true;
    for (uint64_t i = from; i < count; ++i) {
        const FrameHistoryRecord& r = s_fh.history[i % FRAME_HISTORY_FRAMES];
        // Also covers a slot being refilled during the dump: once frame 40000 is stamped on slot
        // 4000, the oldest entry, 4000, no longer matches and is left out.
        if (r.frame != static_cast<uint32_t>(i)) continue;
        std::fprintf(file,
                     "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":"
                     "\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
                     "\"dispatch_count\":%u,\"total_dispatches\":%llu,\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,"
                     "\"off\":%u},\"last_func\":\"%s\"}",
                     first ? "" : ",", r.frame, r.verify, r.sr, r.cause, r.epc, r.i_stat, r.i_mask, (unsigned)r.pad,
                     (unsigned)r.sio_stat, (unsigned)r.sio_ctrl, r.dispatch_count, (unsigned long long)r.total_dispatches,
                     (unsigned)r.disp_x, (unsigned)r.disp_y, (unsigned)r.disp_w, (unsigned)r.disp_h,
                     (unsigned)r.disp_off, r.last_func);
        first = false;
    }
    std::fputs("]", file);
}

// Takes effect at the next recorded frame; records already made keep the address and bytes they
// were given. An index out of range is ignored.
void frame_snapshot_set(uint32_t index, uint32_t address, uint32_t active) {
    if (index >= FRAME_SNAPSHOTS) return;
    s_fh.snap_addr[index] = address;
    s_fh.snap_active[index] = active;
}

void frame_snapshot_get(uint32_t index, uint32_t* address, uint32_t* active) {
    if (index >= FRAME_SNAPSHOTS) return;
    if (address) *address = s_fh.snap_addr[index];
    if (active) *active = s_fh.snap_active[index];
}

void frame_snapshots_clear(void) {
    std::memset(s_fh.snap_addr, 0, sizeof s_fh.snap_addr);
    std::memset(s_fh.snap_active, 0, sizeof s_fh.snap_active);
}

const DisplayRingSlot* display_ring_slot(uint32_t index) {
    return index < DISPLAY_RING_SLOTS ? &s_fh.disp[index] : nullptr;
}

void frame_fingerprint_state(uint64_t words[FINGERPRINT_WORDS]) {
    if (words) std::memcpy(words, s_fh.fp, sizeof s_fh.fp);
}

int frame_fingerprint_get(uint64_t seq, FingerprintEntry* out) {
    if (!out || seq >= s_fh.fp_total || s_fh.fp_total - seq > FINGERPRINT_RING) return 0;
    *out = s_fp_ring[seq % FINGERPRINT_RING];
    return 1;
}

uint64_t frame_fingerprint_total(void) { return s_fh.fp_total; }
void frame_fingerprint_reset_on_load(int on) { s_fh.fp_reset_on_load = on ? 1 : 0; }

// Works once per arming. The old ring entries stay in memory, but a total of 0 puts them out of
// reach and numbering restarts at 0.
void debug_server_note_savestate_loaded(void) {
    if (s_fh.fp_reset_on_load != 1) return;
    s_fh.fp_reset_on_load = 0;
    fingerprint_seed();
    s_fh.fp_head = 0;
    s_fh.fp_total = 0;
}

void debug_server_trace_ram_read_watch(uint32_t ram_off, uint32_t value) {
    if (ram_off < s_fh.rwatch_lo || ram_off >= s_fh.rwatch_hi) return;
    // The sign is tested before the cast, because -1 as an unsigned number would be a huge frame.
    // The last test covers a record buffer that could not be allocated.
    if (s_fh.rec_frame < 0 || static_cast<uint64_t>(s_fh.rec_frame) != lv.frame_count || !s_fh.rec) return;
    // Once the buffer is full the earliest reads are kept and later ones are only counted.
    if (s_fh.rec_count >= RAM_READ_RECORDS) {
        s_fh.rec_overflow += 1;
        return;
    }
    s_fh.rec[s_fh.rec_count++] = RamReadRecord{RAM_REC_RAMR, ram_off, value, 0, 0, bus_cycle_now()};
}

// The range and both flags, in the links and on the bus, change together. The range is half open,
// so equal bounds turn the watch off; when arming, it is stored before the flags let reads
// through.
void debug_server_set_read_watch(uint32_t lo, uint32_t hi) {
    if (hi > lo) {
        s_fh.rwatch_lo = lo;
        s_fh.rwatch_hi = hi;
        links_set_read_watch_active(1);
        bus_set_read_watch(1);
    } else {
        s_fh.rwatch_lo = s_fh.rwatch_hi = 0;
        links_set_read_watch_active(0);
        bus_set_read_watch(0);
    }
}

void debug_server_set_record_frame(int64_t frame) {
    // The buffer is allocated at the first real frame number and reused later, so choosing -1
    // costs no memory. Each call restarts the records, and an array obtained earlier from
    // debug_server_ram_reads will be overwritten.
    if (frame >= 0 && !s_fh.rec) s_fh.rec = static_cast<RamReadRecord*>(std::calloc(RAM_READ_RECORDS, sizeof(RamReadRecord)));
    s_fh.rec_frame = frame;
    s_fh.rec_count = 0;
    s_fh.rec_overflow = 0;
}

int64_t debug_server_record_frame_target(void) { return s_fh.rec_frame; }

uint32_t debug_server_ram_reads(const RamReadRecord** records, uint32_t* overflow) {
    if (records) *records = s_fh.rec;
    if (overflow) *overflow = s_fh.rec_overflow;
    return s_fh.rec_count;
}

int debug_server_set_fmv_quiet(int on) {
    if (s_fh.fmv_quiet_allowed < 0) {
        const char* v = env_get("PSX_DEBUG_FMV_QUIET");
        s_fh.fmv_quiet_allowed = v && v[0] == '0' ? 0 : 1;
    }
    // The environment can veto the request, so callers must use the returned state rather than
    // assume that on took effect.
    s_fh.fmv_quiet = (on != 0 && s_fh.fmv_quiet_allowed) ? 1 : 0;
    return static_cast<int>(s_fh.fmv_quiet);
}

int debug_server_fmv_quiet(void) { return s_fh.fmv_quiet ? 1 : 0; }
uint32_t debug_server_check_watchpoints(void) { return s_fh.fmv_quiet; }

// The pixel and read buffers are kept as well, and the machine's frame counter is not touched. The
// next recorded frame therefore continues the old numbering and brings history_count back up to
// it, while the zeroed frame fields keep the erased frames from matching.
void frame_history_reset(void) {
    if (s_fh.history) std::memset(s_fh.history, 0, FRAME_HISTORY_FRAMES * sizeof(FrameHistoryRecord));
    s_fh.history_count = 0;
    frame_snapshots_clear();
    for (DisplayRingSlot& d : s_fh.disp) {
        d.frame = 0;
        d.valid = 0;
    }
    // Back to -1 so that the next use reads the environment again, which lets a test change the
    // variable between runs.
    s_fh.display_ring_on = -1;
    fingerprint_seed();
    std::memset(s_fp_ring, 0, sizeof s_fp_ring);
    s_fh.fp_head = 0;
    s_fh.fp_total = 0;
    s_fh.fp_reset_on_load = 0;
    debug_server_set_read_watch(0, 0);
    debug_server_set_record_frame(-1);
    s_fh.fmv_quiet = 0;
    s_fh.fmv_quiet_allowed = -1;
}

}  // extern "C"
