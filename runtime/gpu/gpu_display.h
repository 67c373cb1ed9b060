// The displayed picture: which rectangle of video memory the guest shows, how tall the
// visible picture is and where it sits on the television frame.
#pragma once

#include <cstdint>

struct GpuDisplayInfo {
    uint32_t display_x;       // left column of the displayed area in video memory
    uint32_t display_y;       // top row
    uint32_t width;           // displayed width in video-memory pixels, at most 640
    uint32_t height;          // displayed height in rows
    uint32_t frame_height;    // 24-bit: the whole field's height; else equal to height
    uint32_t top_offset;      // 24-bit: lines between the first visible line and the picture
    int32_t cut_lines;        // 24-bit: picture lines above the first visible line
    int32_t screen_offset_y;  // vertical centring offset in lines (positive: lower)
    uint32_t depth24;
    uint32_t disabled;
};

// Fills every field from the display registers; no side effects.
void gpu_get_display_info(GpuDisplayInfo* out);
