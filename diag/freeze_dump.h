// The freeze dump: one JSON file per stall (or fatal stop) with the sampled counters, the
// watchdog's last samples, the diagnostic trace sections, native stacks of the watched thread,
// the guest registers, the scratchpad and a few RAM windows. Written only by the watchdog
// thread (or a test); each dump is a new file "psx_freeze_dump_<backend>_<epoch>_<seq>.json".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "diag/freeze_watchdog.h"

extern "C" {

// Writes a dump of the watchdog's last requested kind with these values; true when the file was
// written completely. False at once while another dump is being written; a file that could not
// be created (its name exists already) or written is not left behind.
bool freeze_dump_write(const FreezeSample* values);
// "psx_freeze_dump_%s_%lld_%u.json"; true only when it fits.
bool freeze_dump_format_path(char* out, size_t size, const char* backend, int64_t wall, uint32_t sequence);
// One JSON array of the watched thread's native stack frames; "[]" when it cannot be walked.
void freeze_dump_main_stack_json(FILE* file);
// The sequence number the next dump takes.
uint32_t freeze_dump_next_sequence(void);

// Trace sections whose stores are not kept: each writes "[]".
void debug_server_freeze_dump_wtrace_all_json(FILE* file, uint32_t max);
void debug_server_freeze_dump_wtrace_json(FILE* file, uint32_t max);
void debug_server_freeze_dump_sio_pc_json(FILE* file, uint32_t max);
void debug_server_freeze_dump_thread_trace_json(FILE* file, uint32_t max);
void debug_server_freeze_dump_restore_trace_json(FILE* file, uint32_t max);
void debug_server_freeze_dump_fn_entry_json(FILE* file, uint32_t max);
// The dirty-RAM interpreter keeps no block record with registers, so this writes "[]" as well.
void debug_server_freeze_dump_dirty_block_json(FILE* file, uint32_t max);

// Tests: the sequence back to 0.
void freeze_dump_reset(void);

}  // extern "C"
