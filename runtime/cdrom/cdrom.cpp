// CD-ROM controller registers, the command set, first and second responses and the
// presentation of interrupt line 2.
#include "runtime/cdrom/cdrom.h"

#include <cstring>
#include <initializer_list>

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/mmio.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/links/diag_links.h"
#include "runtime/spu/spu.h"

// The one controller state, shared by the register ports, the commands and the timed second
// responses. cdrom_reset zeroes all of it except the disc handle, so a field whose idle value is
// not zero must be set again there.
CdromState g_cd;

// GetID's last four bytes for the discs this project builds: "MRVX". A licensed disc would
// carry its region string here; our own discs carry the project's mark instead.
static const uint8_t kDiscIdent[4] = {'M', 'R', 'V', 'X'};

namespace {

uint64_t machine_cycle_count() { return psx_cycle_count; }
void machine_irq_raise(uint32_t line, uint32_t detail) { psx_irq_raise(line, detail); }
uint32_t machine_frame_stamp() { return (uint32_t)s_frame_count; }

int no_dma_active() { return 0; }

// The DMA controller stands above the drive: its query arrives with the machine's bring-up
// (cdrom_install_machine_links).
constexpr CdromLinks kMachineLinks = {
    .cycle_count = machine_cycle_count,
    .irq_raise = machine_irq_raise,
    .dma_active = no_dma_active,
    .frame_stamp = machine_frame_stamp,
    .cd_audio_push = spu_cd_audio_push,
    .cd_audio_reset = spu_cd_audio_reset,
};

// Neutral services for the slots a caller leaves empty: time stands still, nothing is
// raised, no transfer runs, and CD audio goes nowhere.
uint64_t no_cycle_count() { return 0; }
void no_irq_raise(uint32_t, uint32_t) {}
uint32_t no_frame_stamp() { return 0; }
void no_cd_audio_push(const int16_t*, int) {}
void no_cd_audio_reset() {}

// Takes six off for each ten: 0x59 is 89, less 6 * 5, which gives 59. Digits above 9 are not
// rejected.
uint8_t from_bcd(uint8_t x) { return (uint8_t)(x - 6 * (x >> 4)); }

// Minute, second and sector in BCD of a block + 150 (0 when negative).
void bcd_msf(int32_t lba, uint8_t out[3]) {
    // Block 0 becomes 150 and so reads 00:02:00.
    int32_t v = lba + 150;
    if (v < 0) v = 0;
    out[0] = cd_bcd(v / 4500);
    out[1] = cd_bcd((v % 4500) / 75);
    out[2] = cd_bcd(v % 75);
}

// A block count (not offset by 150) as BCD minute, second, sector.
void bcd_span(int32_t v, uint8_t out[3]) {
    if (v < 0) v = 0;
    out[0] = cd_bcd(v / 4500);
    out[1] = cd_bcd((v % 4500) / 75);
    out[2] = cd_bcd(v % 75);
}

// Stores the response before raising the flag, so the bytes are in place when the interrupt is
// seen. It takes at most 16 bytes; the longest list passed here has eight. The caller still has to
// run present_cdrom_irq.
void answer(uint8_t flag, std::initializer_list<uint8_t> bytes) {
    uint8_t b[16];
    int n = 0;
    for (uint8_t x : bytes) b[n++] = x;
    cd_set_response(b, n);
    set_irq(flag);
}

// Arms the single slot for a command's second response, replacing whatever it held. A negative
// delay counts as zero, but process_pending still waits until the first response has been
// acknowledged.
void schedule(uint8_t cmd, int64_t delay) {
    g_cd.pending.cmd = cmd;
    g_cd.pending.active = 1;
    g_cd.pending.second_stage = 1;
    g_cd.pending.due = cd_now() + (uint64_t)(delay < 0 ? 0 : delay);
}

// Stops reading and CD audio and silences the XA path (Pause, Stop, Init, seeks).
void halt_drive() {
    cd_stop_read();
    cd_stop_cdda();
    cd_xa_reset();
    cd_audio_reset();
}

int32_t read_position_lba() { return cd_msf_to_lba(g_cd.read_min, g_cd.read_sec, g_cd.read_sect); }

// Starts CD audio either at a given track or, with no parameter or track 0, at the last Setloc
// target. In the second case the track is looked up from the position.
void cmd_play(const uint8_t* p, int n) {
    IsoDisc* iso = g_cd.iso;
    int explicit_track = n >= 1 && from_bcd(p[0]) != 0;
    int track = 0;
    int32_t pos = 0;
    int tracks = iso_cdda_track_count(iso);
    if (!explicit_track) {
        pos = g_cd.setloc_lba;
        // -1 means no Setloc since reset. The seek fields are then zero, which converts to block
        // -150 and is clamped to 0.
        if (pos == -1) {
            pos = cd_msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
            if (pos < 0) pos = 0;
        }
        // Finds the last track whose pregap begins at or before pos. With track 1 at 0 and track 2
        // at 1000, block 1200 ends the loop at track 2. A position ahead of track 1 leaves track
        // at 0, which plays nothing.
        if (tracks >= 1 && pos >= (int32_t)iso_cdda_track_pregap_lba(iso, 1)) {
            for (track = 1; track < tracks; track++)
                if (pos < (int32_t)iso_cdda_track_pregap_lba(iso, track + 1)) break;
        }
    } else {
        track = from_bcd(p[0]);
        pos = (int32_t)iso_cdda_track_start_lba(iso, track);
    }
    cd_stop_read();
    // The range test comes first, so the audio query runs only for a track number the disc has.
    int plays = track >= 1 && track <= tracks && iso_cdda_track_is_audio(iso, track);
    if (plays) {
        cd_audio_reset();
        g_cd.cdda_playing = 1;
        g_cd.cdda_track = track;
        g_cd.cdda_lba = pos;
        g_cd.cdda_delay = CD_PERIOD_1X;
        g_cd.cdda_data_end_pending = 0;
    }
    // Only an explicitly named track fails when it is missing or not audio. A play from a position
    // that has no audio still gets the normal answer and the playing status, with cdda_playing
    // left as it was.
    if (!plays && explicit_track) {
        answer(5, {(uint8_t)(g_cd.stat_reg | 0x01), 0x10});
        return;
    }
    g_cd.stat_reg = (uint8_t)((g_cd.stat_reg & 0x1D) | 0x82);
    answer(3, {g_cd.stat_reg});
}

void cmd_read(uint8_t cmd) {
    int32_t target = g_cd.setloc_lba;
    // A read command during a running read restarts the stream only if a new Setloc points
    // somewhere other than the current position. Otherwise the stream goes on undisturbed and the
    // Setloc counts as used.
    int restart = !g_cd.reading || (g_cd.setloc_pending && target != read_position_lba());
    if (restart) {
        start_read_stream(cmd);
    } else {
        g_cd.setloc_pending = 0;
    }
    answer(3, {g_cd.stat_reg});
}

// Records the target without moving the drive; a later read, seek or play uses it. With fewer than
// three parameters nothing is stored, yet the command is still acknowledged.
void cmd_setloc(const uint8_t* p, int n) {
    if (n >= 3) {
        g_cd.seek_min = from_bcd(p[0]);
        g_cd.seek_sec = from_bcd(p[1]);
        g_cd.seek_sect = from_bcd(p[2]);
        int32_t lba = cd_msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
        // The head's reference: the last sector read, else the previous target, else the start.
        int32_t ref = g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba : (g_cd.setloc_lba >= 0 ? g_cd.setloc_lba : 0);
        int32_t dist = lba - ref;
        if (dist < 0) dist = -dist;
        // The distance is taken before setloc_lba is replaced, since the old target may be the
        // reference. From block 1000, a target of 1016 is near and 1017 is far.
        g_cd.setloc_seek_far = dist > 16 ? 1 : 0;
        g_cd.setloc_lba = lba;
        g_cd.setloc_pending = 1;
        cd_warm_route_on_setloc(lba);
    }
    answer(3, {g_cd.stat_reg});
}

void cmd_getloc_l() {
    uint8_t msf[3];
    // Before any sector has been read the read position stands in. It is already an absolute time
    // in binary, so it needs BCD conversion but no 150 added.
    if (g_cd.last_sector_lba >= 0) {
        bcd_msf(g_cd.last_sector_lba, msf);
    } else {
        msf[0] = cd_bcd(g_cd.read_min);
        msf[1] = cd_bcd(g_cd.read_sec);
        msf[2] = cd_bcd(g_cd.read_sect);
    }
    uint8_t mode = g_cd.last_sector_raw_mode ? g_cd.last_sector_raw_mode : 2;
    answer(3, {msf[0], msf[1], msf[2], mode, g_cd.last_sector_xa_file, g_cd.last_sector_xa_channel,
               g_cd.last_sector_xa_submode, g_cd.last_sector_xa_coding});
}

// Reports the time within the track and on the disc. With a track starting at block 1000 and audio
// at 1075, the relative time is 00:01:00 and the absolute time 00:16:25. Outside CD audio it
// reports track 1 with a start of 0.
void cmd_getloc_p() {
    int track = 1;
    int32_t pos, start = 0;
    if (g_cd.cdda_playing) {
        track = g_cd.cdda_track;
        pos = g_cd.cdda_lba;
        start = (int32_t)iso_cdda_track_start_lba(g_cd.iso, track);
    } else {
        pos = read_position_lba();
    }
    uint8_t rel[3], abs[3];
    bcd_span(pos - start, rel);
    bcd_msf(pos, abs);
    answer(3, {cd_bcd(track), 0x01, rel[0], rel[1], rel[2], abs[0], abs[1], abs[2]});
}

void cmd_get_td(const uint8_t* p, int n) {
    if (!cd_disc_present()) {
        answer(5, {(uint8_t)(g_cd.stat_reg | 0x01), 0x80});
        return;
    }
    int32_t lba;
    // Track 0, 0xAA or no parameter asks for the end of the disc, given by the sector count. 0xAA
    // is compared raw because it is not valid BCD.
    if (n < 1 || p[0] == 0 || p[0] == 0xAA) {
        lba = (int32_t)iso_cdda_sector_count(g_cd.iso);
    } else {
        lba = (int32_t)iso_cdda_track_start_lba(g_cd.iso, from_bcd(p[0]));
    }
    uint8_t msf[3];
    bcd_msf(lba, msf);
    // Only minute and second are returned; the sector part is dropped.
    answer(3, {g_cd.stat_reg, msf[0], msf[1]});
}

void cmd_seek(uint8_t cmd) {
    if (!cd_disc_present()) {
        answer(5, {(uint8_t)(g_cd.stat_reg | 0x05)});
        return;
    }
    // Playback and reading stop before the read position is moved to the Setloc target. The status
    // shows 0x40 until the second response replaces it with 0x20: 0x62 becomes 0x22.
    halt_drive();
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
    g_cd.stat_reg = (uint8_t)((g_cd.stat_reg & 0x3F) | 0x40);
    answer(3, {g_cd.stat_reg});
    int32_t d = cd_seek_delay();
    cd_probe(CD_PROBE_SEEK, d);
    schedule(cmd, d);
}

// Runs one command to its first response. Parameters are copied out of the FIFO, the old response
// is discarded, and commands with a second stage leave it in g_cd.pending for process_pending.
void exec_command(uint8_t cmd) {
    trace_cdrom('C', 0, cmd);
    g_diag_links.event_ring_record_aux(9, 17, cmd);
    // There is one pending slot, so a second response that has not been delivered yet is lost when
    // a new command starts.
    if (g_cd.pending.active) {
        trace_cdrom('X', 0, g_cd.pending.cmd);
        g_cd.pending = CdPending{};
    }
    uint8_t p[16];
    int n = g_cd.param_count > 16 ? 16 : g_cd.param_count;
    memcpy(p, g_cd.param_fifo, (size_t)n);
    g_cd.response_count = 0;
    g_cd.response_read = 0;
    // Status as it was before the command. Branches that call halt_drive or change stat_reg can
    // still answer from this copy.
    const uint8_t stat = g_cd.stat_reg;
    const int disc = cd_disc_present();

    switch (cmd) {
    case 0x01: {  // Getstat
        // With the lid closed again, the latch lets bit 0x10 show in this answer and clears it
        // afterwards, so the opening is reported once more and then forgotten.
        g_cd.stat_reg |= disc ? 0x02 : 0x10;
        answer(3, {g_cd.stat_reg});
        if (!g_cd.lid.open && g_cd.lid.report_latch) {
            g_cd.lid.report_latch = 0;
            g_cd.stat_reg &= (uint8_t)~0x10;
        }
        break;
    }
    case 0x02:
        cmd_setloc(p, n);
        break;
    case 0x03:
        if (!disc)
            answer(5, {(uint8_t)(stat | 0x01)});
        else
            cmd_play(p, n);
        break;
    case 0x06:
    case 0x1B:
        if (!disc)
            answer(5, {(uint8_t)(stat | 0x01)});
        else
            cmd_read(cmd);
        break;
    case 0x07:
        // A motor that already runs is an error here. Otherwise bit 0x02 is set only when the
        // delay has passed.
        if (stat & 0x02) {
            answer(5, {(uint8_t)(stat | 0x01), 0x20});
        } else {
            answer(3, {stat});
            int32_t d = cd_motor_delay();
            cd_probe(CD_PROBE_MOTOR, d);
            schedule(cmd, d);
        }
        break;
    case 0x08: {
        halt_drive();
        g_cd.stat_reg &= (uint8_t)~0x80;
        // The first answer drops the activity bits but keeps the motor bit, so 0x22 is answered as
        // 0x02. The motor bit goes with the second response.
        answer(3, {(uint8_t)(stat & 0x1F)});
        int32_t d = cd_motor_delay();
        cd_probe(CD_PROBE_STOP, d);
        schedule(cmd, d);
        break;
    }
    case 0x09: {
        int32_t d = cd_pause_delay();  // measured before the read stops
        halt_drive();
        answer(3, {(uint8_t)(stat & 0x5F)});
        cd_probe(CD_PROBE_PAUSE, d);
        schedule(cmd, d);
        break;
    }
    case 0x0A:
        halt_drive();
        // The status is replaced as a whole, not masked, so earlier error and activity bits do not
        // survive.
        g_cd.stat_reg = disc ? 0x02 : 0x10;
        answer(3, {g_cd.stat_reg});
        schedule(cmd, 131072);
        break;
    case 0x0B:
        g_cd.cd_muted = 1;
        answer(3, {stat});
        break;
    case 0x0C:
        g_cd.cd_muted = 0;
        answer(3, {stat});
        break;
    case 0x0D:
        if (n >= 2) {
            g_cd.filter_file = p[0];
            g_cd.filter_channel = p[1];
            cd_xa_reset();
        }
        answer(3, {stat});
        break;
    case 0x0E:
        if (n >= 1) {
            g_cd.mode_reg = p[0];
            // A mode without bit 0x40 resets the XA path and the CD audio; one that has it set
            // leaves both running.
            if (!(p[0] & 0x40)) {
                cd_xa_reset();
                cd_audio_reset();
            }
        }
        answer(3, {stat});
        break;
    case 0x0F:
        answer(3, {stat, g_cd.mode_reg, 0x00, g_cd.filter_file, g_cd.filter_channel});
        break;
    case 0x10:
        cmd_getloc_l();
        break;
    case 0x11:
        cmd_getloc_p();
        break;
    case 0x13: {
        // Without a disc image, or with an empty track list, the range is still reported as 1 to
        // 1.
        int last = g_cd.iso ? iso_cdda_track_count(g_cd.iso) : 1;
        if (last < 1) last = 1;
        answer(3, {stat, 0x01, cd_bcd(last)});
        break;
    }
    case 0x14:
        cmd_get_td(p, n);
        break;
    case 0x15:
    case 0x16:
        cmd_seek(cmd);
        break;
    case 0x19:
        if (n >= 1 && p[0] == 0x20)
            answer(3, {0x94, 0x09, 0x19, 0xC0});
        else
            answer(3, {stat});
        break;
    case 0x1A:
        // Only the status goes out now. Whether a disc is present is decided when the second
        // response falls due, so a lid opened in between changes the result.
        answer(3, {stat});
        schedule(cmd, 33868);
        break;
    case 0x1E:
        answer(3, {stat});
        schedule(cmd, 30000000);
        break;
    default:
        // An unknown command is answered with the error flag and a single status byte, and
        // schedules nothing.
        answer(5, {(uint8_t)(stat | 0x01)});
        break;
    }

    // The parameters are used up, so the next command starts with an empty FIFO. The history entry
    // below works from the copy in p.
    g_cd.param_count = 0;
    if (g_cd.irq_flag && !(g_cd.irq_flag & g_cd.irq_enable & 7)) trace_cdrom('f', 0, g_cd.irq_flag);
    present_cdrom_irq();
    record_command_history('C', cmd, p, n);
}

// Clears the flag bits written as 1, then lets waiting work move on in order: lid error, second
// response, queued command. Each of these needs a flag of zero, so one that raises an interrupt
// holds back those after it until the next acknowledge.
void acknowledge(uint8_t value) {
    uint8_t old = g_cd.irq_flag;
    // 0xE0 keeps the top three bits out of the clearing. Flag 5 with 0x01 written leaves 4, which
    // still counts as unacknowledged; writing 0x07 leaves 0.
    g_cd.irq_flag = (uint8_t)(g_cd.irq_flag & (uint8_t)(~value | 0xE0));
    if ((old & 0x1F) && !(g_cd.irq_flag & 0x1F)) {
        g_cd.intc_request_latched = 0;
        present_lid_open_irq_if_ready();
    }
    if (value & 0x40) g_cd.param_count = 0;
    // The waiting data-ready gets its due time once; a time already set is not pushed back by
    // further acknowledges.
    if (g_cd.pending_dataready && g_cd.pending_present_due == 0)
        g_cd.pending_present_due = cd_now() + CD_DATAREADY_DELAY;
    process_pending();
    run_queued_command_if_idle();
}

// Runs the command at once if no interrupt is outstanding. Otherwise it is held with its
// parameters until the flag clears. The queue holds one command, so a later write replaces an
// earlier one.
void write_command(uint8_t cmd) {
    if (g_cd.irq_flag == 0) {
        exec_command(cmd);
        return;
    }
    CdQueued& q = g_cd.queued;
    q.cmd = cmd;
    q.count = g_cd.param_count > 16 ? 16 : g_cd.param_count;
    memcpy(q.params, g_cd.param_fifo, (size_t)q.count);
    q.busy = 1;
    g_cd.param_count = 0;
    trace_cdrom('Q', 0, cmd);
    record_command_history('Q', cmd, q.params, q.count);
}

}  // namespace

