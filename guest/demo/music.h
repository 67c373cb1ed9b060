/* Music: the disc's CD-DA track 2, played by the drive itself (as a game's CD library does it:
   controller commands, the drive's audio volume and the SPU's CD input). The drive cannot read
   files while it plays, so the game plays music only in the rounds, after loading. */
#ifndef DEMO_MUSIC_H
#define DEMO_MUSIC_H

void music_play(void);
void music_stop(void);

#endif
