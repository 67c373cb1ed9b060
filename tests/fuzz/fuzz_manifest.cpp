// The mod manifest reader: the input is manifest.toml in a folder that also holds the payload
// files of the reader test's cases, so overlays and derived discs can pass their file checks.
// The reader must answer every input with true or "<path>: <message>"; a package it accepts must
// keep the promises later stages build on. A broken promise aborts.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/unit/mods/manifest_cases.h"

namespace {

using namespace MorvexV4;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_mod_manifest: %s\n", what);
    std::abort();
}

bool lay_out_files() {
    const std::filesystem::path dir = fuzz::scratch_dir();
    for (const manifest_cases::File& f : manifest_cases::all_files()) {
        std::filesystem::create_directories((dir / f.name).parent_path());
        if (f.name.ends_with("/")) continue;
        std::ofstream(dir / f.name, std::ios::binary) << f.bytes;
    }
    return true;
}

void check_package(const ModPackage& p) {
    if (p.format_version < 1 || p.format_version > 9) broken("format_version out of range");
    if (!valid_identifier(p.id) || !parse_semver(p.version).valid || p.name.empty()) broken("package identity");
    for (char c : p.version)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) broken("version is no folder name");
    if (p.targets.empty() || p.features.empty()) broken("no target or no feature");
    for (const ModOption& o : p.options) {
        if (!find_feature(p, o.feature)) broken("option without feature");
        if (!valid_option_value(o, o.default_value)) broken("option default not selectable");
    }
    for (const ModPatch& x : p.patches) {
        if (x.expected.empty()) broken("empty guard");
        const int forms = int(!x.replace.empty()) + int(!x.replace_option.empty()) + int(!x.fields.empty());
        if (forms != 1) broken("patch forms");
        if (!x.replace.empty() && x.replace.size() != x.expected.size()) broken("replace length");
        for (const ModPatchField& f : x.fields) {
            const uint64_t width = f.replace.empty() ? value_encoding_width(f.encoding) : f.replace.size();
            if (f.offset < 0 || uint64_t(f.offset) > x.expected.size() || width > x.expected.size() - uint64_t(f.offset))
                broken("field outside guard");
        }
        if (x.target == ModPatchTarget::main_exe && x.address + x.expected.size() > (uint64_t(1) << 32))
            broken("patch past guest space");
    }
    for (const ModOverlay& o : p.overlays) {
        std::vector<uint8_t> bytes;
        if (!read_file(o.file, bytes, nullptr) || bytes.size() != o.size) broken("overlay payload");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool laid_out = lay_out_files();
    (void)laid_out;
    const std::string path = fuzz::write_input("manifest.toml", data, size);
    ModPackage package;
    std::string error;
    if (ModPackageManager::read_manifest(path, package, &error)) check_package(package);
    else if (!error.starts_with(path + ": ")) broken("failure text does not begin with the path");
    return 0;
}
