// Wide-picture capture and the capture mark. A mark saves the wide picture of the current frame
// as "capture_mark_<frame>_wide.png" in the working folder and freezes the diagnostic rings (the
// present image ring, the GPU timeline, the display ring of the frame history) so that the
// moment can be read afterwards; releasing it lets them run again.
#pragma once

#include <cstdint>

extern "C" {

// Captures the wide picture of the displayed frame at the renderer's internal scale and saves it
// as a new PNG file (an existing name is a failure; a picture whose writing fails is removed).
// Null on success with the size through the pointers that are not null, else a constant text.
const char* write_wide_png(const char* path, uint32_t* width, uint32_t* height);

struct CaptureMarkState {
    uint8_t frozen;
    uint64_t frame;  // of the last mark
    uint64_t count;  // marks taken
    char wide_path[512];
    uint32_t wide_ok;  // 1 when the last mark's picture was written
};

// Takes a mark; nothing happens while the rings are frozen by an earlier one.
void debug_server_capture_mark(void);
// Lifts the freeze of the last mark.
void debug_server_capture_release(void);
int debug_server_capture_frozen(void);
void debug_server_capture_state(CaptureMarkState* out);

// Tests: no mark taken, nothing frozen.
void capture_mark_reset(void);

}  // extern "C"
