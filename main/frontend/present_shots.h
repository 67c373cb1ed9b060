// Screenshots and presentation records: a screenshot request handed from another thread to
// the next present and written as an uncompressed PNG (diag/png_write.h), and two rings of fixed records (one per
// presentation decision, one per change of the disc-loading state) read back by sequence.
#pragma once

#include <cstdint>
#include <cstdio>

struct SDL_Renderer;

// 1 queued, 0 refused (null or empty path, longer than 511 characters, headless, Vulkan). A
// request while one is pending replaces its path. Any thread.
int present_shot_request(const char* path);
// 1 with the path copied and the request cleared, 0 when none is pending or the buffer is unusable.
int present_shot_take(char* buffer, int size);
void present_shot_done(int ok);
unsigned present_shot_seq(void);
unsigned present_shot_ok(void);
// Takes a pending request from the renderer's target and ends it with one present_shot_done.
void present_shot_take_from_renderer(SDL_Renderer* renderer);

enum PresPathKind : uint8_t { PRES_BLANK = 0, PRES_NATIVE43 = 1, PRES_WIDE = 2, PRES_CANONICAL = 3 };
const char* pres_path_name(uint8_t kind);

struct PresRecord {
    uint32_t frame;
    uint16_t display_width, height, present_width, nw_extra;
    uint8_t kind, fallback, game_mode, native43_request;
    int32_t tag_age;
    uint16_t gte_verts, ovh_prims;
    uint8_t backdrop_veto;
};
struct LoadTransitionRecord {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t load_run;
    uint8_t read, load, turbo;
};

PresRecord* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t height, uint16_t present_width);
uint64_t present_ring_total(void);
int present_ring_get(uint64_t seq, PresRecord* out);
void load_transition_append(uint16_t load_run, uint8_t read, uint8_t load, uint8_t turbo);
uint64_t load_transition_total(void);
int load_transition_get(uint64_t seq, LoadTransitionRecord* out);
