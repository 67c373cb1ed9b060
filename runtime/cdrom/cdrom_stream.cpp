// CD-ROM sector streaming: read starts, one sector into the ring or the XA decoder, the data
// register and DMA channel 3 words, and CD audio played sector by sector.
#include <cstdlib>
#include <cstring>

#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/cdrom/cdrom_xa.h"
#include "runtime/exec/env_switch.h"
#include "runtime/links/diag_links.h"
#include "runtime/spu/audio_trace.h"

namespace {

// The switch is read once and kept, because cdrom_dma_read asks for every word it hands out; a
// change to the environment after that has no effect.
int dma_trace_on() {
    static int cached = -1;
    if (cached < 0) cached = env_switch_read("PSX_CD_DMA_TRACE", false) ? 1 : 0;
    return cached;
}

// Runs of 64 or more silent frames, reported to the audio trace.
void report_zero_runs(const int16_t* f, int count, int32_t block, uint32_t output_bit) {
    int start = -1;
    // The loop runs one step past the last frame: at k == count zero is false without touching f,
    // so a run that reaches the end is closed and reported too.
    for (int k = 0; k <= count; k++) {
        bool zero = k < count && f[2 * k] == 0 && f[2 * k + 1] == 0;
        if (zero && start < 0) start = k;
        if (!zero && start >= 0) {
            int len = k - start;
            if (len >= 64) {
                // Bits 0-13 hold the run length, capped at 0x3FFF, bits 14-27 the first frame, and
                // bit 28 marks the output side. A run of 100 frames from frame 10 packs to 100 +
                // 10 * 16384 = 163940.
                uint32_t packed =
                    (uint32_t)(len > 0x3FFF ? 0x3FFF : len) | ((uint32_t)(start & 0x3FFF) << 14) | output_bit;
                audio_trace_event(AUDIO_EV_XA_ZERO, block, packed);
            }
            start = -1;
        }
    }
}

void decode_xa(const uint8_t* raw, int32_t block) {
    uint8_t file = raw[16], channel = raw[17], coding = raw[19];
    // The decoder history carries over from one sector to the next of the same stream. A new file,
    // channel or coding starts from zero history, since old samples would distort the first
    // blocks.
    if (!g_cd.xa_stream_active || file != g_cd.xa_stream_file || channel != g_cd.xa_stream_channel ||
        coding != g_cd.xa_stream_coding) {
        g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = 0;
        g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
        g_cd.xa_stream_file = file;
        g_cd.xa_stream_channel = channel;
        g_cd.xa_stream_coding = coding;
        g_cd.xa_stream_active = 1;
    }
    static int16_t in[XA_MAX_INPUT_FRAMES * 2];
    static int16_t out[XA_MAX_OUTPUT_FRAMES * 2];
    int n_in = cdrom_xa_decode_sector(raw + 24, coding & 1, g_cd.xa_hist_l, g_cd.xa_hist_r, in);
    int rate = ((coding >> 2) & 3) == 0 ? 37800 : 18900;
    int n_out = cdrom_xa_resample(in, n_in, rate, out);
    // Volume goes on after resampling, so the zero-run report for out also shows silence made by
    // the volume, while the one for in shows silence in the decoded sector.
    cdrom_apply_volume(out, n_out, g_cd.cd_decode_vol);
    cd_audio_push(out, n_out);
    trace_cdrom(
        'A', 0,
        (int32_t)((uint32_t)file << 24 | (uint32_t)channel << 16 | (uint32_t)coding << 8 | ((n_out / 32) & 0xFF)));
    report_zero_runs(in, n_in, block, 0);
    report_zero_runs(out, n_out, block, 1u << 28);
}

}  // namespace

// ---- ring helpers ----

int cd_slot_unread(const CdSlot* s) { return s->count > 0 && s->pos < s->count; }
int cd_current_slot_unread() { return cd_slot_unread(&g_cd.ring[g_cd.ring_read]); }

// A slot with nothing left counts as starved only when the writer has already moved on to another
// slot; with both indexes equal there is no newer sector to take.
void cd_note_starved() {
    if (g_cd.ring_read != g_cd.ring_write) g_cd_counters.ring_starved++;
}

// Emptying the counts is enough, the bytes stay. The writer steps before it stores, so the first
// sector after a clear lands in slot 1 while ring_read is still on the empty slot 0.
void cd_ring_clear() {
    for (CdSlot& s : g_cd.ring) {
        s.count = 0;
        s.pos = 0;
    }
    g_cd.ring_write = 0;
    g_cd.ring_read = 0;
}

// Drops the schedule and any data-ready still waiting, but leaves the ring, stat_reg and
// xa_data_end_pending alone. Sectors already in the ring stay readable, and an end of file found
// by read_sector_at is still announced.
void cd_stop_read() {
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    g_cd.next_due = 0;
    g_cd.pending_dataready = 0;
    g_cd.pending_present_due = 0;
}

