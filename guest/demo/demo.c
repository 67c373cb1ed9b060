/* The Morvex demo: a title screen, then rounds of a small game. The player walks a textured floor
   and collects spinning, lit cubes drawn with the GTE; a round lasts ROUND_FRAMES frames, and
   a better score goes to the memory card. With no pad input the player is steered by the
   deterministic attract mode. Each stage prints a "DEMO:" line on the TTY. */
#include "card.h"
#include "cd.h"
#include "gfx.h"
#include "gte.h"
#include "mdec.h"
#include "music.h"
#include "overlay.h"
#include "sound.h"
#include "sys.h"

#define TITLE_FRAMES 90
#define ROUND_FRAMES 600
#define XA_FILE 1
#define XA_TITLE_CHANNEL 1 /* of MUSIC.XA's channels: 0 a low drone, 1 the title tune */
#define XA_LEVEL_FRAME 60  /* the title frame at which the CD input's level is read */
#define ATTRACT_AFTER 300  /* frames without input before the attract mode takes over */
#define FLOOR_Y 200
#define FLOOR_HALF 1024
#define PLAYER_SPEED 14
#define GEM_REACH 110

#define TILE_CLUT CLUT_ID(656, 480)
#define SPRITE_CLUT CLUT_ID(672, 480)
#define TPAGE_PRIM (TPAGE_BITS)

static uint32_t file_buf[40 * 1024 / 4];

int demo_load_file(const char* name, void* dst, uint32_t max) {
    const int fd = FileOpen(name);
    if (fd < 0) return -1;
    const int n = FileRead(fd, dst, max);
    FileClose(fd);
    return n;
}

/* ---- time ---- */

static volatile uint32_t vblanks;
static void on_vblank(void) { vblanks += 1; }

static void wait_vblank(void) {
    const uint32_t seen = vblanks;
    while (vblanks == seen) {}
}

/* ---- sine in 4.12, a quarter wave by the angle-addition recurrence ---- */

static int16_t sine_q[257]; /* sin(i * 90 / 256 degrees) */

static void sine_init(void) {
    /* cos and sin of one step (90/256 degrees) in 2.30 */
    const int32_t c1 = 1073721611, s1 = 6588356;
    int32_t c = 1 << 30, s = 0;
    for (int i = 0; i <= 256; ++i) {
        sine_q[i] = (int16_t)((s + (1 << 17)) >> 18);
        const int64_t nc = ((int64_t)c * c1 - (int64_t)s * s1) >> 30;
        const int64_t ns = ((int64_t)s * c1 + (int64_t)c * s1) >> 30;
        c = (int32_t)nc;
        s = (int32_t)ns;
    }
}

/* angle: 1024 to a turn */
static int32_t isin(uint32_t a) {
    a &= 1023u;
    if (a < 256) return sine_q[a];
    if (a < 512) return sine_q[512 - a];
    if (a < 768) return -sine_q[a - 512];
    return -sine_q[1024 - a];
}
static int32_t icos(uint32_t a) { return isin(a + 256); }

static void mat_mul(Matrix* out, const Matrix* a, const Matrix* b) {
    Matrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int32_t v = 0;
            for (int k = 0; k < 3; ++k) v += (int32_t)a->m[i][k] * b->m[k][j];
            r.m[i][j] = (int16_t)(v >> 12);
        }
    r.t[0] = a->t[0];
    r.t[1] = a->t[1];
    r.t[2] = a->t[2];
    *out = r;
}

static void rot_xy(Matrix* out, uint32_t ax, uint32_t ay) {
    const int32_t cx = icos(ax), sx = isin(ax), cy = icos(ay), sy = isin(ay);
    /* Ry(ay) * Rx(ax) */
    out->m[0][0] = (int16_t)cy;
    out->m[0][1] = (int16_t)((sy * sx) >> 12);
    out->m[0][2] = (int16_t)((sy * cx) >> 12);
    out->m[1][0] = 0;
    out->m[1][1] = (int16_t)cx;
    out->m[1][2] = (int16_t)-sx;
    out->m[2][0] = (int16_t)-sy;
    out->m[2][1] = (int16_t)((cy * sx) >> 12);
    out->m[2][2] = (int16_t)((cy * cx) >> 12);
    out->t[0] = out->t[1] = out->t[2] = 0;
}

/* ---- the camera: tilted down, looking at the floor's middle ---- */

