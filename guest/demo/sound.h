/* Sound effects: the bank SOUND.BIN (tools/mkadpcm.py) uploaded to sound RAM by DMA channel 4,
   played on SPU voices through the reverb. */
#ifndef DEMO_SOUND_H
#define DEMO_SOUND_H

#include <stdint.h>

enum { SFX_PICKUP = 0, SFX_START = 1 };

/* Loads the bank and sets up the SPU; the bank's size in bytes, or -1. */
int sound_init(void);
void sound_play(uint32_t sfx);
/* The loudest sample of the CD input's left and right sides over the last 512 samples. */
void sound_cd_level(uint32_t* left, uint32_t* right);

#endif