void cd_stop_cdda() {
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_delay = 0;
    g_cd.cdda_data_end_pending = 0;
    g_cd.stat_reg &= (uint8_t)~0x80;
}

void cd_xa_reset() {
    g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = 0;
    g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
    g_cd.xa_stream_file = g_cd.xa_stream_channel = g_cd.xa_stream_coding = 0xFF;
    g_cd.xa_stream_active = 0;
}

// Positions here are binary, not BCD: 0:01:74 becomes 0:02:00. Minutes have no upper limit.
void cd_advance_read_position() {
    if (++g_cd.read_sect >= 75) {
        g_cd.read_sect = 0;
        if (++g_cd.read_sec >= 60) {
            g_cd.read_sec = 0;
            g_cd.read_min++;
        }
    }
}

// ---- reading ----

void start_read_stream(uint8_t cmd) {
    cd_stop_cdda();
    cd_ring_clear();
    // With the request bit down, cdrom_dma_read returns 0 and cdrom_dma_ready says no until the
    // bit is set again.
    g_cd.request_reg &= 0x7F;
    g_cd.pending_dataready = 0;
    g_cd.pending_present_due = 0;
    if (g_cd.mode_reg & 0x40) {
        cd_xa_reset();
        cd_audio_reset();
    }
    g_cd.setloc_pending = 0;
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
    g_cd.read_cmd = cmd;
    // The first sector takes two periods, so at double speed without a speed-up d is 2 * 225792 =
    // 451584 cycles. read_delay counts down and drives the read; next_due is only its absolute
    // copy.
    int32_t d = cd_sector_delay(1);
    g_cd.read_delay = d;
    g_cd.next_due = cd_now() + (uint64_t)d;
    g_cd.accel_block_accum = 0;
    cd_timing_stream_start();
    cd_probe(CD_PROBE_READ_START, d);
    g_cd.reading = 1;
    g_cd.stat_reg |= 0x20;
    g_diag_links.event_ring_record_aux(9, 18, (uint32_t)d);
    cd_read_start_log(d);
}

