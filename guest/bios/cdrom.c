/* CD-ROM access through the controller's registers (polled), ISO9660 file lookup, the file
   calls of the B0 table, PS-X EXE loading and the boot from SYSTEM.CNF. */
#include "kernel.h"

#define CD_INDEX REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)

#define SECTOR 2048u
#define SPIN_LIMIT 4000000u
#define IRQ_POLL_LIMIT 1000000u

static u8 k_sector[SECTOR] __attribute__((aligned(4)));
static u8 k_response[16];
static u32 k_cd_ready;

static u32 bcd(u32 v) { return ((v / 10u) << 4) | (v % 10u); }

static void cd_ack(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = 0;
    I_STAT = ~0x4u;
}

/* A pause of plain register work between two looks at the controller: a sector takes a
   hundred thousand cycles or more, so looking every few dozen cycles loses nothing. */
static void cd_pause(void) { __asm__ volatile(".rept 64\n\tnop\n\t.endr"); }

/* Waits for the next controller interrupt; answers its type (1 data, 2 complete, 3 acknowledge,
   5 error) after reading the response bytes, or 0 on a time-out. */
static u32 cd_wait_irq(void) {
    for (u32 spins = 0; spins < IRQ_POLL_LIMIT; ++spins, cd_pause()) {
        CD_INDEX = 1;
        const u32 type = CD_REG3 & 7u;
        if (type) {
            u32 n = 0;
            while ((CD_INDEX & 0x20u) && n < sizeof k_response) k_response[n++] = CD_REG1;
            CD_INDEX = 0;
            return type;
        }
    }
    CD_INDEX = 0;
    return 0;
}

static void cd_send(u32 cmd, const u8* params, u32 n) {
    cd_ack();
    while (CD_INDEX & 0x80u) {}
    for (u32 i = 0; i < n; ++i) CD_REG2 = params[i];
    CD_REG1 = (u8)cmd;
}

static u32 cd_command(u32 cmd, const u8* params, u32 n) {
    cd_send(cmd, params, n);
    const u32 type = cd_wait_irq();
    cd_ack();
    return type;
}

int cd_init(void) {
    if (cd_command(0x0A, 0, 0) != 3) return -1; /* Init */
    if (cd_wait_irq() != 2) return -1;
    cd_ack();
    const u8 mode = 0x80; /* double speed, 2,048-byte sectors */
    if (cd_command(0x0E, &mode, 1) != 3) return -1;
    k_cd_ready = 1;
    return 0;
}

static void cd_loc(u32 lba, u8* loc) {
    const u32 a = lba + 150u;
    loc[0] = (u8)bcd(a / 4500u);
    loc[1] = (u8)bcd((a / 75u) % 60u);
    loc[2] = (u8)bcd(a % 75u);
}

/* Background reads: Setloc, ReadN and Pause are stepped from the CD-ROM interrupt while the
   caller goes on; the end is delivered as an event (done or error). */
enum { AS_IDLE, AS_SETLOC, AS_READN, AS_DATA, AS_PAUSE };
static volatile u32 k_async_state;
static u8* k_async_dst;
static u32 k_async_left;
static u32 k_async_failed;

/* The polled calls share the controller: they wait for a background read to end first. */
static int cd_wait_idle(void) {
    for (u32 spins = 0; k_async_state != AS_IDLE; ++spins)
        if (spins >= SPIN_LIMIT) return -1;
    return 0;
}

int cd_read_async(u32 lba, u32 count, u8* dst) {
    if (!k_cd_ready || count == 0 || k_async_state != AS_IDLE) return -1;
    k_async_dst = dst;
    k_async_left = count;
    k_async_failed = 0;
    k_async_state = AS_SETLOC;
    u8 loc[3];
    cd_loc(lba, loc);
    CD_INDEX = 1;
    CD_REG2 = 0x1F; /* controller interrupts on */
    CD_INDEX = 0;
    cd_send(0x02, loc, 3);
    I_MASK |= 0x4u; /* the reply latches in I_STAT, so it is not missed */
    return 0;
}

