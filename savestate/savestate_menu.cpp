// The save-state menu picture, drawn with a built-in 8 x 8 font into a static buffer.
#include "savestate/savestate_menu.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/host_keymap.h"
#include "savestate/savestate.h"

namespace {

// Draws the slot list into one static panel and hands out a pointer to it. Changes of state or
// slot files just clear s_dirty; the next psx_savestate_menu_overlay_image call with the menu open
// runs rebuild, which rereads the thumbnails and file times and repaints everything from back to
// front. A closed menu therefore costs no file access. The state is kept in plain statics without
// a lock, so calls must not overlap.
constexpr int W = SAVESTATE_MENU_W, H = SAVESTATE_MENU_H;
constexpr uint32_t kBackground = 0xFF0F1118u, kBar = 0xFF171B25u, kGold = 0xFFFFD24Du;
constexpr unsigned kMenuKeyAction = 6;

// Characters 32 (space) to 90 ("Z"); bit 0 of a row is the leftmost pixel.
const uint8_t FONT8[59][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ' '
    {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00},  // '!'
    {0x36, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '"'
    {0x36, 0x36, 0x7F, 0x36, 0x7F, 0x36, 0x36, 0x00},  // '#'
    {0x0C, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x0C, 0x00},  // '$'
    {0x00, 0x63, 0x33, 0x18, 0x0C, 0x66, 0x63, 0x00},  // '%'
    {0x1C, 0x36, 0x1C, 0x6E, 0x3B, 0x33, 0x6E, 0x00},  // '&'
    {0x06, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},  // "'"
    {0x18, 0x0C, 0x06, 0x06, 0x06, 0x0C, 0x18, 0x00},  // '('
    {0x06, 0x0C, 0x18, 0x18, 0x18, 0x0C, 0x06, 0x00},  // ')'
    {0x00, 0x66, 0x3C, 0xFF, 0x3C, 0x66, 0x00, 0x00},  // '*'
    {0x00, 0x0C, 0x0C, 0x3F, 0x0C, 0x0C, 0x00, 0x00},  // '+'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // ','
    {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00},  // '-'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // '.'
    {0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x01, 0x00},  // '/'
    {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00},  // '0'
    {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00},  // '1'
    {0x1E, 0x33, 0x30, 0x1C, 0x06, 0x33, 0x3F, 0x00},  // '2'
    {0x1E, 0x33, 0x30, 0x1C, 0x30, 0x33, 0x1E, 0x00},  // '3'
    {0x38, 0x3C, 0x36, 0x33, 0x7F, 0x30, 0x78, 0x00},  // '4'
    {0x3F, 0x03, 0x1F, 0x30, 0x30, 0x33, 0x1E, 0x00},  // '5'
    {0x1C, 0x06, 0x03, 0x1F, 0x33, 0x33, 0x1E, 0x00},  // '6'
    {0x3F, 0x33, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x00},  // '7'
    {0x1E, 0x33, 0x33, 0x1E, 0x33, 0x33, 0x1E, 0x00},  // '8'
    {0x1E, 0x33, 0x33, 0x3E, 0x30, 0x18, 0x0E, 0x00},  // '9'
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // ':'
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // ';'
    {0x18, 0x0C, 0x06, 0x03, 0x06, 0x0C, 0x18, 0x00},  // '<'
    {0x00, 0x00, 0x3F, 0x00, 0x00, 0x3F, 0x00, 0x00},  // '='
    {0x06, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x06, 0x00},  // '>'
    {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00},  // '?'
    {0x3E, 0x63, 0x7B, 0x7B, 0x7B, 0x03, 0x1E, 0x00},  // '@'
    {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00},  // 'A'
    {0x3F, 0x66, 0x66, 0x3E, 0x66, 0x66, 0x3F, 0x00},  // 'B'
    {0x3C, 0x66, 0x03, 0x03, 0x03, 0x66, 0x3C, 0x00},  // 'C'
    {0x1F, 0x36, 0x66, 0x66, 0x66, 0x36, 0x1F, 0x00},  // 'D'
    {0x7F, 0x06, 0x06, 0x3E, 0x06, 0x06, 0x7F, 0x00},  // 'E'
    {0x7F, 0x06, 0x06, 0x3E, 0x06, 0x06, 0x06, 0x00},  // 'F'
    {0x3C, 0x66, 0x03, 0x03, 0x73, 0x66, 0x7C, 0x00},  // 'G'
    {0x33, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x33, 0x00},  // 'H'
    {0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // 'I'
    {0x78, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E, 0x00},  // 'J'
    {0x67, 0x66, 0x36, 0x1E, 0x36, 0x66, 0x67, 0x00},  // 'K'
    {0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x7F, 0x00},  // 'L'
    {0x63, 0x77, 0x7F, 0x7F, 0x6B, 0x63, 0x63, 0x00},  // 'M'
    {0x63, 0x67, 0x6F, 0x7B, 0x73, 0x63, 0x63, 0x00},  // 'N'
    {0x1C, 0x36, 0x63, 0x63, 0x63, 0x36, 0x1C, 0x00},  // 'O'
    {0x3F, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x06, 0x00},  // 'P'
    {0x1E, 0x33, 0x33, 0x33, 0x3B, 0x1E, 0x38, 0x00},  // 'Q'
    {0x3F, 0x66, 0x66, 0x3E, 0x36, 0x66, 0x67, 0x00},  // 'R'
    {0x1E, 0x33, 0x07, 0x0E, 0x38, 0x33, 0x1E, 0x00},  // 'S'
    {0x3F, 0x2D, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // 'T'
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x3F, 0x00},  // 'U'
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00},  // 'V'
    {0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00},  // 'W'
    {0x63, 0x63, 0x36, 0x1C, 0x1C, 0x36, 0x63, 0x00},  // 'X'
    {0x33, 0x33, 0x33, 0x1E, 0x0C, 0x0C, 0x1E, 0x00},  // 'Y'
    {0x7F, 0x63, 0x31, 0x18, 0x4C, 0x66, 0x7F, 0x00},  // 'Z'
};

uint32_t s_open;
// Zero-based, 0 to 11, while the labels on screen count from 1.
int32_t s_selected;
uint8_t s_dirty;  // 1: s_panel is current
uint32_t s_panel[W * H];
// Tells whether the matching entry of s_thumbs may be drawn; both are refreshed by each rebuild.
uint32_t s_have_thumb[SAVESTATE_SLOTS];
uint32_t s_thumbs[SAVESTATE_SLOTS][SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
uint32_t s_rebuilds;

// Drawing helpers write pixels through this clip test, so shapes and text may run past the panel's
// edges without touching other memory.
void put(int x, int y, uint32_t c) {
    if (x >= 0 && x < W && y >= 0 && y < H) s_panel[y * W + x] = c;
}

void fill_rect(int x, int y, int w, int h, uint32_t c) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) put(i, j, c);
}

// The border lies inside the given box: with x = 28 and w = 584 the right edge is column 611.
void stroke_rect(int x, int y, int w, int h, uint32_t c) {
    for (int i = x; i < x + w; ++i) {
        put(i, y, c);
        put(i, y + h - 1, c);
    }
    for (int j = y; j < y + h; ++j) {
        put(x, j, c);
        put(x + w - 1, j, c);
    }
}

void draw_text(int x, int y, const char* text, uint32_t c, int scale) {
    for (const char* p = text; *p; ++p) {
        // Read as unsigned so that bytes from 128 up do not turn negative and index before the
        // font. Each becomes "?", so a multi-byte character shows several.
        int ch = static_cast<unsigned char>(*p);
        if (ch >= 'a' && ch <= 'z') ch -= 32;
        // The font has 59 glyphs, indexes 0 to 58. Lower case was folded to capitals above ("a",
        // 97, to 65); what is still outside, such as "_" (95), is drawn as "?".
        if (ch < 32 || ch > 90) ch = '?';
        const uint8_t* g = FONT8[ch - 32];
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col) {
                // A row of 0x06 lights columns 1 and 2. Clear bits are skipped, so the background
                // shows through the text.
                if (!((g[row] >> col) & 1)) continue;
                const int px = x + col * scale, py = y + row * scale;
                put(px, py, c);
                // Scale 2 fills a 2 x 2 block per font pixel. Scales 1 and 2 are the ones that
                // give solid glyphs; a larger one would spread the dots without filling between
                // them.
                if (scale == 2) {
                    put(px + 1, py, c);
                    put(px, py + 1, c);
                    put(px + 1, py + 1, c);
                }
            }
        // Fixed advance: the 11 characters of "SAVE STATES" at scale 2 take 176 pixels, from
        // column 24 to 199.
        x += 8 * scale;
    }
}

