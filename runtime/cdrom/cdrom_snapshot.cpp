// CD-ROM snapshot block (savestate section 11), the disc roster of a multi-disc game and the
// lid cycle that a disc change or a forced reinsert shows the guest.
#include <cstddef>
#include <cstring>

#include "runtime/bus/snap_stream.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/links/savestate_links.h"

namespace {

// Saves and restores the drive as one fixed-layout block, and swaps discs by acting out the lid
// opening for the guest. Writing goes from g_cd through capture into a SnapImage and then through
// visit into the buffer; reading runs visit the other way, checks the values with plausible and
// then lets restore change g_cd. Deadlines are stored as cycles left, since the guest clock may
// stand elsewhere at load time. The roster keeps its own copies of the disc paths, and
// cdrom_disc_select mounts one of them after lid_open_cycle has stopped the drive.
constexpr int kRosterSlots = 8;
// Includes the terminator, so the longest path kept has 1023 characters.
constexpr int kRosterPathBytes = 1024;

char s_disc_roster[kRosterSlots][kRosterPathBytes];
int32_t s_disc_roster_count = 0;
// Counts from 1; 0 means that no roster entry is selected.
int32_t s_disc_selected = 0;

// The block as plain values, in the block's order. Deadlines are cycles left.
struct SnapImage {
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    int32_t latched;
    uint32_t generation, latched_generation;
    int32_t present_left;
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_read, response_count;
    uint8_t slot[CD_SLOT_BYTES];
    int32_t slot_pos, slot_unread, slot_count;
    uint8_t last_buffer[CD_SLOT_BYTES];
    int32_t last_lba, last_size;
    // Placeholders that keep their room in the layout: capture leaves them zero and restore
    // ignores them.
    uint8_t reserved_bytes[12];
    int32_t reserved_word;
    int32_t last_frame;
    uint8_t last_fields[7];
    uint8_t seek[3];
    int32_t setloc_lba, seek_far, reading;
    int32_t read_msf[3];
    uint8_t mode_reg, read_cmd;
    int32_t read_delay;
    uint8_t filter_file, filter_channel, muted;
    int32_t cdda[6];
    uint64_t cdda_played;
    int32_t hist[4];
    uint8_t xa_stream[3];
    int32_t xa_active;
    int32_t speed[3];
    uint8_t pend_cmd;
    int32_t pend_active, pend_left, pend_second;
    uint8_t q_cmd;
    uint8_t q_params[16];
    int32_t q_count, q_busy;
    uint8_t pdr, pdr_stat;
};

// Visits every field in block order with its address and width (host is little-endian).
template <class F>
void visit(SnapImage& s, F&& f) {
    // Counting, writing and reading all use this one list, so they cannot disagree on order or
    // width. Fields go out one by one, which keeps the struct's padding out of the block. Adding,
    // removing or resizing a field changes the total, and cdrom_snapshot_read then refuses blocks
    // saved before the change.
    f(&s.index_reg, 1), f(&s.stat_reg, 1), f(&s.request_reg, 1), f(&s.irq_enable, 1), f(&s.irq_flag, 1);
    f(&s.latched, 4), f(&s.generation, 4), f(&s.latched_generation, 4), f(&s.present_left, 4);
    f(s.param_fifo, 16), f(&s.param_count, 4), f(s.response_fifo, 16), f(&s.response_read, 4);
    f(&s.response_count, 4);
    f(s.slot, CD_SLOT_BYTES), f(&s.slot_pos, 4), f(&s.slot_unread, 4), f(&s.slot_count, 4);
    f(s.last_buffer, CD_SLOT_BYTES), f(&s.last_lba, 4), f(&s.last_size, 4);
    f(s.reserved_bytes, 12), f(&s.reserved_word, 4), f(&s.last_frame, 4), f(s.last_fields, 7);
    f(s.seek, 3), f(&s.setloc_lba, 4), f(&s.seek_far, 4), f(&s.reading, 4);
    for (int32_t& v : s.read_msf) f(&v, 4);
    f(&s.mode_reg, 1), f(&s.read_cmd, 1), f(&s.read_delay, 4);
    f(&s.filter_file, 1), f(&s.filter_channel, 1), f(&s.muted, 1);
    for (int32_t& v : s.cdda) f(&v, 4);
    f(&s.cdda_played, 8);
    for (int32_t& v : s.hist) f(&v, 4);
    f(s.xa_stream, 3), f(&s.xa_active, 4);
    for (int32_t& v : s.speed) f(&v, 4);
    f(&s.pend_cmd, 1), f(&s.pend_active, 4), f(&s.pend_left, 4), f(&s.pend_second, 4);
    f(&s.q_cmd, 1), f(s.q_params, 16), f(&s.q_count, 4), f(&s.q_busy, 4);
    f(&s.pdr, 1), f(&s.pdr_stat, 1);
}

int32_t cycles_left(uint64_t due, uint64_t now) {
    // A due of 0 means no deadline is set. It gives 0, as does one already passed; a deadline 500
    // cycles ahead gives 500.
    if (due == 0 || due <= now) return 0;
    uint64_t d = due - now;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)d;
}