static void cd_async_end(void) {
    cd_ack();
    k_async_state = AS_IDLE;
    I_MASK &= ~0x4u;
    DeliverEvent(EV_CLASS_CDROM, k_async_failed ? EV_SPEC_ERROR : EV_SPEC_IOE);
}

/* Answers 1 when a background read took the controller's interrupt. */
u32 cd_async_irq(void) {
    if (k_async_state == AS_IDLE) return 0;
    CD_INDEX = 1;
    const u32 type = CD_REG3 & 7u;
    if (!type) {
        CD_INDEX = 0;
        return 0;
    }
    u32 n = 0;
    while ((CD_INDEX & 0x20u) && n < sizeof k_response) k_response[n++] = CD_REG1;
    CD_INDEX = 0;
    if (type == 4 || type == 5) {
        /* the drive refused or ran out of data: stop it, then report */
        k_async_failed = 1;
        if (k_async_state == AS_PAUSE) {
            cd_async_end();
        } else {
            k_async_state = AS_PAUSE;
            cd_send(0x09, 0, 0);
        }
        return 1;
    }
    switch (k_async_state) {
    case AS_SETLOC:
        k_async_state = AS_READN;
        cd_send(0x06, 0, 0);
        break;
    case AS_READN:
        if (type == 3) k_async_state = AS_DATA;
        cd_ack();
        break;
    case AS_DATA:
        if (type != 1) {
            cd_ack();
            break;
        }
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* want data */
        for (u32 i = 0; i < SECTOR; ++i) k_async_dst[i] = CD_REG2;
        k_async_dst += SECTOR;
        if (--k_async_left == 0) {
            k_async_state = AS_PAUSE;
            cd_send(0x09, 0, 0);
        } else {
            cd_ack();
        }
        break;
    default:
        /* Pause: acknowledged, then complete; a sector already on its way is dropped */
        if (type == 2)
            cd_async_end();
        else
            cd_ack();
        break;
    }
    return 1;
}

int cd_read_sectors(u32 lba, u32 count, u8* dst) {
    if (!k_cd_ready || cd_wait_idle() != 0) return -1;
    u8 loc[3];
    cd_loc(lba, loc);
    if (cd_command(0x02, loc, 3) != 3) return -1; /* Setloc */
    if (cd_command(0x06, 0, 0) != 3) return -1;   /* ReadN */
    int result = 0;
    for (u32 s = 0; s < count; ++s) {
        const u32 type = cd_wait_irq();
        if (type != 1) {
            result = -1;
            cd_ack();
            break;
        }
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* want data */
        u8* p = dst + s * SECTOR;
        for (u32 i = 0; i < SECTOR; ++i) p[i] = CD_REG2;
        cd_ack();
    }
    if (cd_command(0x09, 0, 0) == 3 && cd_wait_irq() == 2) cd_ack(); /* Pause */
    return result;
}

/* --- ISO9660 --- */

static u32 le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

static int name_matches(const u8* rec_name, u32 len, const char* want, u32 want_len) {
    u32 cmp = len;
    /* "NAME.EXT;1" on the disc matches "NAME.EXT" when the caller gave no version */
    if (want_len < len && rec_name[want_len] == ';') cmp = want_len;
    if (cmp != want_len) return 0;
    for (u32 i = 0; i < cmp; ++i)
        if (toupper(rec_name[i]) != toupper(want[i])) return 0;
    return 1;
}