// Keeps the points whose squared distance is at most r * r, so radius 8 spans 17 pixels.
void disc(int cx, int cy, int r, uint32_t c) {
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
            if (i * i + j * j <= r * r) put(cx + i, cy + j, c);
}

void draw_psx_button(int x, char icon) {
    const int cx = x + 9, cy = 433;
    switch (icon) {
    case 'd':  // a plus 15 across with arms 5 wide
        fill_rect(cx - 7, cy - 2, 15, 5, 0xFFD7DCE6u);
        fill_rect(cx - 2, cy - 7, 5, 15, 0xFFD7DCE6u);
        break;
    case 'x':
        // Two diagonals, each two pixels wide, run through rows 427 to 437 and cross around column
        // x + 8 at k = 5.
        for (int k = 0; k <= 10; ++k) {
            put(x + 3 + k, 427 + k, 0xFF5FA8FFu);
            put(x + 4 + k, 427 + k, 0xFF5FA8FFu);
            put(x + 13 - k, 427 + k, 0xFF5FA8FFu);
            put(x + 12 - k, 427 + k, 0xFF5FA8FFu);
        }
        break;
    case 's':
        stroke_rect(x + 3, 427, 13, 13, 0xFFFF7EB6u);
        // A second outline one pixel further in makes the square's border two pixels thick.
        stroke_rect(x + 4, 428, 11, 11, 0xFFFF7EB6u);
        break;
    case 'o':
        disc(cx, cy, 8, 0xFFFF6B6Bu);
        // The ring is a filled disc with its middle painted over in the bar's colour, so it looks
        // right only on top of the bar, which rebuild fills first.
        disc(cx, cy, 5, kBar);
        break;
    default:
        break;
    }
}