void capture(SnapImage& s) {
    // Both the reserved fields and any field not assigned below go into the block as zero, not as
    // leftovers from the previous save.
    memset(&s, 0, sizeof s);
    const uint64_t now = cd_now();
    const CdromState& c = g_cd;
    s.index_reg = c.index_reg, s.stat_reg = c.stat_reg, s.request_reg = c.request_reg;
    s.irq_enable = c.irq_enable, s.irq_flag = c.irq_flag;
    s.latched = c.intc_request_latched;
    s.generation = c.irq_generation, s.latched_generation = c.intc_latched_generation;
    s.present_left = cycles_left(c.irq_present_due, now);
    memcpy(s.param_fifo, c.param_fifo, 16);
    s.param_count = c.param_count;
    memcpy(s.response_fifo, c.response_fifo, 16);
    s.response_read = c.response_read, s.response_count = c.response_count;
    // Of the eight ring slots, only the one being read goes into the block; restore puts it back
    // as slot 0.
    const CdSlot& slot = c.ring[c.ring_read];
    memcpy(s.slot, slot.data, CD_SLOT_BYTES);
    s.slot_pos = slot.pos, s.slot_unread = cd_slot_unread(&slot), s.slot_count = slot.count;
    memcpy(s.last_buffer, c.last_sector_buffer, CD_SLOT_BYTES);
    s.last_lba = c.last_sector_lba, s.last_size = c.last_sector_size;
    // The order here is matched by index in restore, as it is for the cdda, hist and speed arrays;
    // change both ends together.
    const uint8_t last[7] = {c.last_sector_mode,     c.last_sector_have_raw,   c.last_sector_raw_mode,
                             c.last_sector_xa_file,  c.last_sector_xa_channel, c.last_sector_xa_submode,
                             c.last_sector_xa_coding};
    memcpy(s.last_fields, last, 7);
    s.seek[0] = c.seek_min, s.seek[1] = c.seek_sec, s.seek[2] = c.seek_sect;
    s.setloc_lba = c.setloc_lba, s.seek_far = c.setloc_seek_far, s.reading = c.reading;
    s.read_msf[0] = c.read_min, s.read_msf[1] = c.read_sec, s.read_msf[2] = c.read_sect;
    s.mode_reg = c.mode_reg, s.read_cmd = c.read_cmd, s.read_delay = c.read_delay;
    s.filter_file = c.filter_file, s.filter_channel = c.filter_channel, s.muted = c.cd_muted;
    const int32_t cdda[6] = {c.cdda_playing,          c.cdda_track,         c.cdda_lba, c.cdda_delay,
                             c.cdda_data_end_pending, c.xa_data_end_pending};
    memcpy(s.cdda, cdda, sizeof cdda);
    s.cdda_played = c.cdda_sectors_played;
    s.hist[0] = c.xa_hist_l[0], s.hist[1] = c.xa_hist_l[1], s.hist[2] = c.xa_hist_r[0], s.hist[3] = c.xa_hist_r[1];
    s.xa_stream[0] = c.xa_stream_file, s.xa_stream[1] = c.xa_stream_channel, s.xa_stream[2] = c.xa_stream_coding;
    s.xa_active = c.xa_stream_active;
    s.speed[0] = g_disc_speed_divisor, s.speed[1] = g_game_divisor, s.speed[2] = g_instant_max_per_frame;
    s.pend_cmd = c.pending.cmd, s.pend_active = c.pending.active;
    // due may hold an old value while no command is pending, so it is read only when the command
    // is active.
    s.pend_left = c.pending.active ? cycles_left(c.pending.due, now) : 0;
    s.pend_second = c.pending.second_stage;
    s.q_cmd = c.queued.cmd;
    memcpy(s.q_params, c.queued.params, 16);
    s.q_count = c.queued.count, s.q_busy = c.queued.busy;
    s.pdr = c.pending_dataready, s.pdr_stat = c.pending_dataready_stat;
}

