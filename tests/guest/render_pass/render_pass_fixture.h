// A booted machine with the GPU and the devices, the scene program's text in RAM as code written
// there (so a span interprets it) and its compiled functions at hand, and a renderer that takes
// every pass and records what the transaction asked of it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render/effects/render_pass_links.h"
#include "render/effects/render_pass_txn.h"
#include "render/effects/render_pass_views.h"
#include "runtime/devices/dma.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/links/effects_links.h"
#include "runtime/machine/machine.h"
#include "tests/unit/interp/interp_fixture.h"

namespace pass_test {

constexpr uint32_t kReturn = 0x80001000u;  // where a compiled call returns to
// A caller in RAM (jal routine; nop): a mod's span runs from its call to the word after its delay
// slot, the routine interpreted in between.
constexpr uint32_t kCaller = 0x80002000u;
constexpr uint32_t kCallerEnd = kCaller + 8;

struct FakeRenderer {
    int begins, ends, commits, withdrawn, published;
    uint32_t last_alpha;
    int verify_ok;
    uint64_t leaks, ticks;
};
inline FakeRenderer g_gl;

inline uint32_t ready() { return 0; }
inline int begin(int, int, int, int, int, uint32_t, int) { return ++g_gl.begins, 1; }
inline int stereo_begin(int, int, int, int, int) { return ++g_gl.begins, 1; }
inline void end(uint32_t alpha, int commit) {
    ++g_gl.ends;
    g_gl.commits += commit;
    g_gl.last_alpha = alpha;
}
inline int eye_end(int, int commit) {
    ++g_gl.ends;
    g_gl.commits += commit;
    return 1;
}
inline void withdraw(uint32_t) { ++g_gl.withdrawn; }
inline uint64_t leaks() { return g_gl.leaks; }
inline int verify() { return g_gl.verify_ok; }
inline int publish(uint64_t, uint64_t, const int32_t[2][3]) { return ++g_gl.published, 1; }
inline uint64_t ticks() { return g_gl.ticks += 1000; }  // a millisecond per reading
inline uint64_t frequency() { return 1000000; }

inline std::map<std::string, uint32_t> read_symbols() {
    std::map<std::string, uint32_t> out;
    std::FILE* f = std::fopen(SCENE_SYMS, "r");
    if (!f) return out;
    char line[256], type, name[200];
    unsigned int address;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "%x %c %199s", &address, &type, name) == 3) out[name] = address;
    std::fclose(f);
    return out;
}

class Pass : public interp_test::Interp {
protected:
    void SetUp() override {
        static const PsxGameCodeTables* const tables = psx_game_code_tables();  // from the units
        Interp::SetUp();
        // The exec fixture leaves the GPU and the devices out; the pass programs both.
        bus_test::release_cpu();
        MachineOptions m{};
        m.leave_out = MACHINE_SPU | MACHINE_CDROM | MACHINE_CARDS;
        machine_start(&m, &cpu);
        cpu.cop0[PSX_COP0_SR] = 0;
        ASSERT_NE(tables, nullptr);
        t = tables;
        const uint32_t base = t->text_image_base & g_psx_ram_mask;
        std::memcpy(g_psx_ram + base, t->text_image, t->text_image_size);
        dirty_ram_mark_executable_range(base, t->text_image_size);
        psx_game_code_set_tables(nullptr);
        syms = read_symbols();
        ASSERT_TRUE(syms.count("draw_scene") && syms.count("spin_forever") && syms.count("g_scene"));
        g_gl = FakeRenderer{};
        g_gl.verify_ok = 1;
        static constexpr RenderPassLinks kFake = {
            .pass_unavailable = ready,
            .local_view_unavailable = ready,
            .stereo_unavailable = ready,
            .pass_begin = begin,
            .stereo_begin = stereo_begin,
            .pass_end = end,
            .stereo_end = eye_end,
            .pass_withdraw = withdraw,
            .pass_leaks = leaks,
            .pass_verify_vram = verify,
            .stereo_publish = publish,
            .perf_ticks = ticks,
            .perf_frequency = frequency,
        };
        render_pass_set_links(&kFake);
        render_pass_install_links();
        render_pass_reset_for_tests();
    }
    void TearDown() override {
        unsetenv("PSX_RENDER_PASS_VERIFY");
        unsetenv("PSX_RENDER_PASS_WATCHDOG");
        render_pass_set_links(nullptr);
        effects_set_links(nullptr);
        render_pass_reset_for_tests();
        Interp::TearDown();
    }
    PsxRecompiledFn compiled(uint32_t entry) {
        for (uint32_t i = 0; i < t->row_count; ++i)
            if (t->rows[i].address == entry && t->rows[i].resume == 0) return t->rows[i].fn;
        return nullptr;
    }
    // The CPU record as a call of `entry` with one argument finds it.
    void call_setup(uint32_t a0) {
        cpu.gpr[4] = a0;
        cpu.gpr[29] = 0x801FF000u;
        cpu.gpr[31] = kReturn;
        cpu.pc = 0;
    }
    // Points the caller at `routine`.
    void caller_of(uint32_t routine) { code(kCaller, {0x0C000000u | ((routine >> 2) & 0x3FFFFFFu), interp_test::kNop}); }
    RenderPassRequest request(uint32_t alpha) const { return RenderPassRequest{16, alpha, 0, 0, 320, 240}; }
    RenderPassStats stats() const {
        RenderPassStats s{};
        render_pass_get_stats(&s);
        return s;
    }
    const PsxGameCodeTables* t = nullptr;
    std::map<std::string, uint32_t> syms;
};

}  // namespace pass_test