static Matrix camera;

static void camera_init(void) {
    rot_xy(&camera, 120u, 0); /* about 42 degrees down */
    camera.t[0] = 0;
    camera.t[1] = -130;
    camera.t[2] = 2400;
    GTE_CTC(24, (uint32_t)(160 << 16)); /* screen centre */
    GTE_CTC(25, (uint32_t)(120 << 16));
    GTE_CTC(26, 300u);   /* projection distance */
    GTE_CTC(30, 0x400u); /* average of four depths */
    /* light colour: white from the first light; a dim ambient */
    GTE_CTC(13, 0x500u);
    GTE_CTC(14, 0x500u);
    GTE_CTC(15, 0x580u);
    GTE_CTC(16, pack16(4096, 0));
    GTE_CTC(17, pack16(0, 4096));
    GTE_CTC(18, 0u);
    GTE_CTC(19, pack16(4096, 0));
    GTE_CTC(20, 0u);
}

/* A world position through the camera: the matrix's translation for an object there. */
static void place(Matrix* m, int32_t x, int32_t y, int32_t z) {
    for (int i = 0; i < 3; ++i)
        m->t[i] = camera.t[i] + ((camera.m[i][0] * x + camera.m[i][1] * y + camera.m[i][2] * z) >> 12);
}

/* Projects a quad through the current rotation: its four screen points and its depth (the
   average of the four, for the ordering table). */
static uint32_t project_quad(const Vec* a, const Vec* b, const Vec* c, const Vec* d, uint32_t sxy[4]) {
    uint32_t otz;
    gte_load_v0(a);
    gte_load_v1(b);
    gte_load_v2(c);
    GTE_RTPT();
    GTE_MFC(12, sxy[0]);
    GTE_MFC(13, sxy[1]);
    GTE_MFC(14, sxy[2]);
    gte_load_v0(d);
    GTE_RTPS();
    GTE_MFC(14, sxy[3]);
    GTE_AVSZ4();
    GTE_MFC(7, otz);
    return otz;
}

/* ---- the floor: 8x8 textured tiles, lit by the overlay's wave ---- */

static void draw_floor(const OverlayExports* overlay, uint32_t frame) {
    int32_t wave[16];
    for (uint32_t line = 0; line < 16u; ++line) wave[line] = overlay->floor_wave(frame, line);
    gte_set_rotation(&camera);
    const int step = 2 * FLOOR_HALF / 8;
    for (int gz = 0; gz < 8; ++gz) {
        for (int gx = 0; gx < 8; ++gx) {
            const int16_t x0 = (int16_t)(-FLOOR_HALF + gx * step), x1 = (int16_t)(x0 + step);
            const int16_t z0 = (int16_t)(FLOOR_HALF - gz * step), z1 = (int16_t)(z0 - step);
            const Vec v[4] = {{x0, FLOOR_Y, z0, 0}, {x1, FLOOR_Y, z0, 0}, {x0, FLOOR_Y, z1, 0}, {x1, FLOOR_Y, z1, 0}};
            uint32_t sxy[4];
            const uint32_t otz = project_quad(&v[0], &v[1], &v[2], &v[3], sxy);
            uint32_t* p = gfx_alloc(9);
            if (!p) return;
            const uint32_t level = (uint32_t)((((gx + gz) & 1) ? 0x70 : 0x90) + wave[gz] + wave[8 + gx]);
            const uint32_t shade = level * 0x010101u;
            p[1] = 0x2C000000u | shade;
            p[2] = sxy[0];
            p[3] = (TILE_CLUT << 16) | (0u << 8) | 128u;
            p[4] = sxy[1];
            p[5] = (TPAGE_PRIM << 16) | (0u << 8) | 159u;
            p[6] = sxy[2];
            p[7] = (31u << 8) | 128u;
            p[8] = sxy[3];
            p[9] = (31u << 8) | 159u;
            gfx_link(p, 9, (otz >> 4) + 8);
        }
    }
}

/* ---- the gem: a lit, textured cube ---- */

static const Vec cube_v[8] = {
    {-110, -110, -110, 0}, {110, -110, -110, 0}, {-110, 110, -110, 0}, {110, 110, -110, 0},
    {-110, -110, 110, 0},  {110, -110, 110, 0},  {-110, 110, 110, 0},  {110, 110, 110, 0},
};
static const uint8_t cube_f[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2},
                                     {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7}};