void rebuild() {
    s_rebuilds += 1;
    fill_rect(0, 0, W, H, kBackground);
    fill_rect(0, 0, W, 46, kBar);
    draw_text(24, 14, "SAVE STATES", kGold, 2);
    char label[64];
    // Falls back to "F7" when no label comes back or it is empty.
    const char* key = host_keymap_label(kMenuKeyAction, label, sizeof label);
    char menu[96];
    std::snprintf(menu, sizeof menu, "%s MENU", key && *key ? key : "F7");
    draw_text(432, 18, menu, 0xFFB8BDC8u, 1);
    // All twelve thumbnails are read although three rows are visible, so one rebuild can mean
    // twelve file reads. A read that fails part way leaves the flag 0, which keeps its partial
    // pixels off the screen.
    for (int s = 0; s < SAVESTATE_SLOTS; ++s)
        s_have_thumb[s] = savestate_read_thumb(s, s_thumbs[s], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H) ? 1 : 0;
    // One-based number of the top row, held to 1..10 so that three rows fit. Selection 0 shows
    // 01-03 with the top row marked, 5 shows 05-07 with the middle one marked, and 11 shows 10-12
    // with the bottom one marked.
    int first = s_selected < 1 ? 1 : s_selected > 10 ? 10 : s_selected;
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first, first + 2, SAVESTATE_SLOTS);
    draw_text(24, 42, text, 0xFF7F8796u, 1);
    for (int k = 0; k < 3; ++k) {
        // Boxes 108 high at a step of 114 leave a gap of 6; the third ends at row 393, above the
        // button bar at 410.
        const int slot = first - 1 + k, y = 114 * k;
        const bool sel = slot == s_selected;
        fill_rect(28, 58 + y, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
        stroke_rect(28, 58 + y, 584, 108, sel ? kGold : 0xFF303746u);
        std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
        draw_text(46, 76 + y, text, sel ? kGold : 0xFFE2E5EBu, 1);
        if (s_have_thumb[slot]) {
            // Enlarges 128 x 96 to 136 x 102 by nearest pixel. The last source row is 101 * 96 /
            // 102 = 95 and the last column 135 * 128 / 136 = 127, so the indexes stay within the
            // thumbnail.
            for (int j = 0; j < 102; ++j)
                for (int i = 0; i < 136; ++i)
                    put(146 + i, 61 + y + j, s_thumbs[slot][(j * 96 / 102) * 128 + i * 128 / 136] | 0xFF000000u);
        } else {
            // Picture and time are looked up separately, so a saved slot without a thumbnail shows
            // this box next to its date.
            fill_rect(146, 61 + y, 136, 102, 0xFF242A35u);
            stroke_rect(146, 61 + y, 136, 102, 0xFF3A4352u);
            draw_text(197, 104 + y, "NEW", 0xFF707887u, 1);
        }
        std::time_t t;
        // This text stays when the slot file is missing or empty, or when localtime gives no
        // result.
        char when[64] = "NEW SLOT";
        if (savestate_slot_mtime(slot, &t)) {
            // localtime returns shared storage, so the result is formatted at once.
            if (const std::tm* tm = std::localtime(&t)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", tm);
        }
        draw_text(306, 100 + y, when, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u, 1);
        if (sel) draw_text(524, 140 + y, "SELECT", kGold, 1);
    }
    fill_rect(0, 410, W, 70, kBar);
    const struct {
        int x;
        char icon;
        const char* word;
    } buttons[] = {{32, 'd', "SLOT"}, {132, 'x', "LOAD"}, {230, 's', "SAVE"}, {328, 'o', "BACK"}};
    for (const auto& b : buttons) {
        draw_psx_button(b.x, b.icon);
        draw_text(b.x + 24, 428, b.word, 0xFFE2E5EBu, 1);
    }
    draw_text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u, 1);
    // Marks the panel current after the last draw; until the flag is cleared, later requests
    // return the same pixels.
    s_dirty = 1;
}

}  // namespace

