// Host audio pump, pull callback and start-up.
#include "runtime/audio/host_audio.h"

#include <cmath>
#include <cstdlib>

#include "platform/sdl_compat.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/env_switch.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu.h"

uint32_t sdl_audio_fadein_left;
int g_audio_cycle_resync;
int g_audio_unmute_resync;
uint64_t g_legacy_underruns;
uint64_t g_turbo_audio_sink_frames;
int g_audio_host_rate;
uint32_t sdl_audio_device;
int s_drc_ready;
rab_state s_drc;

namespace {

constexpr uint32_t PUMP_MAX_FRAMES = 2048;
constexpr uint32_t FADEIN_FRAMES = 1764;
constexpr uint32_t PUSH_QUEUE_LIMIT = 35280;  // 200 ms of 44.1 kHz stereo s16

// Neutral services for the slots a caller leaves empty.
int full_volume() { return 100; }
int not_resimulating() { return 0; }
constexpr HostAudioLinks kNeutralLinks = {.host_volume = full_volume, .resimulating = not_resimulating};

HostAudioLinks s_links = kNeutralLinks;
int s_audio_gate;
int16_t sdl_audio_buf[PUMP_MAX_FRAMES * 2];
// Keeps the empty queue before the pump's first queued block from counting as an underrun.
bool s_had_audio;
uint64_t s_prev_underruns;
int s_legacy = -1;

int host_volume() { return s_links.host_volume(); }

}  // namespace

// Copies the table and fills empty slots, so the links are called without null tests.
void host_audio_set_links(const HostAudioLinks* links) {
    s_links = links ? *links : kNeutralLinks;
    if (!s_links.host_volume) s_links.host_volume = full_volume;
    if (!s_links.resimulating) s_links.resimulating = not_resimulating;
}

void host_audio_set_gate(int gate) { s_audio_gate = gate; }
int host_audio_gate(void) { return s_audio_gate; }

void host_audio_unmute(uint32_t fade_frames) {
    sdl_audio_fadein_left = fade_frames;
    g_audio_unmute_resync = 1;
}

uint32_t host_audio_take_fadein(void) {
    const uint32_t left = sdl_audio_fadein_left;
    sdl_audio_fadein_left = 0;
    return left;
}

// Skips the pump's fade and volume, so the samples go out as given. A frame is two 16-bit samples,
// hence four bytes each in the queue.
void host_audio_push(const int16_t* samples, uint32_t frames) {
    if (!sdl_audio_device) return;
    if (audio_legacy_mode()) {
        audio_trace_pcm(AUDIO_TAP_HOST, samples, (int)frames);
        psx_sdl_audio_queue(sdl_audio_device, samples, frames * 4);
    } else if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, samples, (int)frames);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

// Reads the switch once and keeps the answer, so the mode cannot change between opening the stream
// and pumping it.
bool audio_legacy_mode(void) {
    if (s_legacy < 0) s_legacy = env_switch_read("MORVEX_AUDIO_LEGACY", false) ? 1 : 0;
    return s_legacy == 1;
}

// Gate 2 does not count as suppression: output stays on and the mid-frame pump throws it away.
int spu_output_suppressed(void) {
    if (s_links.resimulating()) return 1;
    return s_audio_gate == 1 ? 1 : 0;
}

// Writes silence until start-up has readied the resampler, and again once shutdown has withdrawn
// it. It takes no lock of its own; the code that pushes into the ring holds the device lock.
void sdl_drc_callback(void*, uint8_t* buffer, int bytes) {
    int16_t* out = reinterpret_cast<int16_t*>(buffer);
    int frames = bytes / 4;
    if (!s_drc_ready) {
        for (int i = 0; i < bytes / 2; i++) out[i] = 0;
        return;
    }
    rab_pull(&s_drc, out, frames);
    audio_trace_pcm(AUDIO_TAP_HOST, out, frames);
}