/* Finds a path below the root; answers 0 and fills lba/size, or -1. */
static int iso_find(const char* path, u32* lba, u32* size) {
    if (cd_read_sectors(16, 1, k_sector) != 0) return -1;
    if (k_sector[0] != 1 || memcmp(k_sector + 1, "CD001", 5) != 0) return -1;
    u32 dir_lba = le32(k_sector + 156 + 2);
    u32 dir_size = le32(k_sector + 156 + 10);
    while (*path == '\\' || *path == '/') ++path;
    while (*path) {
        u32 len = 0;
        while (path[len] && path[len] != '\\' && path[len] != '/') ++len;
        int found = 0;
        for (u32 off = 0; off < dir_size && !found; off += SECTOR) {
            if (cd_read_sectors(dir_lba + off / SECTOR, 1, k_sector) != 0) return -1;
            for (u32 i = 0; i < SECTOR;) {
                const u8* r = k_sector + i;
                if (r[0] == 0) break;
                if (name_matches(r + 33, r[32], path, len)) {
                    dir_lba = le32(r + 2);
                    dir_size = le32(r + 10);
                    found = 1;
                    break;
                }
                i += r[0];
            }
        }
        if (!found) return -1;
        path += len;
        while (*path == '\\' || *path == '/') ++path;
    }
    *lba = dir_lba;
    *size = dir_size;
    return 0;
}

/* firstfile on "cdrom:": the file named exactly (no wildcards), with its size and its first
   sector in head, the way games find the sectors of a streamed file. Answers d, or 0. */
DirEntry* cd_firstfile(const char* path, DirEntry* d) {
    if (!d || (!k_cd_ready && cd_init() != 0)) return 0;
    u32 lba, size;
    if (iso_find(path, &lba, &size) != 0) return 0;
    memset(d, 0, sizeof *d);
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    for (u32 i = 0; i < sizeof d->name - 1 && name[i] && name[i] != ';'; ++i) d->name[i] = name[i];
    d->size = size;
    d->head = lba;
    return d;
}

/* --- files --- */

typedef struct {
    u32 used, lba, size, pos, mode;
} File;
static File k_files[4];

int file_open(const char* name, u32 mode) {
    (void)mode;
    if (strncmp(name, "cdrom:", 6) == 0) name += 6;
    if (!k_cd_ready && cd_init() != 0) return -1;
    u32 lba, size;
    if (iso_find(name, &lba, &size) != 0) return -1;
    for (int fd = 0; fd < 4; ++fd) {
        if (k_files[fd].used) continue;
        k_files[fd].used = 1;
        k_files[fd].lba = lba;
        k_files[fd].size = size;
        k_files[fd].pos = 0;
        k_files[fd].mode = mode;
        return fd;
    }
    return -1;
}

int file_lseek(int fd, u32 off, u32 whence) {
    if (fd < 0 || fd >= 4 || !k_files[fd].used) return -1;
    File* f = &k_files[fd];
    f->pos = whence == 1 ? f->pos + off : whence == 2 ? f->size + off : off;
    return (int)f->pos;
}

int file_read(int fd, void* dst, u32 n) {
    if (fd < 0 || fd >= 4 || !k_files[fd].used) return -1;
    File* f = &k_files[fd];
    if (f->pos >= f->size) return 0;
    if (f->mode & FILE_ASYNC) {
        /* whole sectors into a word-aligned buffer; the last sector may run past the file's end */
        const u32 sectors = (n + SECTOR - 1u) / SECTOR;
        if (f->pos % SECTOR || ((u32)dst & 3u) || n % SECTOR) return -1;
        if (f->pos + n > f->size + SECTOR - 1u) return -1;
        if (cd_read_async(f->lba + f->pos / SECTOR, sectors, dst) != 0) return -1;
        f->pos += n;
        return (int)n;
    }
    if (n > f->size - f->pos) n = f->size - f->pos;
    u8* out = dst;
    u32 done = 0;
    while (done < n) {
        const u32 sector = f->lba + f->pos / SECTOR;
        const u32 off = f->pos % SECTOR;
        u32 chunk = n - done;
        if (off == 0 && chunk >= SECTOR && ((u32)(out + done) & 3u) == 0) {
            chunk -= chunk % SECTOR;
            if (cd_read_sectors(sector, chunk / SECTOR, out + done) != 0) return -1;
        } else {
            if (chunk > SECTOR - off) chunk = SECTOR - off;
            if (cd_read_sectors(sector, 1, k_sector) != 0) return -1;
            memcpy(out + done, k_sector + off, chunk);
        }
        done += chunk;
        f->pos += chunk;
    }
    return (int)n;
}