// Slot -1 becomes 0 and 12 becomes 11; the returned value lets the caller bring its own selection
// into line. Repeating the current state leaves the panel valid.
int psx_savestate_menu_set_state(int open, int slot) {
    const int clamped = slot < 0 ? 0 : slot > SAVESTATE_SLOTS - 1 ? SAVESTATE_SLOTS - 1 : slot;
    const uint32_t o = open ? 1u : 0u;
    // The comparison must come before the assignments, or no change would be seen.
    if (o != s_open || clamped != s_selected) s_dirty = 0;
    s_open = o;
    s_selected = clamped;
    return clamped;
}

// To be called after slot files change, since nothing here watches the disk. If the menu is
// closed, the mark waits for the next opening.
void psx_savestate_menu_note_slots_changed(void) { s_dirty = 0; }
// Stays 1 for as long as the menu is open, not just after a change.
int psx_savestate_menu_needs_present(void) { return s_open ? 1 : 0; }

// Each output pointer may be null. The picture belongs to this module and is overwritten in place
// by a later rebuild, so the caller must neither free it nor rely on its old content.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (!s_dirty) rebuild();
    if (pixels) *pixels = s_panel;
    if (width) *width = W;
    if (height) *height = H;
    return 1;
}

// Indexes 0 to 3 pass through; anything else, such as -1 or 4, becomes 0.
int psx_texture_filter_from_ui(int index) { return index >= 0 && index < 4 ? index : 0; }

uint32_t psx_savestate_menu_rebuild_count(void) { return s_rebuilds; }
