// Translation files: the input is one file of the translations folder. Each is read, checked
// and reloaded as the debug report's "reload" does, then the tables are used once: a dispatch
// over strings in RAM, the RAM patches' retries and the VRAM patches' pass. Nothing may crash,
// escape or trip a sanitizer, whatever the file holds.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/text_xlate.h"
#include "content/text_xlate_internal.h"
#include "runtime/bus/memory.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Setup {
    CPUState* cpu;
    Setup() {
        cpu = fuzz::start_machine();
        std::filesystem::create_directories(fuzz::scratch_dir() + "/translations");
        setenv("PSX_XLATE_CAPTURE", "1", 1);
        text_xlate_init(fuzz::scratch_dir().c_str(), "en");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    xlate::XlateTables one;
    std::string reason;
    xlate::read_document(text, "fuzz.toml", "en", &one, &reason);

    fuzz::write_input("translations/fuzz.toml", data, size);
    std::vector<char> out(1 << 16);
    text_xlate_debug_json("reload", out.data(), static_cast<int32_t>(out.size()));

    // Strings where the entries' sources might be: the input's own bytes, twice, below the stack.
    uint8_t* ram = memory_get_ram_ptr();
    const size_t n = size < 4096 ? size : 4096;
    std::memcpy(ram + 0x60000, data, n);
    ram[0x60000 + n] = 0;
    CPUState* cpu = setup.cpu;
    cpu->gpr[29] = 0x801FFF00u;
    cpu->gpr[4] = 0x80060000u;
    cpu->gpr[5] = 0x80060001u;
    cpu->gpr[6] = 0x00060002u;
    cpu->gpr[7] = 0xA0060003u;
    text_xlate_on_dispatch(cpu, 0x80010000u);
    {
        std::lock_guard<std::mutex> lock(xlate::g_mtx);
        xlate::glyph_labels_patch_locked();
        xlate::msg_inplace_patch_locked();
        xlate::msg_seps_patch_locked();
    }
    text_xlate_vram_upload(0, 0, 1024, 512);
    for (const char* sub : {"stats", "glyph", "vpatch", "todo", "all"})
        text_xlate_debug_json(sub, out.data(), static_cast<int32_t>(out.size()));
    text_xlate_debug_json("glyph", out.data(), 300);
    return 0;
}
