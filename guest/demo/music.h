/* Music: the disc's CD-DA track 2 in the rounds, and a channel of an XA-ADPCM file on the title,
   played by the drive itself (as a game's CD library does it: controller commands, the drive's
   audio volume and the SPU's CD input). The drive cannot read files while it plays, so music
   plays only where nothing loads. */
#ifndef DEMO_MUSIC_H
#define DEMO_MUSIC_H

#include <stdint.h>

void music_play(void);
/* Finds the XA file ("cdrom:\\NAME;1") through the kernel's firstfile, while the game loads;
   0 when found. */
int music_xa_find(const char* path);
/* Streams one channel of that file, the drive decoding it; 0 when it started. music_stop ends
   it too. */
int music_xa_play(uint8_t file, uint8_t channel);
void music_stop(void);

#endif