// ---- shared helpers ----

CdromLinks g_cd_links = kMachineLinks;
// The set that cdrom_set_links(nullptr) returns to; cdrom_install_machine_links replaces it.
static CdromLinks s_machine_links = kMachineLinks;

uint64_t cd_now() { return g_cd_links.cycle_count(); }
uint32_t cd_frame() { return g_cd_links.frame_stamp(); }
int cd_dma_active() { return g_cd_links.dma_active(); }
void cd_audio_push(const int16_t* frames, int count) {
    if (count > 0) g_cd_links.cd_audio_push(frames, count);
}
void cd_audio_reset() { g_cd_links.cd_audio_reset(); }

// 59 becomes 5 * 16 + 9, or 0x59. The input has to lie in 0 to 99 to give two valid digits.
uint8_t cd_bcd(int v) { return (uint8_t)((v / 10) * 16 + v % 10); }
// Takes binary values, not BCD. 0:2:0 is block 0, and times before that come out negative.
int32_t cd_msf_to_lba(int m, int s, int f) { return m * 4500 + s * 75 + f - 150; }
int cd_disc_present() { return g_cd.iso != nullptr && !g_cd.lid.open; }

// Replaces any unread response and rewinds the read cursor. Bytes beyond 16 are cut off.
void cd_set_response(const uint8_t* bytes, int n) {
    if (n > 16) n = 16;
    memcpy(g_cd.response_fifo, bytes, (size_t)n);
    g_cd.response_count = n;
    g_cd.response_read = 0;
}

