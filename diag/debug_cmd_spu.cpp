// Sound processor and host audio commands: the SPU's registers, voices, sound RAM and event
// ring, the audio trace's taps and events, and the host output stage. Only "spu_events_reset"
// changes anything (it empties the SPU's event ring).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "runtime/audio/host_audio.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu.h"

namespace {

using ull = unsigned long long;

// 524288 bytes. The highest address, 0x7FFFF, fits the five hex digits used in the replies.
constexpr uint32_t kSpuRamBytes = 512u * 1024;
// One bit per voice gives the 24-bit masks, printed as six hex digits.
constexpr uint32_t kVoices = 24;

// Common reply for the handlers here that cannot get memory. They must release what they already
// hold before calling it.
void send_alloc_error(int32_t id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id); }

// Combines two snapshots taken one after the other: d supplies levels and frame counters, g the
// register and reverb state. Both start zeroed.
void handle_spu_status(int32_t id, const char*) {
    SpuDebugInfo d{};
    SpuGlobalState g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // %06X and %05X set only a minimum width. The masks cut voice masks to 24 bits, addresses to
    // 20 and the capture position to 12, so no field grows longer.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.ctrl, d.active_mask & 0xFFFFFFu, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
        static_cast<ull>(d.render_frames), static_cast<ull>(d.nonzero_frames), d.last_peak, d.peak,
        static_cast<uint32_t>(d.cd_frames), static_cast<ull>(d.cd_push_frames), static_cast<ull>(d.cd_overflow_frames),
        static_cast<ull>(d.cd_underflow_frames), g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu,
        g.endx & 0xFFFFFFu, g.irq_flag, g.irq_addr & 0xFFFFFu, g.reverb_on, g.reverb_mbase & 0xFFFFFu,
        g.reverb_cur & 0xFFFFFu, g.capture_pos & 0xFFFu, g.noise_lfsr, g.sweep_l_mask & 0xFFFFFFu,
        g.sweep_r_mask & 0xFFFFFFu, g.sweep_main);
}

// Writes the global registers once and then one object per voice, inactive voices included, so the
// array has 24 entries whatever is playing.
void handle_spu_voices(int32_t id, const char*) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    DebugText t;
    // A fixed size is enough because the number of voices is fixed: 16384 over 24 rows is about
    // 680 bytes each, header included. Keep this in mind when adding fields.
    if (!debug_text_open(&t, 16384)) return send_alloc_error(id);
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
                   "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
                   "\"active_mask\":\"0x%06X\",\"voices\":[",
                   id, g.ctrl, g.main_vol_l, g.main_vol_r, g.kon, g.koff, g.pmon, g.non, g.eon, g.endx, g.active_mask);
    for (uint32_t v = 0; v < kVoices; ++v) {
        // Declared inside the loop so that each voice starts from zeroes and no value carries over
        // from the previous one.
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // start and loop are held in units of 8 bytes and scaled to byte addresses, so 0x0200
        // prints as 0x01000; cur_addr and repeat_addr are printed unscaled. The cast on env keeps
        // a negative value to four digits, -1 being 0xFFFF.
        debug_text_put(&t,
                       "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                       "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                       "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                       "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                       v ? "," : "", static_cast<int>(v), s.active, s.vol_l, s.vol_r, s.pitch,
                       static_cast<uint32_t>(s.start) * 8, static_cast<uint32_t>(s.loop) * 8, s.adsr_lo, s.adsr_hi,
                       s.cur_addr, s.repeat_addr, s.flags, s.sample_idx, s.phase, static_cast<uint16_t>(s.env),
                       s.env_phase, s.vol_cur_l, s.vol_cur_r);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// Answers a stretch of sound RAM as hex, 16 bytes by default. The len in the reply is what was
// read, not what was asked for.
void handle_spu_ram(int32_t id, const char* line) {
    const long addr = json_get_num_or(line, "addr", 0);
    const long len = json_get_count(line, "len", 16, 4096);
    // The size must not be less than the limit given to json_get_count above, since len bytes may
    // be written here.
    uint8_t bytes[4096];
    const uint32_t a = static_cast<uint32_t>(addr);
    // Only the start address is tested here; how far the read goes is taken from the return value.
    // A start at or past 0x80000, or a negative one made large by the cast, gives a successful
    // reply with len 0 and empty hex.
    const uint32_t got = a < kSpuRamBytes ? spu_ram_peek(a, bytes, static_cast<uint32_t>(len)) : 0;
    // The extra byte holds the terminator, and it also keeps the request above zero when nothing
    // was read.
    char* hex = static_cast<char*>(std::malloc(static_cast<size_t>(got) * 2 + 1));
    if (!hex) return send_alloc_error(id);
    // Uppercase digits, unlike the card dump, which answers in lowercase.
    static const char kHex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < got; ++i) {
        hex[i * 2] = kHex[bytes[i] >> 4];
        hex[i * 2 + 1] = kHex[bytes[i] & 15];
    }
    hex[got * 2] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, a, got, hex);
    std::free(hex);
}

