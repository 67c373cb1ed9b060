// Frame latency ring: for each host frame, when input was sampled, when pacing released the
// frame and when the buffer swap began and ended; summaries of the last frames as frame-period
// and latency statistics. Written from whichever thread presents, read by the diagnostics.
#pragma once

#include <cstdint>

enum { LATENCY_RING_FRAMES = 4096 };

// Opens the next frame record and stamps its input now.
void latency_ring_frame_begin(void);
// Stamps mark 1 (paced), 2 (swap begin) or 3 (swap end) of the current frame; other numbers, or
// no frame begun yet, are ignored.
void latency_ring_mark(int stage);
void latency_ring_restamp_input(void);
// At most 15 characters are kept; null is ignored.
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
// Statistics of the last n frames (n <= 0: 240); returns the characters written.
int latency_ring_summary_json(char* buf, int size, int n);
// The stamps of the last n frames (n <= 0: 120) in microseconds from the first one's input.
int latency_ring_dump_json(char* buf, int size, int n);

// Tests: a counter and its frequency (null: the host's monotonic clock in ns), and an empty
// ring with the names unset.
void latency_ring_set_clock(uint64_t (*counter)(void), uint64_t frequency);
void latency_ring_reset(void);