static const Vec cube_n[6] = {{0, 0, -4096, 0}, {0, 0, 4096, 0},  {-4096, 0, 0, 0},
                              {4096, 0, 0, 0},  {0, -4096, 0, 0}, {0, 4096, 0, 0}};
/* towards the light, in world space: up, left and in front */
static const int32_t light_dir[3] = {-1600, -2900, -2400};

/* A cube `lift` units above its resting height, turned by `spin`. */
static void draw_cube(int32_t x, int32_t z, int32_t lift, uint32_t spin) {
    Matrix model, m, light;
    rot_xy(&model, spin >> 1, spin);
    mat_mul(&m, &camera, &model);
    place(&m, x, FLOOR_Y - 140 - lift, z);
    gte_set_rotation(&m);
    /* the light in the cube's own frame: its direction times the model rotation */
    for (int j = 0; j < 3; ++j) {
        int32_t v = 0;
        for (int k = 0; k < 3; ++k) v += light_dir[k] * model.m[k][j];
        light.m[0][j] = (int16_t)(v >> 12);
        light.m[1][j] = light.m[2][j] = 0;
    }
    gte_set_light(&light);
    for (int f = 0; f < 6; ++f) {
        const uint8_t* q = cube_f[f];
        uint32_t sxy[4], rgb;
        const uint32_t otz = project_quad(&cube_v[q[0]], &cube_v[q[1]], &cube_v[q[2]], &cube_v[q[3]], sxy);
        gte_load_v0(&cube_n[f]);
        GTE_NCS();
        GTE_MFC(22, rgb);
        uint32_t* p = gfx_alloc(9);
        if (!p) return;
        /* half the lit colour: a texel at full light keeps its brightness */
        p[1] = 0x2C000000u | ((rgb >> 1) & 0x7F7F7Fu);
        p[2] = sxy[0];
        p[3] = (SPRITE_CLUT << 16) | (32u << 8) | 16u;
        p[4] = sxy[1];
        p[5] = (TPAGE_PRIM << 16) | (32u << 8) | 31u;
        p[6] = sxy[2];
        p[7] = (47u << 8) | 16u;
        p[8] = sxy[3];
        p[9] = (47u << 8) | 31u;
        gfx_link(p, 9, otz >> 4);
    }
}

/* ---- the player: a sprite standing where its floor position projects ---- */

static void draw_player(int32_t x, int32_t z) {
    const Vec feet = {(int16_t)x, FLOOR_Y, (int16_t)z, 0};
    uint32_t sxy, sz;
    gte_set_rotation(&camera);
    gte_load_v0(&feet);
    GTE_RTPS();
    GTE_MFC(14, sxy);
    GTE_MFC(19, sz);
    const int sx = (int16_t)(sxy & 0xFFFFu), sy = (int16_t)(sxy >> 16);
    gfx_sprite(sx - 8, sy - 16, 16, 16, 0, 32, SPRITE_CLUT, 0x808080u, (sz >> 4) + 2);
}

/* ---- HUD ---- */

static char line_buf[40];

