#include "music.h"

#include "cd.h"
#include "sys.h"

#define CD_INDEX REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)
#define SPU_CTRL REG16(0x1F801DAA)
#define SPU_CD_VOL_L REG16(0x1F801DB0)
#define SPU_CD_VOL_R REG16(0x1F801DB2)

/* The drive's audio at full volume, left to left and right to right, into the SPU's mix. */
static void cd_audio_on(void) {
    CD_INDEX = 2;
    CD_REG2 = 0x80;
    CD_REG3 = 0x00;
    CD_INDEX = 3;
    CD_REG1 = 0x80;
    CD_REG2 = 0x00;
    CD_REG3 = 0x20; /* apply */
    CD_INDEX = 0;
    SPU_CD_VOL_L = 0x3000;
    SPU_CD_VOL_R = 0x3000;
    SPU_CTRL = SPU_CTRL | 0x0001u; /* CD audio into the mix */
}

void music_play(void) {
    cd_audio_on();
    const uint8_t mode = 0x01; /* CD-DA, normal speed */
    const uint8_t track = 0x02;
    if (cd_command(0x0E, &mode, 1) == 3 && cd_command(0x03, &track, 1) == 3)
        tty_printf("DEMO: music track 2\n");
    else
        tty_printf("DEMO: music failed\n");
}

void music_stop(void) {
    if (cd_command(0x09, 0, 0) == 3 && cd_wait() == 2) cd_ack(); /* Pause */
    const uint8_t mode = 0x80;                                   /* back to double-speed data reads */
    cd_command(0x0E, &mode, 1);
}

static uint32_t xa_head; /* first sector of the XA file; 0 when it was not found */

int music_xa_find(const char* path) {
    static struct {
        char name[20];
        uint32_t attr, size, next, head;
        uint8_t system[4];
    } d;
    xa_head = FirstFile(path, &d) ? d.head : 0;
    return xa_head ? 0 : -1;
}

int music_xa_play(uint8_t file, uint8_t channel) {
    if (!xa_head) return -1;
    cd_audio_on();
    const uint8_t filter[2] = {file, channel};
    /* double speed, XA-ADPCM decoded, only this file and channel, a pause at its end */
    const uint8_t mode = 0xCA;
    uint8_t loc[3];
    cd_loc(xa_head, loc);
    if (cd_command(0x0D, filter, 2) != 3 || cd_command(0x0E, &mode, 1) != 3 || cd_command(0x02, loc, 3) != 3 ||
        cd_command(0x1B, 0, 0) != 3)
        return -1;
    return 0;
}
