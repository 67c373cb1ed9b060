// Overlay capture: the additive store of executed overlay code and its durable history, the
// preservation of that evidence before disc loads overwrite it, and autocapture, which snapshots
// the evidence once per busy stretch of frames and asks the code provider for a compiler run.
#pragma once

#include <cstdint>
#include <cstdio>

struct CodeProvider;

// Every evidence bitmap holds one bit per 32-bit word of 8 MiB of RAM; the three segment planes
// (KUSEG, KSEG0, KSEG1) lie one after the other at this stride.
constexpr uint32_t CAPTURE_BITMAP_WORDS = 0x800000u >> 7;
constexpr uint32_t CAPTURE_PATH_MAX = 768;
constexpr uint64_t CAPTURE_FNV_START = 0x14650FB0739D0383ull;

// ---- Capture files ----
int overlay_capture_set_path(const char* path);
int overlay_capture_init(const char* dir);
int overlay_capture_set_out_dir(const char* dir);
const char* overlay_capture_path(void);
void overlay_capture_configure_history(int on, const char* persist_dir, const char* game_id);
// One store from a snapshot of the evidence: its content hash, or 0 when no store was committed.
uint64_t write_and_commit_snapshot(uint32_t mask_words, const uint32_t* page_mask, const uint32_t* dispatch,
                                   const uint32_t* segments, const uint32_t* executed, const uint8_t* ram,
                                   const char* reason, uint64_t sequence);
int write_json_window(std::FILE* f, uint32_t first_page, uint32_t end_page, int* first_entry, const uint32_t* page_mask,
                      uint32_t mask_words, const uint32_t* dispatch, const uint32_t* segments, const uint32_t* executed,
                      const uint8_t* ram);
uint64_t capture_fnv64(uint64_t hash, const void* data, size_t size);
// Forgets the path, history and commit order (tests).
void overlay_capture_files_reset(void);

// ---- Evidence snapshots and disc loads ----
struct CaptureSnapshot {
    uint8_t* ram;
    uint32_t ram_size;
    uint32_t* dispatch;
    uint32_t* segments;  // three planes
    uint32_t* executed;
    uint32_t* page_mask;
    uint32_t mask_words;
    uint64_t result;  // content hash once written, 0 before or after a failed write
    uint64_t sequence;
    uint64_t next_retry_frame;
    uint32_t attempts;
};

void overlay_capture_set_enabled(int flag);
int overlay_capture_enabled(void);
int overlay_capture_active(void);
extern "C" void overlay_capture_before_dma(uint32_t offset, uint32_t length);
extern "C" void overlay_capture_on_dma(uint32_t offset, uint32_t length, const uint8_t* bytes);
uint32_t overlay_capture_count(void);
uint64_t overlay_capture_write_current(const char* reason, uint32_t start, uint32_t end, int widen);
uint64_t overlay_capture_write_json(void);
uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t size);
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end);
void capture_snapshot_free(CaptureSnapshot* s);
uint64_t capture_snapshot_write(CaptureSnapshot* s, const char* reason);
void capture_executed_pages(uint32_t* page_mask, uint32_t words, const uint32_t* executed, uint32_t start, uint32_t end,
                            int widen);
// Clears every evidence bitmap (a new epoch for all pages).
void capture_clear_all_evidence(void);
int preserve_writer_start(void);
// Hands a snapshot to the preserve writer; 0 when it cannot take it (the caller keeps it).
int preserve_queue_push(CaptureSnapshot* s);
void overlay_capture_wait_pending(void);
uint32_t overlay_capture_preserve_queued(void);
// Bounds: items waiting for the preserve writer, and bytes the load table keeps.
constexpr uint32_t CAPTURE_PRESERVE_QUEUE_MAX = 8;
constexpr uint32_t CAPTURE_LOAD_TABLE_MAX = 4096;
constexpr uint64_t CAPTURE_LOAD_TABLE_BYTES_MAX = 32ull << 20;
// Stops the writer, frees the load table and makes capture inactive (tests).
void overlay_capture_reset(void);

// ---- Autocapture ----
void overlay_autocapture_set_enabled(int flag);
void overlay_autocapture_tick(void);
void overlay_autocapture_shutdown(void);
void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* capture_active, int* writer_state, int* job_held, uint32_t* job_attempts,
                                   int* provider_pending, uint32_t* provider_attempts);
int autocap_write_start(void);
void autocap_provider_request_try(const CodeProvider* provider, uint64_t frame);
// The periodic writer's job, handed over at shutdown (null when none); the writer becomes idle.
CaptureSnapshot* overlay_autocapture_take_job(void);
// Resets all state; the millisecond clock and the provider can be replaced (tests; null: the
// host clock and the active code provider).
void overlay_autocapture_reset(uint64_t (*clock_ms)(void), const CodeProvider* provider);