// Values the drive itself can hold; anything else would divide by zero, overflow the
// position arithmetic or index past a buffer once the drive runs.
bool lba_ok(int32_t lba) { return lba >= -150 && lba < 256 * 4500; }

bool plausible(const SnapImage& s) {
    // An LBA may run from -150, which is position 00:00:00, to just under 256 minutes of 4500
    // sectors (1,152,000). The -1 that a disc change stores for "no sector" is inside this range.
    const bool lbas_ok = lba_ok(s.setloc_lba) && lba_ok(s.last_lba) && lba_ok(s.cdda[2]);
    const bool track_ok = s.cdda[1] >= 0 && s.cdda[1] <= 99;
    // Plain binary minutes, seconds and sectors, 75 sectors to a second; the minute has to fit a
    // byte.
    const bool read_position_ok = s.read_msf[0] >= 0 && s.read_msf[0] <= 0xFF && s.read_msf[1] >= 0 &&
                                  s.read_msf[1] < 60 && s.read_msf[2] >= 0 && s.read_msf[2] < 75;
    // The two divisors may be 0, but the instant rate must be at least 1. FIFO and slot counts are
    // not tested here because restore clamps or rejects them itself.
    const bool speed_ok = s.speed[0] >= 0 && s.speed[1] >= 0 && s.speed[2] >= 1 && s.speed[2] <= CD_INSTANT_RATE_MAX;
    return lbas_ok && track_ok && read_position_ok && speed_ok;
}

