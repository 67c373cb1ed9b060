/* The CD-ROM drive through its controller's registers, as a game's own CD library drives it:
   commands and their answers, and files read with their sectors moved into RAM by DMA
   channel 3. The controller is polled; its interrupt line is acknowledged after every answer. */
#ifndef DEMO_CD_H
#define DEMO_CD_H

#include <stdint.h>

void cd_ack(void);
/* The interrupt type that answers (1 data, 3 acknowledge, 2 complete, 5 error), or 0 after a
   while; the answer is read but not acknowledged. */
uint32_t cd_wait(void);
/* Sends a command and answers the type of its first answer, acknowledged. */
uint32_t cd_command(uint8_t cmd, const uint8_t* params, uint32_t n);
/* The drive's BCD position (minute, second, sector) of a disc sector. */
void cd_loc(uint32_t lba, uint8_t loc[3]);
/* Reads a disc file ("cdrom:\\NAME;1", found through the kernel's firstfile) into word-aligned
   dst, whole sectors by DMA; answers its size, or -1 when it is missing, its sectors do not fit
   in max bytes or the drive fails. */
int cd_load_file(const char* path, void* dst, uint32_t max);

#endif