static void fmt_line(const char* label, uint32_t v, int x, int y) {
    int n = 0;
    while (label[n]) {
        line_buf[n] = label[n];
        ++n;
    }
    char digits[10];
    int d = 0;
    do {
        digits[d++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v && d < 10);
    while (d) line_buf[n++] = digits[--d];
    line_buf[n] = 0;
    gfx_text(x, y, line_buf, 0x808080u);
}

/* ---- pad ---- */

static uint8_t pad1[34], pad2[34];

typedef struct {
    int dx, dz;
    int start;
    int active; /* any input this frame */
} Input;

static Input read_pad(void) {
    Input in = {0, 0, 0, 0};
    if (pad1[0] != 0) return in;
    const uint32_t pressed = ~((uint32_t)pad1[2] | ((uint32_t)pad1[3] << 8)) & 0xFFFFu;
    if (pressed & 0x0010u) in.dz += PLAYER_SPEED; /* up: away from the camera */
    if (pressed & 0x0040u) in.dz -= PLAYER_SPEED;
    if (pressed & 0x0080u) in.dx -= PLAYER_SPEED;
    if (pressed & 0x0020u) in.dx += PLAYER_SPEED;
    in.start = (pressed & 0x0008u) != 0;
    if (pad1[1] == 0x73) { /* analog: the left stick, with a dead zone */
        const int lx = (int)pad1[6] - 128, ly = (int)pad1[7] - 128;
        if (lx > 24 || lx < -24) in.dx += lx * PLAYER_SPEED / 128;
        if (ly > 24 || ly < -24) in.dz -= ly * PLAYER_SPEED / 128;
    }
    in.active = pressed != 0 || in.dx != 0 || in.dz != 0;
    return in;
}

/* ---- the game ---- */

static int16_t gems[2 * GEM_COUNT];
static uint32_t high_score;

static void overlay_print(const char* fmt, ...);

static const OverlayApi overlay_api = {overlay_print};

static void overlay_print(const char* fmt, ...) {
    /* the overlay's lines go out through the kernel's printf, arguments as the caller passed them */
    __builtin_va_list ap;
    __builtin_va_start(ap, fmt);
    const uint32_t* words = (const uint32_t*)ap;
    kcall(0xA0, 0x3F, (uint32_t)fmt, words[0], words[1], words[2]);
    __builtin_va_end(ap);
}

/* Read by the game's own CD code, its sectors moved straight to their place by DMA, as games
   load their overlays. */
static int load_overlay(void) {
    const int n = cd_load_file("cdrom:\\OVERLAY.BIN;1", (void*)OVERLAY_ADDR, OVERLAY_MAX);
    if (n <= 0) {
        tty_printf("DEMO: overlay missing\n");
        return -1;
    }
    tty_printf("DEMO: overlay loaded %d bytes\n", n);
    return 0;
}

static void title_screen(void) {
    tty_printf("DEMO: title hi %u\n", high_score);
    if (music_xa_play(XA_FILE, XA_TITLE_CHANNEL) == 0)
        tty_printf("DEMO: xa music channel %u\n", XA_TITLE_CHANNEL);
    else
        tty_printf("DEMO: xa music failed\n");
    for (uint32_t f = 0; f < TITLE_FRAMES; ++f) {
        if (f == XA_LEVEL_FRAME) {
            uint32_t left, right;
            sound_cd_level(&left, &right);
            tty_printf("DEMO: xa level %u %u\n", left, right);
        }
        gfx_begin(0x201008u);
        uint32_t* p = gfx_alloc(4); /* the decoded title picture, copied into the frame */
        if (p) {
            p[1] = 0x80000000u;
            p[2] = TITLE_VRAM_X;
            p[3] = gfx_back_y() << 16;
            p[4] = ((uint32_t)SCREEN_H << 16) | SCREEN_W;
            gfx_link(p, 4, OT_LEN - 1);
        }
        draw_cube(0, 0, 0, f * 8u);
        gfx_text(116, 40, "MORVEX DEMO", 0x808080u);
        if ((f / 20u) & 1u) gfx_text(112, 200, "PRESS START", 0x808080u);
        fmt_line("HI ", high_score, 128, 216);
        gfx_end();
        wait_vblank();
        if (read_pad().start) break;
    }
    music_stop();
    sound_play(SFX_START);
}

/* One frame of the round: the scene, the player and the HUD. Out of line, so that a mod finds the
   whole frame's drawing under one symbol and can draw it again. */
typedef struct {
    const OverlayExports* overlay;
    uint32_t frame, score;
    int32_t gem_x, gem_z, player_x, player_z;
} RoundFrame;

static void __attribute__((noinline)) draw_round_frame(const RoundFrame* r) {
    gfx_begin(0x100804u);
    draw_floor(r->overlay, r->frame);
    draw_cube(r->gem_x, r->gem_z, r->overlay->gem_lift(r->frame), r->overlay->gem_spin(r->frame));
    draw_player(r->player_x, r->player_z);
    fmt_line("SCORE ", r->score, 8, 8);
    fmt_line("HI ", high_score, 232, 8);
    fmt_line("TIME ", (ROUND_FRAMES - r->frame + 59u) / 60u, 128, 224);
    gfx_end();
}

static uint32_t play_round(uint32_t round) {
    OverlayPlaceGems place_gems = (OverlayPlaceGems)OVERLAY_ADDR;
    OverlayExports overlay = {0};
    const int placed = place_gems(&overlay_api, gems, round, &overlay);
    tty_printf("DEMO: scene round %u\n", round);
    music_play();
    int32_t px = 0, pz = 0;
    uint32_t score = 0, gem = 0;
    uint32_t last_input = 0, had_input = 0;
    for (uint32_t f = 0; f < ROUND_FRAMES; ++f) {
        const Input in = read_pad();
        if (in.active) {
            last_input = f;
            had_input = 1;
        }
        const int32_t gx = gems[2 * (gem % (uint32_t)placed)], gz = gems[2 * (gem % (uint32_t)placed) + 1];
        if (had_input && f - last_input < ATTRACT_AFTER) {
            px += in.dx;
            pz += in.dz;
        } else { /* attract: walk to the gem, one axis at a time */
            const int32_t dx = gx - px, dz = gz - pz;
            if (dx > PLAYER_SPEED || dx < -PLAYER_SPEED)
                px += dx > 0 ? PLAYER_SPEED : -PLAYER_SPEED;
            else
                pz += dz > PLAYER_SPEED ? PLAYER_SPEED : dz < -PLAYER_SPEED ? -PLAYER_SPEED : dz;
        }
        if (px < -FLOOR_HALF + 32) px = -FLOOR_HALF + 32;
        if (px > FLOOR_HALF - 32) px = FLOOR_HALF - 32;
        if (pz < -FLOOR_HALF + 32) pz = -FLOOR_HALF + 32;
        if (pz > FLOOR_HALF - 32) pz = FLOOR_HALF - 32;
        const int32_t ex = gx - px, ez = gz - pz;
        if (ex < GEM_REACH && ex > -GEM_REACH && ez < GEM_REACH && ez > -GEM_REACH) {
            score += 10;
            gem += 1;
            sound_play(SFX_PICKUP);
            tty_printf("DEMO: gem %u score %u frame %u\n", gem, score, f);
        }

        const RoundFrame frame = {&overlay, f, score, gems[2 * (gem % (uint32_t)placed)],
                                  gems[2 * (gem % (uint32_t)placed) + 1], px, pz};
        draw_round_frame(&frame);
        wait_vblank();
    }
    music_stop();
    return score;
}

int main(void) {
    gte_enable();
    sine_init();
    gfx_init();
    const uint32_t ev = OpenEvent(0xF2000003u, 0x0002u, 0x1000, on_vblank);
    EnableEvent(ev);
    InitPad(pad1, 34, pad2, 34);
    StartPad();
    card_init();
    camera_init();

    static const struct {
        const char* name;
        uint16_t x, y, cx, cy;
    } textures[] = {
        {"cdrom:\\FONT.TEX;1", 640, 0, 640, 480},
        {"cdrom:\\TILE.TEX;1", 672, 0, 656, 480},
        {"cdrom:\\SPRITES.TEX;1", 640, 32, 672, 480},
    };
    for (uint32_t i = 0; i < sizeof textures / sizeof textures[0]; ++i) {
        if (demo_load_file(textures[i].name, file_buf, sizeof file_buf) <= 0 ||
            gfx_upload_texture(file_buf, textures[i].x, textures[i].y, textures[i].cx, textures[i].cy) != 0)
            tty_printf("DEMO: cannot load %s\n", textures[i].name);
    }

    const int bank = sound_init();
    if (bank > 0)
        tty_printf("DEMO: sound ready %d bytes\n", bank);
    else
        tty_printf("DEMO: sound missing\n");

    if (music_xa_find("cdrom:\\MUSIC.XA;1") != 0) tty_printf("DEMO: xa music missing\n");

    const int title = demo_load_file("cdrom:\\TITLE.MDC;1", file_buf, sizeof file_buf);
    const int mbs = title > 0 ? mdec_show_title(file_buf) : -1;
    if (mbs > 0)
        tty_printf("DEMO: title picture %d macroblocks\n", mbs);
    else
        tty_printf("DEMO: title picture missing\n");

    const int saved = card_load_high();
    high_score = saved > 0 ? (uint32_t)saved : 0;
    if (saved >= 0)
        tty_printf("DEMO: card hi %d\n", saved);
    else
        tty_printf("DEMO: card empty\n");

    title_screen();
    if (load_overlay() != 0) return 1;
    for (uint32_t round = 1;; ++round) {
        const uint32_t score = play_round(round);
        tty_printf("DEMO: round %u over score %u\n", round, score);
        if (score > high_score) {
            high_score = score;
            if (card_save_high(score) == 0)
                tty_printf("DEMO: card saved hi %u\n", score);
            else
                tty_printf("DEMO: card save failed\n");
        }
        title_screen();
    }
}