// Fetches one sector and sends it to the XA decoder, to the ring, or nowhere. The result is 1 only
// for the ring, and read_step raises data-ready on that alone. A missing disc or failed read still
// delivers a sector, filled with zeros.
int read_sector_at(int minute, int second, int sector) {
    int32_t b = cd_msf_to_lba(minute, second, sector);
    static uint8_t raw[CD_RAW_BYTES];
    uint8_t user[2048];
    int have_raw = 0;
    memset(user, 0, sizeof user);
    if (g_cd.iso && b >= 0) {
        if (iso_read_raw_sector(g_cd.iso, (uint32_t)b, raw, CD_RAW_BYTES)) {
            have_raw = 1;
            memcpy(user, raw + 24, 2048);
        } else if (!iso_read_sector(g_cd.iso, (uint32_t)b, user, 2048)) {
            memset(user, 0, sizeof user);
        }
    }
    // raw is static and keeps the previous sector when the raw read fails, so its header and
    // subheader are looked at only under have_raw.
    uint8_t mode = have_raw ? raw[15] : 0;
    uint8_t sub[4] = {0, 0, 0, 0};
    if (have_raw && mode == 2) memcpy(sub, raw + 16, 4);
    const uint8_t file = sub[0], channel = sub[1], submode = sub[2], coding = sub[3];
    // Both the real-time bit 0x40 and the audio bit 0x04 must be set: submode 0x64 passes, 0x04
    // alone does not.
    const int is_xa_audio = mode == 2 && (submode & 0x44) == 0x44;
    const int filter_on = (g_cd.mode_reg & 0x08) != 0;
    const int filter_match = file == g_cd.filter_file && channel == g_cd.filter_channel;

    int decoded = 0;
    if (mode == 2 && (g_cd.mode_reg & 0x40) && !g_cd.cd_muted && is_xa_audio) {
        if (!filter_on || filter_match) {
            int rate_code = (coding >> 2) & 3;
            // Only 4-bit samples at rate code 0 or 1 are decoded. Coding 0x01 passes; 0x11 has
            // 8-bit samples, so it is traced and left undecoded.
            if (((coding >> 4) & 3) == 0 && rate_code <= 1) {
                decode_xa(raw, b);
                decoded = 1;
            } else {
                trace_cdrom('X', 0, (int32_t)((uint32_t)file << 16 | (uint32_t)channel << 8 | coding));
            }
        } else {
            trace_cdrom('a', 0, (int32_t)((uint32_t)file << 16 | (uint32_t)channel << 8 | coding));
        }
    }
    // With the filter on, undecoded XA audio stays out of the ring even if file and channel match,
    // as when the drive is muted. With the filter off it is delivered like data.
    const int withheld = !decoded && filter_on && is_xa_audio;
    const int delivered = !decoded && !withheld;

    // End of file (0x80) on an audio sector (0x04). The flag is set before the stop and survives
    // it; read_step then sees reading at 0 and schedules no further sector.
    if ((submode & 0x84) == 0x84 && (!filter_on || filter_match)) {
        g_cd.xa_data_end_pending = 1;
        if (g_cd.mode_reg & 0x02) cd_stop_read();
    }

    if (delivered) {
        // The writer does not wait for the reader: after slot 7 comes slot 0, and an unread sector
        // there is overwritten and counted as dropped.
        int slot = (g_cd.ring_write + 1) % CD_RING_SLOTS;
        CdSlot& s = g_cd.ring[slot];
        if (cd_slot_unread(&s)) g_cd_counters.ring_dropped++;
        s.count = 0;
        s.pos = 0;
        if ((g_cd.mode_reg & 0x20) && have_raw) {
            memcpy(s.data, raw + 12, CD_SLOT_BYTES);
            s.count = CD_SLOT_BYTES;
        } else if (g_cd.mode_reg & 0x20) {
            // Without the raw sector its header is rebuilt from the address: LBA 16 gives a = 166,
            // so 00:02:16 in BCD, then mode 2 and a zeroed subheader. 12 header bytes and 2048 of
            // data make 2060.
            int32_t a = b + 150;
            s.data[0] = cd_bcd(a / 4500);
            s.data[1] = cd_bcd((a % 4500) / 75);
            s.data[2] = cd_bcd(a % 75);
            s.data[3] = 0x02;
            memset(s.data + 4, 0, 8);
            memcpy(s.data + 12, user, 2048);
            s.count = 2060;
        } else {
            memcpy(s.data, user, 2048);
            s.count = 2048;
        }
        g_cd.ring_write = slot;
        memcpy(g_cd.last_sector_buffer, s.data, (size_t)s.count);
        g_cd.last_sector_size = s.count;
        cd_burst_note_sector();
        if (cd_warm_route_active()) g_cd_warm_counters.sectors++;
    } else {
        memcpy(g_cd.last_sector_buffer, user, 2048);
        memset(g_cd.last_sector_buffer + 2048, 0, CD_SLOT_BYTES - 2048);
        g_cd.last_sector_size = 2048;
    }

    cd_sector_history(b, delivered ? g_cd.ring[g_cd.ring_write].count : 2048,
                      delivered ? g_cd.ring[g_cd.ring_write].data : user, (uint8_t)have_raw, mode, sub,
                      (uint8_t)delivered, (uint8_t)decoded, (uint8_t)withheld);
    g_cd.last_sector_lba = b;
    // This is the drive's mode register; the mode byte from the sector's own header goes to
    // last_sector_raw_mode.
    g_cd.last_sector_mode = g_cd.mode_reg;
    g_cd.last_sector_frame = (int32_t)cd_frame();
    g_cd.last_sector_have_raw = (uint8_t)have_raw;
    g_cd.last_sector_raw_mode = mode;
    g_cd.last_sector_xa_file = file;
    g_cd.last_sector_xa_channel = channel;
    g_cd.last_sector_xa_submode = submode;
    g_cd.last_sector_xa_coding = coding;
    trace_cdrom('S', 0, b);
    if (!delivered)
        trace_cdrom('s', 0,
                    (int32_t)((uint32_t)file << 24 | (uint32_t)channel << 16 | (uint32_t)submode << 8 | coding));
    return delivered;
}

// ---- CD audio ----

void deliver_cdda_data_end() {
    // While the guest has an interrupt unacknowledged the flag stays up, and cdrom_advance tries
    // again on each step.
    if (!g_cd.cdda_data_end_pending || g_cd.irq_flag != 0) return;
    g_cd.cdda_data_end_pending = 0;
    cd_set_response(&g_cd.stat_reg, 1);
    set_irq(4);
    present_cdrom_irq();
}

