/*
 * Turns a stream of GP0 and GP1 words into calls on the reference model. gp0_word gathers words
 * until words_of says that a command is complete, or until the end mark of a polyline, and then
 * execute hands it to the matching function. An upload command only sets up a transfer; the words
 * after it go to upload_word until the count runs out. Gp0Decoder keeps the partial command,
 * transfer, texture page and offset between words, while clipping, mask and blending state live in
 * the model.
 */
#include "ref_gp0.h"

#include <cstdlib>

namespace ref {

namespace {

// Reads the low 11 bits as a signed number from -1024 to 1023 and ignores the rest: 0x3FF stays
// 1023, 0x400 gives -1024 and 0x7FF gives -1.
int sext11(uint32_t v) { return (int)((v & 0x7FF) ^ 0x400) - 0x400; }

// Keeps the top five bits of each 8-bit channel, with red lowest: 0xFF8010 gives 31, 16 and 2,
// packed as 0x7E02. Bit 15 stays clear.
uint16_t c15(uint32_t c) { return (uint16_t)(((c >> 3) & 31) | (((c >> 11) & 31) << 5) | (((c >> 19) & 31) << 10)); }

void vertex(const Gp0Decoder& d, uint32_t w, int& x, int& y) {
    // The sum with the offset is cut to 11 bits again, so it wraps: 1000 plus an offset of 100
    // becomes -948.
    x = sext11((uint32_t)(sext11(w) + d.off_x));
    y = sext11((uint32_t)(sext11(w >> 16) + d.off_y));
}

// Polygons whose edges span 1024 columns or 512 rows are not drawn at all.
bool too_large(const int x[3], const int y[3]) {
    for (int i = 0; i < 3; ++i) {
        // The modulo closes the shape, so the edge from the last vertex to the first is tested
        // too.
        int j = (i + 1) % 3;
        if (std::abs(x[i] - x[j]) >= 1024 || std::abs(y[i] - y[j]) >= 512) return true;
    }
    return false;
}

// Returns the length including the command word. For a polyline this is the minimum, and for an
// upload it is the header without the pixel data.
int words_of(uint32_t op) {
    if (op == 0x02) return 3;
    if (op >= 0x20 && op < 0x40) {
        int verts = (op & 8) ? 4 : 3;
        int per = 1 + ((op & 4) ? 1 : 0) + ((op & 0x10) ? 1 : 0);
        // A shaded polygon's first colour sits in the command word and is already part of per; a
        // flat one needs the extra word. So 0x20 takes 3 * 1 + 1 = 4 words and 0x3C takes 4 * 3 =
        // 12.
        return verts * per + ((op & 0x10) ? 0 : 1);
    }
    if (op >= 0x40 && op < 0x60) return (op & 0x10) ? 4 : 3;
    if (op >= 0x60 && op < 0x80) {
        int n = 2 + ((op & 4) ? 1 : 0);
        return ((op >> 3) & 3) == 0 ? n + 1 : n;
    }
    if (op >= 0x80 && op < 0xA0) return 4;
    if (op >= 0xA0 && op < 0xE0) return 3;
    return 1;
}

void set_semi(Model& m, bool on, uint32_t page) {
    m.st.semi = on;
    m.st.mode = (int)((page >> 5) & 3);
}

void polygon(Model& m, Gp0Decoder& d) {
    const std::vector<uint32_t>& c = d.cmd;
    const uint32_t op = c[0] >> 24;
    const bool shaded = op & 0x10, quad = op & 8, textured = op & 4, semi = op & 2, raw = op & 1;
    const int n = quad ? 4 : 3;
    int x[4], y[4], u[4] = {}, v[4] = {};
    uint32_t col[4];
    uint32_t clut = 0, page = d.texpage;
    size_t i = 0;
    for (int k = 0; k < n; ++k) {
        // The first vertex takes its colour from the command word. Later ones read their own word
        // if shaded, and otherwise repeat the first.
        col[k] = (k == 0 || !shaded) ? c[0] & 0xFFFFFF : c[i++] & 0xFFFFFF;
        if (k == 0) i = 1;
        vertex(d, c[i++], x[k], y[k]);
        if (textured) {
            uint32_t t = c[i++];
            u[k] = (int)(t & 0xFF);
            v[k] = (int)((t >> 8) & 0xFF);
            // The upper half of the texture word means something different per vertex: the palette
            // at the first and the page at the second.
            if (k == 0) clut = t >> 16;
            if (k == 1) page = t >> 16;
        }
    }
    // The polygon's page outlasts the command. Bits 0 to 8 and 11 are replaced and the others,
    // such as the dither bit, are kept. This must come before set_semi, which takes the blend mode
    // from the page.
    if (textured) d.texpage = (d.texpage & ~0x9FFu) | (page & 0x9FF);
    set_semi(m, semi, d.texpage);
    const int clut_x = (int)(clut & 0x3F) * 16, clut_y = (int)((clut >> 6) & 0x1FF);
    // A quad becomes triangles 0, 1, 2 and 1, 2, 3. Each is tested for size by itself, so one half
    // may be drawn without the other.
    for (int t = 0; t + 3 <= n; ++t) {
        const int idx[3] = {t, t + 1, t + 2};
        int tx[3], ty[3], tu[3], tv[3];
        uint16_t tc[3];
        uint32_t t24[3];
        for (int k = 0; k < 3; ++k) {
            tx[k] = x[idx[k]];
            ty[k] = y[idx[k]];
            tu[k] = u[idx[k]];
            tv[k] = v[idx[k]];
            t24[k] = col[idx[k]];
            tc[k] = c15(col[idx[k]]);
        }
        if (too_large(tx, ty)) continue;
        if (textured && shaded) {
            shaded_textured_triangle(m, tx, ty, tu, tv, t24, clut_x, clut_y, (int)page, raw);
        } else if (textured) {
            set_modulation(m, (int)(col[0] & 0xFF), (int)((col[0] >> 8) & 0xFF), (int)((col[0] >> 16) & 0xFF), raw);
            textured_triangle(m, tx, ty, tu, tv, clut_x, clut_y, (int)page);
        } else if (shaded) {
            gouraud_triangle(m, tx, ty, tc);
        } else {
            flat_triangle(m, tx, ty, tc[0]);
        }
    }
}

void rectangle(Model& m, Gp0Decoder& d) {
    const std::vector<uint32_t>& c = d.cmd;
    const uint32_t op = c[0] >> 24;
    const bool textured = op & 4, semi = op & 2, raw = op & 1;
    int x, y;
    vertex(d, c[1], x, y);
    int w = 1, h = 1;
    static const int fixed[4] = {0, 1, 8, 16};
    const int size = (int)((op >> 3) & 3);
    if (size == 0) {
        // The size word comes last, after the texture word if there is one. A size of zero stays
        // zero here, unlike in copies and uploads.
        uint32_t wh = c[textured ? 3 : 2];
        w = (int)(wh & 0x3FF);
        h = (int)((wh >> 16) & 0x1FF);
    } else {
        w = h = fixed[size];
    }
    set_semi(m, semi, d.texpage);
    if (!textured) {
        flat_rect(m, x, y, w, h, c15(c[0]));
        return;
    }
    // The flip bits are reported through d.error and masked out of the page below, so drawing goes
    // on without them.
    if (d.texpage & 0x3000) d.error = "flipped rectangle";
    const uint32_t t = c[2];
    set_modulation(m, (int)(c[0] & 0xFF), (int)((c[0] >> 8) & 0xFF), (int)((c[0] >> 16) & 0xFF), raw);
    textured_rect(m, x, y, w, h, (int)(t & 0xFF), (int)((t >> 8) & 0xFF), (int)((t >> 16) & 0x3F) * 16,
                  (int)((t >> 22) & 0x1FF), (int)(d.texpage & 0x1FF));
}

void line_command(Model& m, Gp0Decoder& d) {
    std::vector<uint32_t> c = d.cmd;
    // Taken off a copy of the command, since the mark would otherwise be read as a vertex or
    // colour.
    if (d.polyline) c.pop_back();  // the end mark
    const bool shaded = (c[0] >> 24) & 0x10;
    set_semi(m, (c[0] >> 25) & 1, d.texpage);
    // Flat: the command's colour, then vertices; shaded: the first vertex, then colour, vertex.
    std::vector<int> xs, ys;
    std::vector<uint16_t> cs;
    for (size_t i = 1; i < c.size();) {
        uint32_t colour = c[0];
        if (shaded && i > 1) colour = c[i++];
        // A colour with no vertex after it ends the list instead of reading past it.
        if (i >= c.size()) break;
        int x, y;
        vertex(d, c[i++], x, y);
        xs.push_back(x);
        ys.push_back(y);
        cs.push_back(c15(colour));
    }
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
        // Only the oversized segment is dropped; the next one still starts from its own vertex.
        if (std::abs(xs[k] - xs[k + 1]) >= 1024 || std::abs(ys[k] - ys[k + 1]) >= 512) continue;
        if (shaded)
            shaded_line(m, xs[k], ys[k], cs[k], xs[k + 1], ys[k + 1], cs[k + 1]);
        else
            line(m, xs[k], ys[k], xs[k + 1], ys[k + 1], cs[0]);
    }
}

void environment(Model& m, Gp0Decoder& d, uint32_t w) {
    switch (w >> 24) {
    case 0xE1:
        d.texpage = w & 0x3FFF;
        d.dither = (w >> 9) & 1;
        break;
    case 0xE2:
        set_window(m, w);
        break;
    case 0xE3:
        m.st.clip_l = (int)(w & 0x3FF);
        m.st.clip_t = (int)((w >> 10) & 0x1FF);
        break;
    case 0xE4:
        m.st.clip_r = (int)(w & 0x3FF);
        m.st.clip_b = (int)((w >> 10) & 0x1FF);
        break;
    case 0xE5:
        d.off_x = sext11(w);
        d.off_y = sext11(w >> 11);
        break;
    case 0xE6:
        m.st.mask_set = w & 1;
        m.st.mask_check = (w >> 1) & 1;
        break;
    default:
        break;
    }
}

void upload_word(Model& m, Gp0Decoder& d, uint32_t w) {
    // The low half is the first pixel. The count check skips the unused upper half of the last
    // word when the number of pixels is odd.
    for (int half = 0; half < 2 && d.up_i < d.up_w * d.up_h; ++half, ++d.up_i) {
        const int px = (d.up_x + d.up_i % d.up_w) & 1023, py = (d.up_y + d.up_i / d.up_w) & 511;
        uint16_t& p = m.vram[py * 1024 + px];
        // A protected pixel still uses up its half word, because the loop header advances up_i on
        // continue as well.
        if (m.st.mask_check && (p & 0x8000)) continue;
        p = (uint16_t)(w >> (16 * half)) | (m.st.mask_set ? 0x8000 : 0);
    }
    d.up_words -= 1;
}

void execute(Model& m, Gp0Decoder& d) {
    const std::vector<uint32_t>& c = d.cmd;
    const uint32_t op = c[0] >> 24;
    if (op == 0x02) {
        const int w = (int)(((c[2] & 0x3FF) + 15) & ~15u), h = (int)((c[2] >> 16) & 0x1FF);
        fill(m, (int)(c[1] & 0x3F0), (int)((c[1] >> 16) & 0x1FF), w, h, c15(c[0]));
    } else if (op >= 0x20 && op < 0x40) {
        polygon(m, d);
    } else if (op >= 0x40 && op < 0x60) {
        line_command(m, d);
    } else if (op >= 0x60 && op < 0x80) {
        rectangle(m, d);
    } else if (op >= 0x80 && op < 0xA0) {
        // Zero stands for the largest size: (0 - 1) & 0x3FF is 1023, plus 1 gives 1024 columns,
        // and likewise 512 rows.
        const int w = (int)(((c[3] & 0x3FF) - 1) & 0x3FF) + 1, h = (int)((((c[3] >> 16) & 0x1FF) - 1) & 0x1FF) + 1;
        copy(m, (int)(c[1] & 0x3FF), (int)((c[1] >> 16) & 0x1FF), (int)(c[2] & 0x3FF), (int)((c[2] >> 16) & 0x1FF), w,
             h);
    } else if (op >= 0xA0 && op < 0xC0) {
        d.up_x = (int)(c[1] & 0x3FF);
        d.up_y = (int)((c[1] >> 16) & 0x1FF);
        d.up_w = (int)(((c[2] & 0x3FF) - 1) & 0x3FF) + 1;
        d.up_h = (int)((((c[2] >> 16) & 0x1FF) - 1) & 0x1FF) + 1;
        d.up_i = 0;
        // Two pixels per word, rounded up: 3 pixels take 2 words.
        d.up_words = (d.up_w * d.up_h + 1) / 2;
    } else if (op >= 0xE1 && op <= 0xE6) {
        environment(m, d, c[0]);
    }
}

}  // namespace