void restore(const SnapImage& s) {
    const uint64_t now = cd_now();
    CdromState& c = g_cd;
    c.index_reg = s.index_reg, c.stat_reg = s.stat_reg, c.request_reg = s.request_reg;
    c.irq_enable = s.irq_enable, c.irq_flag = s.irq_flag;
    c.intc_request_latched = s.latched;
    c.irq_generation = s.generation, c.intc_latched_generation = s.latched_generation;
    // Deadlines are set again from the present clock: 1000 cycles left at saving becomes now +
    // 1000. Zero left becomes 0, the value cycles_left reads as not set.
    c.irq_present_due = s.present_left >= 1 ? now + (uint64_t)s.present_left : 0;
    memcpy(c.param_fifo, s.param_fifo, 16);
    // plausible lets any count through, so it is limited here to the 16-byte buffer: 40 becomes 16
    // and -1 becomes 0.
    c.param_count = s.param_count < 0 ? 0 : (s.param_count > 16 ? 16 : s.param_count);
    memcpy(c.response_fifo, s.response_fifo, 16);
    c.response_count = s.response_count < 0 ? 0 : (s.response_count > 16 ? 16 : s.response_count);
    c.response_read = s.response_read < 0 ? 0 : s.response_read;
    // Has to come before the saved slot is put back, as emptying the ring afterwards would undo
    // it.
    cd_ring_clear();
    CdSlot& slot = c.ring[0];
    memcpy(slot.data, s.slot, CD_SLOT_BYTES);
    // A count that does not fit the buffer leaves the slot as cd_ring_clear made it. A position
    // beyond the count goes back to the start of the sector. The saved slot_unread is not used;
    // count and pos are what is restored.
    if (s.slot_count >= 0 && s.slot_count <= CD_SLOT_BYTES) {
        slot.count = s.slot_count;
        slot.pos = (s.slot_pos < 0 || s.slot_pos > s.slot_count) ? 0 : s.slot_pos;
    }
    // A deferred INT1 refers to its sector by slot number, and the one restored slot is number 0.
    c.pending_dataready_slot = 0;
    // A deferred INT1 whose acknowledge already came would otherwise wait for another one.
    c.pending_present_due = s.pdr && s.irq_flag == 0 ? now + CD_DATAREADY_DELAY : 0;
    memcpy(c.last_sector_buffer, s.last_buffer, CD_SLOT_BYTES);
    c.last_sector_lba = s.last_lba;
    c.last_sector_size = s.last_size < 0 ? 0 : (s.last_size > CD_SLOT_BYTES ? CD_SLOT_BYTES : s.last_size);
    c.last_sector_frame = s.last_frame;
    c.last_sector_mode = s.last_fields[0], c.last_sector_have_raw = s.last_fields[1];
    c.last_sector_raw_mode = s.last_fields[2], c.last_sector_xa_file = s.last_fields[3];
    c.last_sector_xa_channel = s.last_fields[4], c.last_sector_xa_submode = s.last_fields[5];
    c.last_sector_xa_coding = s.last_fields[6];
    c.seek_min = s.seek[0], c.seek_sec = s.seek[1], c.seek_sect = s.seek[2];
    c.setloc_lba = s.setloc_lba, c.setloc_seek_far = s.seek_far, c.reading = s.reading;
    c.read_min = s.read_msf[0], c.read_sec = s.read_msf[1], c.read_sect = s.read_msf[2];
    c.mode_reg = s.mode_reg, c.read_cmd = s.read_cmd, c.read_delay = s.read_delay;
    c.filter_file = s.filter_file, c.filter_channel = s.filter_channel, c.cd_muted = s.muted;
    c.cdda_playing = s.cdda[0], c.cdda_track = s.cdda[1], c.cdda_lba = s.cdda[2];
    c.cdda_delay = s.cdda[3], c.cdda_data_end_pending = s.cdda[4], c.xa_data_end_pending = s.cdda[5];
    c.cdda_sectors_played = s.cdda_played;
    c.xa_hist_l[0] = s.hist[0], c.xa_hist_l[1] = s.hist[1], c.xa_hist_r[0] = s.hist[2], c.xa_hist_r[1] = s.hist[3];
    c.xa_stream_file = s.xa_stream[0], c.xa_stream_channel = s.xa_stream[1], c.xa_stream_coding = s.xa_stream[2];
    c.xa_stream_active = s.xa_active;
    g_disc_speed_divisor = s.speed[0], g_game_divisor = s.speed[1], g_instant_max_per_frame = s.speed[2];
    c.pending.cmd = s.pend_cmd, c.pending.active = s.pend_active, c.pending.second_stage = s.pend_second;
    // Here the active flag says whether a command is pending, so zero cycles left means due at
    // once, not absent.
    c.pending.due = s.pend_active ? now + (uint64_t)(s.pend_left < 0 ? 0 : s.pend_left) : 0;
    c.queued.cmd = s.q_cmd;
    memcpy(c.queued.params, s.q_params, 16);
    c.queued.count = s.q_count < 0 ? 0 : (s.q_count > 16 ? 16 : s.q_count);
    c.queued.busy = s.q_busy;
    c.pending_dataready = s.pdr, c.pending_dataready_stat = s.pdr_stat;

    c.setloc_pending = 0;
    // next_due is not in the block. A running read with 1000 cycles of delay gets now + 1000, a
    // stopped drive gets 0, and a read without a positive delay keeps the deadline the drive has
    // at this moment.
    c.next_due = !c.reading ? 0 : (c.read_delay > 0 ? now + (uint64_t)c.read_delay : c.next_due);

    // The lid state is not in the block either, so it is rebuilt from the saved status byte, and
    // only if a disc is mounted.
    c.lid = CdLid{};
    c.lid_irq_pending = 0;
    if (c.iso) {
        // 0x11 is the status lid_open_cycle sets. Finding both bits means the save was made with
        // the lid open, so it is opened again with a full closing time. With bit 0x10 alone, as in
        // 0x12, the lid is closed but the change remains to be reported.
        if ((s.stat_reg & 0x11) == 0x11) {
            c.lid.open = 1;
            c.lid.close_due = now + CD_LID_CYCLES;
            c.lid.report_latch = 1;
        } else if (s.stat_reg & 0x10) {
            c.lid.report_latch = 1;
        }
    }
}

// Opens the lid: reading and audio stop and the guest is told (INT5 [0x11, 0x08]).
void lid_open_cycle() {
    // Data reads and both kinds of audio end before the status changes, so no sector is delivered
    // from behind an open lid.
    cd_stop_read();
    cd_stop_cdda();
    cd_xa_reset();
    cd_audio_reset();
    // Replaces the whole status byte, so bits left over from reading or playing go as well.
    g_cd.stat_reg = 0x11;
    g_cd.lid.open = 1;
    g_cd.lid.report_latch = 1;
    // The report is noted before the attempt to present it below, which depends on the drive being
    // ready for it.
    g_cd.lid_irq_pending = 1;
    g_cd.lid.close_due = cd_now() + CD_LID_CYCLES;
    present_lid_open_irq_if_ready();
    trace_cdrom('O', 0, (int32_t)CD_LID_CYCLES);
}

}  // namespace

extern "C" {

uint32_t cdrom_snapshot_bytes(void) {
    // Static because the image holds two whole sector buffers, which is a lot for the stack. Its
    // contents do not matter here; the widths alone make up the total.
    static SnapImage s;
    SnapStream out = snap_counter();
    visit(s, [&](void* field, uint32_t n) { snap_bytes(&out, field, n); });
    return out.n;
}

// buffer must have room for cdrom_snapshot_bytes() bytes; no size is passed that could be checked.
void cdrom_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    static SnapImage s;
    capture(s);
    SnapStream out = snap_stream(buffer, cdrom_snapshot_bytes());
    visit(s, [&](void* field, uint32_t n) { snap_bytes(&out, field, n); });
}