void cd_play_cdda_sector() {
    IsoDisc* iso = g_cd.iso;
    uint8_t buf[CD_RAW_BYTES];
    // A sector that cannot be read plays as silence, so position and timing keep moving.
    if (!iso || g_cd.cdda_lba < 0 || !iso_read_cdda_sector(iso, (uint32_t)g_cd.cdda_lba, buf, CD_RAW_BYTES))
        memset(buf, 0, sizeof buf);
    int16_t frames[588 * 2];
    for (int k = 0; k < 588 * 2; k++) frames[k] = (int16_t)(buf[2 * k] | buf[2 * k + 1] << 8);

    int32_t track = g_cd.cdda_track;
    int32_t track_start = iso ? (int32_t)iso_cdda_track_start_lba(iso, track) : 0;
    int32_t a = g_cd.cdda_lba + 150;
    if (a < 0) a = 0;
    int sect = a % 75;
    // Reports fall on frames 0, 10, 20 up to 70 of a second. One that meets an unacknowledged
    // interrupt is skipped, not kept for later.
    if ((g_cd.mode_reg & 0x04) && sect % 10 == 0 && g_cd.irq_flag == 0) {
        int32_t peak = 0;
        for (int k = 0; k < 588; k++) {
            int32_t v = frames[2 * k];
            if (v < 0) v = -v;
            if (v > peak) peak = v;
        }
        if (peak > 0x7FFF) peak = 0x7FFF;
        uint8_t r[8];
        r[0] = g_cd.stat_reg;
        r[1] = cd_bcd(track);
        r[2] = g_cd.cdda_lba >= track_start ? 1 : 0;
        // Even tens give the disc position, odd tens the position in the track with 0x80 on the
        // seconds. LBA 985 in a track from 0 has a = 1135 and sect 10, so it reports 00, 0x93,
        // 0x10.
        if (((sect / 10) & 1) == 0) {
            r[3] = cd_bcd(a / 4500);
            r[4] = cd_bcd((a % 4500) / 75);
            r[5] = cd_bcd(sect);
        } else {
            int32_t d = g_cd.cdda_lba - track_start;
            if (d < 0) d = -d;
            r[3] = cd_bcd(d / 4500);
            r[4] = (uint8_t)(cd_bcd((d % 4500) / 75) | 0x80);
            r[5] = cd_bcd(d % 75);
        }
        r[6] = (uint8_t)(peak & 0xFF);
        r[7] = (uint8_t)(peak >> 8);
        cd_set_response(r, 8);
        set_irq(1);
        present_cdrom_irq();
    }

    if (g_cd.cd_muted) memset(frames, 0, sizeof frames);
    cdrom_apply_volume(frames, 588, g_cd.cd_decode_vol);
    cd_audio_push(frames, 588);
    g_cd.cdda_sectors_played++;
    trace_cdrom('d', 0, g_cd.cdda_lba, (uint8_t)track);
    // Adding the period keeps the overshoot: a delay of -1000 becomes 450584, so playback does not
    // drift.
    g_cd.cdda_delay += CD_PERIOD_1X;
    g_cd.cdda_lba++;

    int tracks = iso ? iso_cdda_track_count(iso) : 0;
    bool goes_on;
    if (track > 0 && track < tracks) {
        int32_t next = (int32_t)iso_cdda_track_pregap_lba(iso, track + 1);
        goes_on = next != 0 && g_cd.cdda_lba < next;
    } else {
        int32_t count = iso ? (int32_t)iso_cdda_sector_count(iso) : 0;
        goes_on = count != 0 && g_cd.cdda_lba < count;
    }
    if (goes_on) return;
    // With no disc tracks is 0, so track >= tranks ends the test before iso is used. When the next
    // track is audio, cdda_lba is left alone and its pregap plays through.
    if ((g_cd.mode_reg & 0x02) || track >= tracks || !iso_cdda_track_is_audio(iso, track + 1)) {
        cd_stop_cdda();
        g_cd.cdda_data_end_pending = 1;
        deliver_cdda_data_end();
    } else {
        g_cd.cdda_track = track + 1;
    }
}

// ---- DMA channel 3 ----

extern "C" {

// Takes the next four bytes, low byte first. With the request bit down or fewer than four bytes
// left it returns 0 and pos does not move.
uint32_t cdrom_dma_read(void) {
    CdSlot& s = g_cd.ring[g_cd.ring_read];
    if (!(g_cd.request_reg & 0x80) || s.count - s.pos < 4) return 0;
    const uint8_t* p = s.data + s.pos;
    uint32_t w = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    s.pos += 4;
    if (dma_trace_on()) trace_cdrom('D', 0, (int32_t)w, 4);
    return w;
}

int cdrom_dma_ready(void) {
    const CdSlot& s = g_cd.ring[g_cd.ring_read];
    if ((g_cd.request_reg & 0x80) && s.count - s.pos >= 4) return 1;
    if (!cd_slot_unread(&s)) cd_note_starved();
    return 0;
}

int cdrom_dma_requested(void) { return (g_cd.request_reg & 0x80) != 0; }

// Counts the whole slot, not what is left of it: 2048 bytes give 512 words, 2340 give 585. For an
// empty slot the size follows from the mode register.
uint32_t cdrom_dma_sector_word_count(void) {
    int32_t c = g_cd.ring[g_cd.ring_read].count;
    if (c <= 0) c = (g_cd.mode_reg & 0x20) ? CD_SLOT_BYTES : 2048;
    return (uint32_t)(c + 3) / 4;
}

}  // extern "C"