// Records the flag without touching the interrupt line. Clearing the latch lets present_cdrom_irq
// raise the line for this flag too, and the due time holds that back for a short delay.
void set_irq(uint8_t n) {
    g_cd.irq_generation++;
    g_cd.irq_flag = n;
    g_cd.intc_request_latched = 0;
    g_cd.irq_present_due = cd_now() + CD_IRQ_PRESENT_DELAY;
    trace_cdrom('I', 0, n);
    g_diag_links.event_ring_record_aux(10, 19, n);
}

void present_cdrom_irq() {
    // Nearly every call finds nothing to present: that test needs no clock.
    if (!(g_cd.irq_flag & g_cd.irq_enable & 7) || g_cd.intc_request_latched) return;
    uint64_t now = cd_now();
    if (g_cd.irq_present_due && now < g_cd.irq_present_due) return;
    // The line is raised once per flag, as the latch blocks further calls until set_irq or a full
    // acknowledge clears it. A flag masked by irq_enable is not lost: it stays readable and can be
    // presented once it is enabled.
    g_cd_links.irq_raise(2, g_cd.irq_flag);
    g_cd.intc_request_latched = 1;
    g_cd.intc_latched_generation = g_cd.irq_generation;
    g_diag_links.event_ring_record(3, 2);
    trace_cdrom('F', 0, g_cd.irq_flag);
    if (g_cd.irq_flag == 1) cd_timing_note_present(now);
}

