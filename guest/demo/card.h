/* The high score on the memory card in slot 1, as one save file in the card's directory. */
#ifndef DEMO_CARD_H
#define DEMO_CARD_H

#include <stdint.h>

#define CARD_FILE_NAME "BAMVRX-00021HISCORE"

void card_init(void);
/* The saved high score, or -1 when the card holds none (or no card is there). */
int card_load_high(void);
/* Saves it; 0 on success. The data block is written before the directory entry that names it,
   so a save cut short leaves the previous save readable. */
int card_save_high(uint32_t score);

#endif
