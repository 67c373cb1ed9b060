/*
 * Answers the headset calls from one static set of blank records. Enabling, shutting down,
 * recentring and reading the input each clear the hands record through hands_reset, which gives it
 * a fresh sequence number and age -1. The frame calls return 0 or do nothing, and no function here
 * sets a running flag, so the session never counts as active.
 */
#include "render/effects/headset.h"

#include <cstring>

namespace {

struct Headset {
    OpenXrInput input;
    OpenXrHands hands;
    // Kept outside hands, because clearing that record would otherwise restart its numbering.
    uint64_t hands_sequence;
    OpenXrStats stats;
};
Headset g_xr{};

void hands_reset() {
    g_xr.hands.size = sizeof g_xr.hands;
    g_xr.hands.sequence = ++g_xr.hands_sequence;
    g_xr.hands.age_ms = -1;
}

}  // namespace

extern "C" {

int psx_openxr_enable(int on) {
    g_xr.input = OpenXrInput{};
    g_xr.hands = OpenXrHands{};
    hands_reset();
    g_xr.stats = OpenXrStats{};
    std::strcpy(g_xr.stats.stage, "not_compiled");
    return on == 0 ? 1 : 0;
}

void psx_openxr_shutdown(void) {
    g_xr.stats.enabled = 0;
    g_xr.input = OpenXrInput{};
    g_xr.hands = OpenXrHands{};
    hands_reset();
}

void psx_openxr_recenter(void) {
    g_xr.hands = OpenXrHands{};
    hands_reset();
}

int psx_openxr_input(OpenXrInput* out) {
    if (!out || out->size != sizeof(OpenXrInput)) return 0;
    // Saved before the record is cleared, so the number grows by one with each successful call;
    // psx_openxr_enable starts it again from 0.
    const uint64_t sequence = g_xr.input.sequence;
    g_xr.input = OpenXrInput{};
    g_xr.input.size = sizeof(OpenXrInput);
    g_xr.input.sequence = sequence + 1;
    hands_reset();
    *out = g_xr.input;
    return 1;
}

int psx_openxr_hands(OpenXrHands* out) {
    if (!out || out->size != sizeof(OpenXrHands)) return 0;
    *out = g_xr.hands;
    // Until the first reset the stored record is all zero, so size and age are also set on the
    // copy.
    out->size = sizeof(OpenXrHands);
    out->age_ms = -1;
    return 1;
}

void psx_openxr_input_snapshot(OpenXrInput* out) {
    if (out) *out = g_xr.input;
}

void psx_openxr_stats(OpenXrStats* out) {
    if (out) *out = g_xr.stats;
}

int psx_openxr_session_active(void) {
    const OpenXrStats& s = g_xr.stats;
    return (s.compiled | s.enabled | s.initialized | s.running) != 0;
}

int psx_openxr_view(void) { return 0; }
int psx_openxr_begin(uint32_t, uint32_t, double) { return 0; }
int psx_openxr_quad(void) { return 0; }
int psx_openxr_end(int, OpenXrCopyFn) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}
int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }
}