void present_lid_open_irq_if_ready() {
    // Waits for a free flag so that the lid error cannot overwrite a response the program has not
    // acknowledged. lid_irq_pending stays set until then.
    if (!g_cd.lid_irq_pending || g_cd.irq_flag != 0) return;
    g_cd.stat_reg = 0x11;
    const uint8_t r[2] = {0x11, 0x08};
    cd_set_response(r, 2);
    set_irq(5);
    present_cdrom_irq();
    g_cd.lid_irq_pending = 0;
}

// Delivers the second response once it is due and the first has been acknowledged. An early call
// changes nothing, so it can be called at any time.
void process_pending() {
    CdPending& p = g_cd.pending;
    if (!p.active || cd_now() < p.due || g_cd.irq_flag != 0) return;
    // p refers to the slot itself, so the command is copied out before the slot is emptied.
    uint8_t cmd = p.cmd;
    p = CdPending{};
    g_cd.response_count = 0;
    g_cd.response_read = 0;
    switch (cmd) {
    case 0x07:
        g_cd.stat_reg |= 0x02;
        answer(2, {g_cd.stat_reg});
        break;
    case 0x08:
        g_cd.stat_reg &= 0x1D;
        answer(2, {g_cd.stat_reg});
        break;
    case 0x09:
        g_cd.stat_reg &= 0xDF;
        answer(2, {g_cd.stat_reg});
        break;
    case 0x0A:
    case 0x1E:
        answer(2, {g_cd.stat_reg});
        break;
    case 0x15:
    case 0x16:
        // Swaps the seeking bit 0x40 for 0x20 and marks the Setloc target as reached.
        g_cd.stat_reg = (uint8_t)((g_cd.stat_reg & 0x9F) | 0x20);
        g_cd.setloc_seek_far = 0;
        g_cd.setloc_pending = 0;
        answer(2, {g_cd.stat_reg});
        break;
    case 0x1A:
        if (!cd_disc_present()) {
            answer(5, {(uint8_t)(g_cd.stat_reg | 0x08), 0x80});
        } else {
            answer(2, {g_cd.stat_reg, 0x00, 0x20, 0x00, kDiscIdent[0], kDiscIdent[1], kDiscIdent[2], kDiscIdent[3]});
        }
        break;
    case 0x06:
    case 0x1B:
        if (g_cd.reading) {
            // The position moves on even when the sector was not delivered. Only a delivered
            // sector turns the data port to the ring's write slot and raises flag 1.
            int delivered = read_sector_at(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
            cd_advance_read_position();
            if (delivered) {
                g_cd.ring_read = g_cd.ring_write;
                answer(1, {g_cd.stat_reg});
            }
        }
        break;
    default:
        return;
    }
    if (g_cd.irq_flag && !(g_cd.irq_flag & g_cd.irq_enable & 7)) trace_cdrom('f', 0, g_cd.irq_flag);
    present_cdrom_irq();
}

void run_queued_command_if_idle() {
    if (!g_cd.queued.busy || g_cd.irq_flag != 0) return;
    // The slot is freed before the command runs, and the parameters go back to the FIFO because
    // exec_command reads them there.
    CdQueued q = g_cd.queued;
    g_cd.queued = CdQueued{};
    memcpy(g_cd.param_fifo, q.params, (size_t)q.count);
    g_cd.param_count = q.count;
    exec_command(q.cmd);
}

// ---- public interface ----

extern "C" {

// Swaps the services in use; null brings back the installed machine set. Empty slots get neutral
// functions, so callers elsewhere can use the links without null checks.
void cdrom_set_links(const CdromLinks* links) {
    cd_moved();  // the clock may be another
    CdromLinks& l = g_cd_links;
    l = links ? *links : s_machine_links;
    if (!l.cycle_count) l.cycle_count = no_cycle_count;
    if (!l.irq_raise) l.irq_raise = no_irq_raise;
    if (!l.dma_active) l.dma_active = no_dma_active;
    if (!l.frame_stamp) l.frame_stamp = no_frame_stamp;
    if (!l.cd_audio_push) l.cd_audio_push = no_cd_audio_push;
    if (!l.cd_audio_reset) l.cd_audio_reset = no_cd_audio_reset;
}

// Sets the machine's own services and remembers them for later. Unlike cdrom_set_links, empty
// slots fall back to the built-in machine functions, not to neutral ones.
void cdrom_install_machine_links(const CdromLinks* links) {
    CdromLinks l = links ? *links : kMachineLinks;
    if (!l.cycle_count) l.cycle_count = kMachineLinks.cycle_count;
    if (!l.irq_raise) l.irq_raise = kMachineLinks.irq_raise;
    if (!l.dma_active) l.dma_active = kMachineLinks.dma_active;
    if (!l.frame_stamp) l.frame_stamp = kMachineLinks.frame_stamp;
    if (!l.cd_audio_push) l.cd_audio_push = kMachineLinks.cd_audio_push;
    if (!l.cd_audio_reset) l.cd_audio_reset = kMachineLinks.cd_audio_reset;
    s_machine_links = l;
    g_cd_links = l;
    cd_moved();
}

void cdrom_reset(void) {
    cd_moved();
    // The handle is saved across the memset, so a reset keeps the disc in the drive. The lid state
    // is cleared, which is why the status is worked out last.
    IsoDisc* keep = g_cd.iso;
    memset(&g_cd, 0, sizeof g_cd);
    g_cd.iso = keep;
    g_cd.irq_enable = 0x1F;
    // Block 0 is a real sector, so -1 marks no target and no sector read yet.
    g_cd.setloc_lba = -1;
    g_cd.last_sector_lba = -1;
    g_cd.pending_dataready_slot = 0;
    const uint8_t unity[4] = {0x80, 0x00, 0x00, 0x80};
    memcpy(g_cd.cd_pending_vol, unity, 4);
    memcpy(g_cd.cd_decode_vol, unity, 4);
    cd_xa_reset();
    cd_audio_reset();
    cd_timing_reset_state();
    cd_diag_reset_rings();
    g_cd.stat_reg = cd_disc_present() ? 0x02 : 0x10;
}

// A null path keeps the current disc and only resets. A new path closes the old image first.
void cdrom_init(const char* path) {
    if (path) {
        if (g_cd.iso) iso_close(g_cd.iso);
        g_cd.iso = iso_open(path);
    }
    cdrom_reset();
    trace_cdrom('N', 0, cd_disc_present());
}

void cdrom_shutdown(void) {
    IsoDisc* disc = g_cd.iso;
    // The handle is cleared before the reset, so the reset finds no disc and leaves the status at
    // 0x10.
    g_cd.iso = nullptr;
    iso_close(disc);
    cdrom_reset();
}

int cdrom_has_disc(void) { return cd_disc_present(); }

// Reads have side effects: ports 1 and 2 each use up a byte, and an empty response reads as 0.
uint32_t cdrom_read(uint32_t address) {
    uint8_t v = 0;
    switch (address & 3) {
    case 0: {
        // The low bits echo the index and the others show FIFO states. After a reset, with no
        // parameters and no response, this reads 0x18.
        v = g_cd.index_reg & 3;
        if (g_cd.param_count == 0) v |= 0x08;
        if (g_cd.param_count < 16) v |= 0x10;
        if (g_cd.response_read < g_cd.response_count) v |= 0x20;
        if (g_cd.request_reg & 0x80) {
            if (cd_current_slot_unread())
                v |= 0x40;
            else
                cd_note_starved();
        }
        if (g_cd.queued.busy) v |= 0x80;
        break;
    }
    case 1:
        if (g_cd.response_read < g_cd.response_count) v = g_cd.response_fifo[g_cd.response_read++];
        break;
    case 2:
        if (g_cd.request_reg & 0x80) {
            CdSlot& s = g_cd.ring[g_cd.ring_read];
            if (cd_slot_unread(&s))
                v = s.data[s.pos++];
            else
                cd_note_starved();
        }
        break;
    case 3:
        // The top three bits read as ones, so flag 3 appears as 0xE3.
        v = (g_cd.index_reg & 1) ? (uint8_t)(g_cd.irq_flag | 0xE0) : g_cd.irq_enable;
        if (g_cd.index_reg & 1) {
            if (const uint32_t quiet = cd_quiet_cycles()) mmio_note_quiet(quiet);
        }
        break;
    }
    trace_cdrom('R', (int32_t)address, v, 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    uint8_t v = (uint8_t)value;
    trace_cdrom('W', (int32_t)address, v, 1);
    // The index as it was before this write chooses the meaning of ports 1 to 3.
    uint8_t idx = g_cd.index_reg;
    if (address & 3) cd_moved();  // the index alone runs nothing
    switch (address & 3) {
    case 0:
        if ((v & 3) == idx) mmio_note_quiet(0xFFFFFFFFu);
        g_cd.index_reg = v & 3;
        break;
    case 1:
        if (idx == 0)
            write_command(v);
        else if (idx == 3)
            g_cd.cd_pending_vol[3] = v;
        break;
    case 2:
        if (idx == 0) {
            // A seventeenth parameter is dropped.
            if (g_cd.param_count < 16) g_cd.param_fifo[g_cd.param_count++] = v;
        } else if (idx == 1) {
            g_cd.irq_enable = v & 0x1F;
        } else if (idx == 2) {
            g_cd.cd_pending_vol[0] = v;
        } else {
            g_cd.cd_pending_vol[2] = v;
        }
        break;
    case 3:
        if (idx == 0) {
            g_cd.request_reg = v;
            // Withdrawing the request rewinds the current slot, so the next transfer starts again
            // at its first byte.
            if (!(v & 0x80)) g_cd.ring[g_cd.ring_read].pos = 0;
        } else if (idx == 1) {
            acknowledge(v);
        } else if (idx == 2) {
            g_cd.cd_pending_vol[1] = v;
        } else if (v & 0x20) {
            // The four volumes arrive in separate writes and take effect together here, so no
            // half-changed mix is used.
            memcpy(g_cd.cd_decode_vol, g_cd.cd_pending_vol, 4);
        }
        break;
    }
}

}  // extern "C"