int file_close(int fd) {
    if (fd < 0 || fd >= 4 || !k_files[fd].used) return -1;
    k_files[fd].used = 0;
    return fd;
}

/* --- programs --- */

int exe_load(const char* name, ExecInfo* info) {
    const int fd = file_open(name, 1);
    if (fd < 0) return -1;
    int ok = file_read(fd, k_sector, SECTOR) == (int)SECTOR && memcmp(k_sector, "PS-X EXE", 8) == 0;
    if (ok) {
        memcpy(info, k_sector + 0x10, 10 * 4);
        ok = file_read(fd, (void*)info->t_addr, info->t_size) == (int)info->t_size;
    }
    file_close(fd);
    return ok ? 0 : -1;
}

u32 exe_exec(ExecInfo* info, u32 argc, u32 argv) {
    if (info->b_size) memset((void*)info->b_addr, 0, info->b_size);
    const u32 sp = info->s_addr ? info->s_addr + info->s_size : 0x801FFF00u;
    return kern_jump_exec(info->pc0, sp, info->gp0, argc, argv);
}

static void copy_word(char* dst, const char* p, u32 max) {
    u32 n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && n + 1 < max) dst[n++] = *p++;
    dst[n] = 0;
}

/* The value of "KEY = value" in SYSTEM.CNF, or 0. */
static const char* cnf_value(const char* text, const char* key) {
    const u32 klen = strlen(key);
    for (const char* line = text; *line;) {
        while (*line == ' ' || *line == '\t' || *line == '\r' || *line == '\n') ++line;
        if (strncmp(line, key, klen) == 0) {
            const char* p = line + klen;
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == '=') {
                ++p;
                while (*p == ' ' || *p == '\t') ++p;
                return p;
            }
        }
        while (*line && *line != '\n') ++line;
    }
    return 0;
}

void boot_from_disc(void) {
    static char cnf[SECTOR + 1];
    static char boot[96];
    static ExecInfo info;
    if (cd_init() != 0) {
        printf("BIOS: no disc\n");
        return;
    }
    strcpy(boot, "cdrom:\\PSX.EXE;1");
    u32 stack = 0x801FFF00u;
    const int fd = file_open("cdrom:\\SYSTEM.CNF;1", 1);
    if (fd >= 0) {
        const int n = file_read(fd, cnf, SECTOR);
        file_close(fd);
        cnf[n > 0 ? n : 0] = 0;
        const char* v = cnf_value(cnf, "BOOT");
        if (v) copy_word(boot, v, sizeof boot);
        const char* s = cnf_value(cnf, "STACK");
        if (s) {
            char tmp[16];
            copy_word(tmp, s, sizeof tmp);
            u32 x = 0;
            for (const char* q = tmp; *q; ++q) {
                const int c = toupper(*q);
                if (c >= '0' && c <= '9')
                    x = x * 16u + (u32)(c - '0');
                else if (c >= 'A' && c <= 'F')
                    x = x * 16u + (u32)(c - 'A' + 10);
            }
            stack = x;
        }
    }
    printf("BIOS: booting %s\n", boot);
    if (exe_load(boot, &info) != 0) {
        printf("BIOS: cannot load %s\n", boot);
        return;
    }
    if (info.s_addr == 0) {
        info.s_addr = stack;
        info.s_size = 0;
    }
    exe_exec(&info, 0, 0);
    printf("BIOS: %s returned\n", boot);
}
