// Determinism self-check (PSX_RB_SELFCHECK): every so many frames a raw snapshot is taken at
// a block edge, a window of frames is recorded (pad input and state digests), and the window
// is replayed three times from the snapshot with the recorded input, comparing the digests.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

#include "runtime/devices/pad_frame.h"

// How a replay hands a recorded pad frame to the serial port; the frontend installs its own
// (psx_pad_apply_to_sio). Without one the buttons and sticks go to the serial port directly.
typedef void (*PsxSelfcheckPadApply)(int port, const PsxNetPad* pad);
void psx_selfcheck_set_pad_apply(PsxSelfcheckPadApply apply);

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
extern "C" int psx_selfcheck_enabled(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_defer_present(void);
void psx_selfcheck_note_pad(int port, const PsxNetPad* pad);
int psx_selfcheck_mash_override(PsxNetPad* pad);
void psx_selfcheck_finish_frame(int no_new_window);
extern "C" void psx_selfcheck_poll(CPUState* cpu, uint32_t hint);
void psx_selfcheck_flush_load(void);