// Decides first whether the output can take audio, then lets the SPU catch up and pops its frames
// even when they cannot be delivered, so a full queue or a missing device does not leave them
// piling up. With discard they are only counted.
void sdl_audio_pump(bool discard) {
    const bool legacy = audio_legacy_mode();
    bool queue_ok = false;
    uint32_t q = 0;
    if (!discard) {
        if (legacy && sdl_audio_device) {
            q = psx_sdl_audio_queued_size();
            if (q == 0 && s_had_audio) {
                g_legacy_underruns++;
                audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
                queue_ok = true;
            } else if (q > PUSH_QUEUE_LIMIT) {
                // queue_ok stays false, so this pass's frames are popped and dropped, which keeps
                // the delay from growing further.
                audio_trace_event(AUDIO_EV_SKIP, (int32_t)q, 0);
            } else {
                queue_ok = true;
            }
        } else if (!legacy && sdl_audio_device && s_drc_ready) {
            // After an unmute the underruns so far become the new baseline; otherwise only the
            // increase is traced, so 12 after 5 reports 7.
            if (g_audio_unmute_resync) {
                g_audio_unmute_resync = 0;
                s_prev_underruns = s_drc.underruns;
            } else if (s_drc.underruns > s_prev_underruns) {
                audio_trace_event(AUDIO_EV_UNDERRUN, (int32_t)(s_drc.underruns - s_prev_underruns), 1);
                s_prev_underruns = s_drc.underruns;
            }
            q = (uint32_t)s_drc.last_fill_ms;
            queue_ok = true;
        }
    }

    spu_catch_up();

    // Push mode also clears what the device has queued. Pull mode keeps the ring's contents and
    // only has a later pass forget its underruns. Either way nothing is popped in this pass.
    if (g_audio_cycle_resync == 1) {
        spu_output_flush();
        g_audio_cycle_resync = 0;
        if (legacy && sdl_audio_device)
            psx_sdl_audio_clear();
        else
            g_audio_unmute_resync = 1;
        return;
    }

    uint32_t n = spu_output_available();
    if (n == 0) return;
    // The buffer holds 2,048 frames: of 3,000 waiting, 952 are dropped and the rest popped.
    if (n > PUMP_MAX_FRAMES) {
        uint32_t excess = n - PUMP_MAX_FRAMES;
        spu_output_drop(excess);
        if (discard) g_turbo_audio_sink_frames += excess;
        n = PUMP_MAX_FRAMES;
    }
    audio_trace_event(AUDIO_EV_RENDER, (int32_t)n, q);
    uint32_t frames = spu_output_pop(reinterpret_cast<uint32_t*>(sdl_audio_buf), n);

    if (discard) {
        g_turbo_audio_sink_frames += frames;
        audio_trace_event(AUDIO_EV_SINK_DROP, (int32_t)frames, 0);
        return;
    }
    if (!queue_ok || !sdl_audio_device) return;

    // The ramp goes by the frames left, so it carries on across pumps: with 1,764 left the first
    // scale is 0; after 735 frames 1,029 are left and the next pass starts at about 0.42.
    if (sdl_audio_fadein_left > 0) {
        uint32_t f = sdl_audio_fadein_left;
        uint32_t m = f < frames ? f : frames;
        for (uint32_t i = 0; i < m; i++) {
            double scale = 1.0 - (double)(f - i) / FADEIN_FRAMES;
            for (int c = 0; c < 2; c++)
                sdl_audio_buf[2 * i + c] = (int16_t)std::trunc(sdl_audio_buf[2 * i + c] * scale);
        }
        sdl_audio_fadein_left -= m;
    }
    int v = host_volume();
    if (v < 100) {
        for (uint32_t i = 0; i < 2 * frames; i++) sdl_audio_buf[i] = (int16_t)(sdl_audio_buf[i] * v / 100);
    }

    if (legacy) {
        audio_trace_pcm(AUDIO_TAP_HOST, sdl_audio_buf, (int)frames);
        psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, frames * 4);
        s_had_audio = true;
    } else {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, sdl_audio_buf, (int)frames);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

void sdl_audio_pump_midframe(void) {
    if (s_audio_gate == 1) return;
    sdl_audio_pump(s_audio_gate == 2);
}

// Each pointer may be null. The queue figures also answer while pull mode has no ready resampler;
// the result is false only when there is no device either.
bool psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                         double* correction, bool* legacy, int* host_rate) {
    const bool push = audio_legacy_mode();
    bool ok;
    if (!push && s_drc_ready) {
        if (fill_ms) *fill_ms = s_drc.last_fill_ms;
        if (target_ms) *target_ms = s_drc.cfg.target_fill_ms;
        if (underruns) *underruns = s_drc.underruns;
        if (overflow_drops) *overflow_drops = s_drc.overflow_drops;
        if (correction) *correction = s_drc.last_correction;
        ok = true;
    } else {
        ok = sdl_audio_device != 0;
        // 44,100 frames of four bytes make 176,400 bytes a second, so 35,280 queued bytes give 200
        // ms.
        if (fill_ms) *fill_ms = ok ? psx_sdl_audio_queued_size() / 176400.0 * 1000.0 : 0.0;
        if (target_ms) *target_ms = 0.0;
        if (overflow_drops) *overflow_drops = 0;
        if (correction) *correction = 0.0;
        if (underruns) *underruns = g_legacy_underruns;
    }
    if (legacy) *legacy = push;
    if (host_rate) *host_rate = g_audio_host_rate;
    return ok;
}

void host_audio_start(int frequency, int buffer_ms) {
    if (sdl_audio_device) return;  // one stream per process
    audio_trace_init();
    const bool push = audio_legacy_mode();
    psx_sdl_audio_spec want{};
    want.rate = frequency;
    want.format = PSX_AUDIO_FORMAT_S16LE;
    want.channels = 2;
    want.frames = 1024;
    want.feed = push ? nullptr : sdl_drc_callback;
    psx_sdl_audio_spec have{};
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    if (sdl_audio_device) {
        if (!push) {
            rab_config cfg;
            rab_config_defaults(&cfg);
            // The SPU side stays at 44.1 kHz whatever rate was asked for; the output side follows
            // the rate the device opened with.
            cfg.input_rate = 44100.0;
            cfg.output_rate = have.rate;
            cfg.target_fill_ms = buffer_ms;
            psx_sdl_audio_lock(sdl_audio_device);
            s_drc_ready = rab_init(&s_drc, &cfg) == 0 ? 1 : 0;
            psx_sdl_audio_unlock(sdl_audio_device);
        }
        g_audio_host_rate = have.rate;
        audio_trace_set_tap_rate(AUDIO_TAP_HOST, have.rate);
        psx_sdl_audio_resume(sdl_audio_device, have.rate);
    }
    // Installed even when no device opened, so mid-frame pumps still drain the SPU output.
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    if (s_audio_gate != 1) sdl_audio_pump(false);
}

// The order matters: clearing the flag under the lock turns the callback to silence, and the ring
// is freed only after the stream is closed, so that the callback does not read freed memory.
// Zeroing the device lets host_audio_start open a stream again.
void host_audio_shutdown(void) {
    psx_sdl_audio_lock(sdl_audio_device);
    s_drc_ready = 0;
    psx_sdl_audio_unlock(sdl_audio_device);
    psx_sdl_audio_clear();
    psx_sdl_audio_close();
    rab_free(&s_drc);
    sdl_audio_device = 0;
    s_had_audio = false;
}
