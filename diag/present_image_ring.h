// The present image ring: thumbnails 120 rows high of the last 600 presented pictures, kept as
// RGB565 and read back as RGB888. Frozen by a capture mark. Nothing allocates until the first
// push (about 99 MiB then); PSX_PRESENT_IMAGE_RING starting with "0" switches the ring off.
#pragma once

#include <cstdint>

extern "C" {

constexpr int PRESENT_IMAGE_RING_SLOTS = 600;
constexpr int PRESENT_IMAGE_RING_ROWS = 120;
constexpr int PRESENT_IMAGE_RING_MAX_WIDTH = 720;

// The thumbnail width for a source picture: round(width x 120 / height) in 1..720; 0 when either
// size is not positive.
int present_image_ring_thumb_w(int src_w, int src_h);
// 0 while frozen or switched off; otherwise makes sure the pixels exist (a failed allocation
// switches the ring off for good) and answers 1.
int present_image_ring_accepting(void);
// A thumbnail already scaled to width x 120 pixels of 4 bytes (red, green, blue, unused); with
// `bottom_up` the source's last row is the thumbnail's first.
void present_image_ring_push(uint32_t frame, const uint8_t* rgbx, int width, int stride_bytes, int bottom_up);
// A 0xAARRGGBB picture, scaled down by box averaging.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int src_w, int src_h, int stride_pixels);
void present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen(void);
// Over the valid slots: the smallest and largest frame tag and their number (oldest 0 when none).
int present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count);
// The smallest and largest sequence over the valid slots (both 0 when none); answers the newest.
uint32_t present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest);
// A new width x 120 RGB888 buffer of the first valid slot with that tag (or sequence), which the
// caller frees with free(); 0 when none matches or memory runs out.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* width, int* height);
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame);

// Tests: every slot invalid, not frozen, the switch read again.
void present_image_ring_reset(void);

}  // extern "C"