int cdrom_snapshot_read(const uint8_t* buffer, uint32_t size) {
    // The size must match exactly. The block carries no version field here, so its length is the
    // first sign that it has a different layout.
    if (!buffer || size == 0 || size != cdrom_snapshot_bytes()) return 0;
    static SnapImage s;
    memset(&s, 0, sizeof s);
    SnapReader in = snap_reader(buffer, size);
    visit(s, [&](void* field, uint32_t n) { snap_get(&in, field, n); });
    // Checked before restore, so a refused block returns 0 with the drive still in the state it
    // had.
    if (!plausible(s)) return 0;
    restore(s);
    cd_moved();
    return 1;
}

void cdrom_disc_roster_set(const char* const* paths, uint32_t count, int32_t selected) {
    // Clears the old roster before the new paths are read, so `paths` must not point at strings
    // returned by cdrom_disc_roster_path.
    memset(s_disc_roster, 0, sizeof s_disc_roster);
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    if (!paths || count == 0) return;
    // Paths after the eighth are ignored.
    uint32_t n = count < kRosterSlots ? count : kRosterSlots;
    for (uint32_t i = 0; i < n; i++) {
        const char* p = paths[i];
        // A null or too long path is skipped and later ones move up: from {a, null, c} come entry
        // 1 = a and entry 2 = c. Numbers passed to the other roster functions count these stored
        // entries.
        if (!p || strlen(p) > kRosterPathBytes - 1) continue;
        memcpy(s_disc_roster[s_disc_roster_count++], p, strlen(p) + 1);
    }
    if (selected >= 1 && selected <= s_disc_roster_count) s_disc_selected = selected;
}

int32_t cdrom_disc_roster_count(void) { return s_disc_roster_count; }

const char* cdrom_disc_roster_path(int32_t n) {
    // The pointer leads into the roster itself, so its text lasts until the next
    // cdrom_disc_roster_set.
    if (n < 1 || n > s_disc_roster_count) return nullptr;
    return s_disc_roster[n - 1];
}

int32_t cdrom_disc_selected(void) { return s_disc_selected; }

int cdrom_disc_select(int32_t n) {
    // Refusals here happen before anything is touched, so the old disc stays in and the drive
    // carries on.
    if (n < 1 || n > s_disc_roster_count || !s_disc_roster[n - 1][0]) return 0;
    cd_moved();
    // Comes before iso_close, so that reading and CD audio have stopped by the time the disc they
    // use is closed.
    lid_open_cycle();
    if (g_cd.iso) iso_close(g_cd.iso);
    g_cd.iso = iso_open(s_disc_roster[n - 1]);
    // The old disc's sectors go with it, whether or not the new one opens.
    cd_ring_clear();
    // Drops bit 7, the data request, so the guest has to ask again before it is given data from
    // the new disc.
    g_cd.request_reg &= 0x7F;
    // -1 marks that no sector has been delivered yet; cdrom_get_delivered_lba returns it until one
    // is.
    g_cd.last_sector_lba = -1;
    g_cd.last_sector_size = 0;
    g_cd.setloc_lba = -1;
    cd_warm_route_drop();
    // Unlike the refusal at the top, this 0 leaves the drive changed: the old disc is gone, the
    // drive is empty and the lid cycle is running.
    if (!g_cd.iso) {
        s_disc_selected = 0;
        return 0;
    }
    s_disc_selected = n;
    // Savestates are told the disc number only when the roster has at least two discs: disc 2 of 3
    // gives 2, while a single disc gives 0. This waits until the disc has opened, so a failed
    // change leaves the scope as it was.
    g_savestate_links.savestate_set_disc_scope(s_disc_roster_count >= 2 ? n : 0);
    trace_cdrom('M', n, 1);
    return 1;
}

// Shows the guest the same lid cycle as a disc change, but the mounted disc is not closed or
// reopened and the roster selection stays.
void debug_force_cd_reinsert(void) { lid_open_cycle(); }

uint32_t cdrom_mounted_sector_count(void) { return g_cd.iso ? iso_sector_count(g_cd.iso) : 0; }
uint32_t cdrom_mounted_track_count(void) { return g_cd.iso ? (uint32_t)iso_track_count(g_cd.iso) : 0; }

}  // extern "C"
