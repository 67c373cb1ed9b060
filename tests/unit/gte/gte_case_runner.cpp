// Reads GTE cases from stdin, one per line, and prints the outcome of each on stdout.
// Case: 32 data words, 32 control words, kind (0 MTC2, 1 CTC2, 2 MFC2, 3 CFC2, 4 command),
// register number, value (the command word for kind 4), all hexadecimal; then in signed decimal
// the field-of-view num and den, display aspect width and height, dome on, dome aspect width and
// height, suppression, far threshold, and whether a dome site matching every projection is set.
// Outcome: the result word (read value; 1/0 for "ran a command"; 0 for writes), then the
// 64 words after the operation.
#include <cstdint>
#include <cstdio>

#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/gte/gte_registers.h"

int main() {
    // The model widens whenever the aspect asks: the picture is never shown native 4:3 here.
    GteLinks links{};
    links.present_native_43 = [] { return 0; };
    gte_links_set(&links);
    uint32_t d[32];
    uint32_t c[32];
    for (;;) {
        for (int i = 0; i < 32; ++i)
            if (std::scanf("%x", &d[i]) != 1) return 0;
        for (int i = 0; i < 32; ++i)
            if (std::scanf("%x", &c[i]) != 1) return 1;
        unsigned kind = 0, reg = 0, value = 0;
        int fov_num = 1, fov_den = 1, asp_w = 0, asp_h = 0;
        int dome_on = 0, dome_w = 0, dome_h = 0, suppress = 0, threshold = 900, dome_site = 0;
        if (std::scanf("%x %x %x %d %d %d %d %d %d %d %d %d %d", &kind, &reg, &value, &fov_num, &fov_den, &asp_w,
                       &asp_h, &dome_on, &dome_w, &dome_h, &suppress, &threshold, &dome_site) != 13)
            return 1;
        gte_projection_reset();
        gte_set_fov_scale(fov_num, fov_den);
        gte_set_display_aspect(asp_w, asp_h);
        gte_ws_set_dome_expand(dome_on, dome_w, dome_h);
        gte_ws_set_suppress(suppress);
        gte_ws_set_far_threshold(threshold);
        const uint32_t every_site = 0x1FFFFFF8u;  // the site every projection carries
        gte_ws_configure_dome_sites(&every_site, dome_site ? 1 : 0);
        uint32_t result = 0;
        // The machine keeps the words in read-back form and rewrites words it copies in (a
        // restore) before anything runs on them: a write or a command takes the case's raw words
        // that way. Reads, and writes to a register past 31, leave them as they are.
        const bool writes = (kind == 0 || kind == 1) && (reg & 0xFFu) < 32;
        if (writes || (kind >= 4 && gte_is_command(value))) gte_cpu_canonicalize_backing(d, c);
        switch (kind) {
        case 0:
            gte_words_write_data(d, c, reg, value);
            break;
        case 1:
            gte_words_write_ctrl(d, c, reg, value);
            break;
        case 2:
            result = gte_words_read_data(d, reg);
            break;
        case 3:
            result = gte_words_read_ctrl(c, reg);
            break;
        default:
            result = (uint32_t)gte_execute_words(d, c, value);
            break;
        }
        std::printf("%x", result);
        for (int i = 0; i < 32; ++i) std::printf(" %x", d[i]);
        for (int i = 0; i < 32; ++i) std::printf(" %x", c[i]);
        std::printf("\n");
    }
}
