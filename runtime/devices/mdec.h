// MDEC: the motion-decoder coprocessor at 0x1F801820 (data/command) and
// 0x1F801824 (status/control), fed by DMA channel 0 and read by channel 1.
// Commands run synchronously when their last parameter arrives.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void mdec_init();
void mdec_reset();
void mdec_shutdown();

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

// DMA channel 0 (input).
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);  // -> words taken
bool mdec_dma_write_ready();
// DMA channel 1 (output).
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count);  // -> words copied
bool mdec_dma_read_ready();

// The device is synchronous: no timed events of its own.
void mdec_advance(uint32_t cycles);
uint32_t mdec_cycles_to_event();

// Video-playback activity for presentation and the freeze watchdog.
uint32_t mdec_get_decode_count();
bool mdec_recently_active(uint32_t n);
int64_t mdec_color_age_cycles();

// Snapshot section 15.
uint32_t mdec_snapshot_bytes();
void mdec_snapshot_write(uint8_t* dst);
int mdec_snapshot_validate(const uint8_t* payload, uint32_t size);  // 1 a record it accepts
int mdec_snapshot_read(const uint8_t* payload, uint32_t size);      // 1 accepted, 0 refused
// Makes every growth of the MDEC's buffers fail, as when memory runs out (tests only).
void mdec_refuse_growth_for_tests(int refuse);

struct MdecDebugState {
    uint32_t command, expected, received, output_length, read_position, depth, signed_flag, bit15_flag, busy, reserved,
        dma_in_enable, dma_out_enable, last_status, macroblocks, blocks, end_code, final_position, command_halfwords,
        dma_in_words, words_read, reads_past_end;
};
void mdec_debug_get_state(MdecDebugState* out);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);
uint32_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(void* dst, uint32_t max);
void mdec_debug_clear();

extern uint32_t g_mdec_decode_count;
extern int64_t mdec_last_color_decode_cycle;

}  // extern "C"