// The kind is an index into the table. A new name needs the bound of 5 raised as well, or it will
// still read "?".
const char* spu_event_name(uint8_t kind) {
    static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind <= 5 ? kNames[kind] : "?";
}

// Copies events into a temporary array first and formats them afterwards. count in the reply is
// the number returned, while total comes from the ring's own counter.
void handle_spu_events(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 256, 4096);
    SpuEvent* ev = static_cast<SpuEvent*>(std::malloc(sizeof(SpuEvent) * static_cast<size_t>(count)));
    DebugText t{};
    // If the first allocation failed, the text is never opened; if the text failed, ev must be
    // released. free accepts null, so one branch serves both. The default of 256 events asks for
    // 256 * 256 + 256 = 65792 bytes, and a row stays below 200 characters.
    if (!ev || !debug_text_open(&t, static_cast<size_t>(count) * 256 + 256)) {
        std::free(ev);
        return send_alloc_error(id);
    }
    const uint32_t n = static_cast<uint32_t>(spu_event_get(ev, static_cast<uint32_t>(count)));
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                   static_cast<ull>(spu_event_total()), n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = ev[i];
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                       "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                       i ? "," : "", static_cast<ull>(e.seq), e.frame, spu_event_name(e.kind), e.voice, e.pitch,
                       e.address, e.env_lo, e.env_hi, e.vol_l, e.vol_r);
    }
    debug_text_put(&t, "]}");
    // Can go only after the last row, because e refers into this array.
    std::free(ev);
    debug_text_send(&t);
}

void handle_spu_events_reset(int32_t id, const char*) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Gathers three sources into one reply: the audio trace's counters, the host output stage under
// "out" and the SPU's output queue under "spu_out".
void handle_audio_stats(int32_t id, const char*) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    // Preset so that the reply has defined numbers even if the output stage fills none in. Read
    // "active" before trusting them: with legacy left false the mode says "bridge-pull" even when
    // no output runs.
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    bool legacy = false;
    int host_rate = 0;
    const bool active = psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &drops, &correction, &legacy, &host_rate);
    // The order must match the tap index used by the arrays in s and by audio_trace_tap_rate.
    static const char* const kTaps[3] = {"spu_out", "cd_in", "host"};
    // With the widest numbers a tap's text is about 150 characters, so 256 leaves room and
    // snprintf does not cut the JSON short.
    char taps[3][256];
    for (uint32_t i = 0; i < 3; ++i)
        std::snprintf(taps[i], sizeof taps[i],
                      "{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                      kTaps[i], static_cast<ull>(s.frames[i]), static_cast<ull>(s.nonzero[i]),
                      static_cast<ull>(s.audible[i]), s.peak[i], static_cast<uint32_t>(audio_trace_tap_rate(i)));
    // "underruns" appears twice with different origins: the outer one is the trace's count, the
    // one inside "out" comes from the host output stage.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"taps\":[%s,%s,%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
        "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
        "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
        "\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
        id, taps[0], taps[1], taps[2], static_cast<ull>(s.pump_calls), static_cast<ull>(s.pump_skips),
        static_cast<ull>(s.underruns), s.queue_hiwater, s.queue_lowater, static_cast<ull>(s.mutes),
        static_cast<ull>(s.unmutes), static_cast<ull>(s.events_total), active ? 1 : 0,
        legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms, static_cast<ull>(underruns),
        static_cast<ull>(drops), correction, spu_output_available(), static_cast<ull>(spu_output_overflow_drops()));
}