void gp0_word(Model& m, Gp0Decoder& d, uint32_t word) {
    // Checked first, because pixel data can look like a command.
    if (d.up_words > 0) {
        upload_word(m, d, word);
        return;
    }
    if (d.cmd.empty()) {
        const uint32_t op = word >> 24;
        d.polyline = op >= 0x40 && op < 0x60 && (op & 8);
        d.need = words_of(op);
    }
    d.cmd.push_back(word);
    if (d.cmd.size() < (size_t)d.need) return;
    // The words of the first segment cannot end a polyline, even if they match the mark; from the
    // next word on, the pattern does.
    if (d.polyline && (d.cmd.size() == (size_t)d.need || (word & 0xF000F000u) != 0x50005000u)) return;
    execute(m, d);
    d.cmd.clear();
}

void gp1_word(Model& m, Gp0Decoder& d, uint32_t word) {
    const uint32_t op = (word >> 24) & 0x3F;
    if (op == 0x01 || op == 0x00) {
        d.cmd.clear();
        d.up_words = 0;
    }
    if (op == 0x00) {
        // Runs each setting command with all parameter bits zero, which clears page, window,
        // drawing area, offset and mask bits.
        for (uint32_t e = 0xE1; e <= 0xE6; ++e) environment(m, d, e << 24);
    }
}

}  // namespace ref
