// PS-X EXE images: the parser, the payload checks, the guard count of tooling-prepared
// headers and the static-analysis bound (its size taken from the input's last word).
#include <string>
#include <vector>

#include "runtime/bios/ps1_exe.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    std::optional<Morvex::PS1Executable> exe = Morvex::PS1ExeParser::parse_buffer(bytes, error);
    if (!exe) return 0;
    if (!exe->validate(error)) return 0;
    Morvex::decode_analysis_guard_bytes(exe->header, exe->header.t_size);
    uint32_t bound = 0;
    if (size >= 4) {
        fuzz::Cursor tail{data + size - 4, 4};
        tail.u32(&bound);
    }
    Morvex::apply_static_analysis_bound(*exe, bound, error);
    return 0;
}