// Writes one tap's recorded audio to a WAV file and reports the frames written. path is the only
// required key; tap defaults to 0.
void handle_audio_wav(int32_t id, const char* line) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
        return;
    }
    const long tap = json_get_num_or(line, "tap", 0);
    char text[32];
    // Read as text so that base 0 accepts hex: "0x100" is 256, and a leading zero means octal, so
    // "010" is 8. Without the key, -1 reaches the writer as 4294967295.
    const long start = json_get_str(line, "start", text, sizeof text) ? std::strtol(text, nullptr, 0) : -1;
    (void)json_get_num_or(line, "count", 0);
    // A client's name reaches the writer only as a file under the diagnostics' folder.
    char where[1024];
    // Replacing a file has to be requested with exactly 1; any other value counts as no.
    if (!debug_files_path(path, json_get_num_or(line, "overwrite", 0) == 1, where, sizeof where)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"bad path\"}", id);
        return;
    }
    const long long frames = audio_trace_dump_wav(static_cast<uint32_t>(tap), where, static_cast<uint32_t>(start));
    // Only a negative result is a failure; zero frames would still be answered as success.
    if (frames < 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}", id);
        return;
    }
    // The rate and total are asked for only after the dump has succeeded, so a tap number the
    // writer refused does not get this far.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id,
                          static_cast<int>(tap), frames, static_cast<uint32_t>(audio_trace_tap_rate(static_cast<uint32_t>(tap))),
                          static_cast<ull>(audio_trace_tap_total(static_cast<uint32_t>(tap))));
}

// Kinds 1 to 10 have names; 0 and anything above 10 read "?". The bound and the table must grow
// together.
const char* audio_event_name(uint16_t kind) {
    static const char* const kNames[] = {"?",      "REG",     "RENDER", "SKIP", "UNDERRUN",  "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind <= 10 ? kNames[kind] : "?";
}

// Follows the same steps as handle_spu_events with its own limit of 8192 events.
void handle_audio_events(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 256, 8192);
    AudioTraceEvent* ev = static_cast<AudioTraceEvent*>(std::malloc(sizeof(AudioTraceEvent) * static_cast<size_t>(count)));
    DebugText t{};
    // Rows are shorter here, about 130 characters at most, so 192 each is enough: the default of
    // 256 events asks for 49408 bytes.
    if (!ev || !debug_text_open(&t, static_cast<size_t>(count) * 192 + 256)) {
        std::free(ev);
        return send_alloc_error(id);
    }
    const uint32_t n = static_cast<uint32_t>(audio_trace_events_get(ev, static_cast<uint32_t>(count)));
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                   static_cast<ull>(audio_trace_events_total()), n);
    for (uint32_t i = 0; i < n; ++i) {
        const AudioTraceEvent& e = ev[i];
        // The keys differ from the fields: "smp" is spu_frames, "a" is value cut to 32 bits and
        // "b" is arg. The last two are printed without padding.
        debug_text_put(&t, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                       i ? "," : "", static_cast<ull>(e.seq), static_cast<ull>(e.spu_frames), e.frame,
                       audio_event_name(e.kind), static_cast<uint32_t>(e.value), e.arg);
    }
    debug_text_put(&t, "]}");
    std::free(ev);
    debug_text_send(&t);
}

// The names are what a client sends. A handler added above stays unused until it has a row here.
const DebugCommand kCommands[] = {
    {"spu_status", handle_spu_status},
    {"spu_voices", handle_spu_voices},
    {"spu_ram", handle_spu_ram},
    {"spu_events", handle_spu_events},
    {"spu_events_reset", handle_spu_events_reset},
    {"audio_stats", handle_audio_stats},
    {"audio_wav", handle_audio_wav},
    {"audio_events", handle_audio_events},
};

}  // namespace

// Makes the table available outside this file under one name, with its length taken from the array
// itself.
const DebugCommandFamily kDebugSpuCommands = {"sound processor and host audio", kCommands,
                                              sizeof kCommands / sizeof kCommands[0]};
