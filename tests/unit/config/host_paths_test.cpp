/*
 * Checks how host paths are classified, joined and searched, mixing slash and backslash spellings
 * so that the rules do not depend on the platform running the tests. The pure string rules are
 * driven by tables or single expectations. The BIOS and project root searches run against real
 * files in a ScratchDir, under a different name for each test. Within those tests the order of
 * steps matters, because later expectations rely on files written or removed earlier.
 */
#include "config/host_paths.h"

#include <gtest/gtest.h>

#include "tests/unit/config/config_fixture.h"

namespace {

namespace fs = std::filesystem;
using config_test::ScratchDir;
using config_test::write_file;
using namespace MorvexV4;

// A leading slash of either kind is enough, while a drive needs a letter, a colon and then a
// slash. So "C:x" and "C:" stay relative, and "1:/x" fails because a digit is no drive letter.
TEST(HostPaths, AbsoluteRule) {
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {
        {"/x", true},
        {"\\x", true},
        {"C:\\x", true},
        {"C:/x", true},
        {"c:/x", true},
        {"\\\\server\\share\\x", true},
        {"//server/share", true},
        {"C:x", false},
        {"x", false},
        {"", false},
        {"./x", false},
        {"1:/x", false},
        {"C:", false},
    };
    // Streaming the path names the failing row, and EXPECT lets the remaining rows run.
    for (const Case& c : cases) EXPECT_EQ(host_path_is_absolute(c.path), c.absolute) << c.path;
}

TEST(HostPaths, ResolveJoinsRelativePathsOnly) {
    EXPECT_EQ(host_resolve("/game", "x"), fs::path("/game/x"));
    EXPECT_EQ(host_resolve("/game", "sub\\x.bin"), fs::path("/game/sub/x.bin"));
    EXPECT_EQ(host_resolve("/game", "/abs/y"), fs::path("/abs/y"));
    EXPECT_EQ(host_resolve("/game", "C:\\y"), fs::path("C:/y"));
    EXPECT_EQ(host_resolve("/game", "a/../b"), fs::path("/game/a/../b"));  // never folded
    // A relative or empty base is itself anchored at the current directory, so the result is
    // absolute either way.
    EXPECT_EQ(host_resolve("rel", "x"), fs::current_path() / "rel" / "x");
    EXPECT_EQ(host_resolve("", "x"), fs::current_path() / "x");
}

// The token is the upper-cased stem after its last dash, or the whole stem if there is none. In
// "/a/b-c/x-7502.tar.bin" the folder's dash is ignored and only ".bin" is dropped, giving
// "7502.TAR". An empty token matches nothing.
TEST(HostPaths, ModelTokensAndCandidates) {
    EXPECT_EQ(bios_model_token("scph-1001.bin"), "1001");
    EXPECT_EQ(bios_model_token("scph1001.bin"), "SCPH1001");
    EXPECT_EQ(bios_model_token("bios-.rom"), "");
    EXPECT_EQ(bios_model_token("/a/b-c/x-7502.tar.bin"), "7502.TAR");
    EXPECT_TRUE(bios_name_matches("dir/scph1001.ROM", "SCPH1001"));
    EXPECT_TRUE(bios_name_matches("Scph1001.bin", "SCPH1001"));
    EXPECT_FALSE(bios_name_matches("SCPH1001.img", "SCPH1001"));
    EXPECT_FALSE(bios_name_matches("bios-.bin", ""));
    EXPECT_FALSE(bios_name_matches("scph1002.bin", "SCPH1001"));
}

TEST(HostPaths, BiosRomFallsBackToTheSameModel) {
    ScratchDir d("bios");
    EXPECT_EQ(resolve_bios_rom(""), fs::path());
    // The folder first, by name, and only .bin/.rom files.
    write_file(d / "SCPH1001.img", "x");
    write_file(d / "scph1001.ROM", "x");
    write_file(d / "bios/Scph1001.bin", "x");
    // The requested name does not exist, so its token SCPH1001 drives the search, and the folder
    // itself is tried before its "bios" subfolder.
    EXPECT_EQ(resolve_bios_rom(d / "SCPH1001.bin"), d / "scph1001.ROM");
    // An existing file is taken as it is, whatever its name.
    EXPECT_EQ(resolve_bios_rom(d / "SCPH1001.img"), d / "SCPH1001.img");
    fs::remove(d / "scph1001.ROM");
    EXPECT_EQ(resolve_bios_rom(d / "SCPH1001.bin"), d / "bios/Scph1001.bin");
    // Nothing matches: the path comes back for the caller to report.
    EXPECT_EQ(resolve_bios_rom(d / "scph7502.bin"), d / "scph7502.bin");
}

TEST(HostPaths, BiosRomTakesTheFirstMatchByName) {
    ScratchDir d("bios_order");
    const char* names[] = {"zz-1001.bin", "b-1001.rom", "a-1001.BIN", "c-1001.rom"};
    for (const char* n : names) write_file(d / n, "x");
    fs::create_directories(d / "m-1001.bin");  // a folder is never a candidate
    // All four files carry the token 1001. They are written out of name order, so creation order
    // would give "zz-1001.bin" instead.
    EXPECT_EQ(resolve_bios_rom(d / "scph-1001.bin"), d / "a-1001.BIN");
}

TEST(HostPaths, BiosRomSkipsAFolderGivenAsTheImage) {
    ScratchDir d("bios_dir");
    // The requested path exists but is a folder, so existence alone must not end the search.
    fs::create_directories(d / "scph1001.bin");
    write_file(d / "SCPH1001.rom", "x");
    EXPECT_EQ(resolve_bios_rom(d / "scph1001.bin"), d / "SCPH1001.rom");
}

TEST(HostPaths, ProjectRootMarkers) {
    ScratchDir d("root");
    // The licence file beside the file wins over a marker further up.
    write_file(d / ".git/HEAD", "x");
    write_file(d / "p/licenses/morvex-LICENSE", "x");
    write_file(d / "p/game.toml", "");
    EXPECT_EQ(find_project_root(d / "p/game.toml"), d / "p");
    // ".gitignore" three levels up.
    write_file(d / "q/.gitignore", "");
    write_file(d / "q/a/b/c/game.toml", "");
    EXPECT_EQ(find_project_root(d / "q/a/b/c/game.toml"), d / "q");
    // Within one folder the markers are tried in order, and the nearest folder wins.
    write_file(d / "r/CMakeLists.txt", "");
    write_file(d / "r/s/CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(d / "r/s/game.toml"), d / "r/s");
    // A marker eight levels up is out of reach: the file's own folder is the root.
    write_file(d / "m/.gitignore", "");
    // Counting folder "8" as level zero, "1" is level seven and "m" level eight, so the walk looks
    // at eight folders in all.
    fs::path deep = d / "m/1/2/3/4/5/6/7/8";
    write_file(deep / "game.toml", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
    // Seven levels up is still found.
    EXPECT_EQ(find_project_root(d / "m/1/2/3/4/5/6/7/game.toml"), d / "m");
}

TEST(HostPaths, ProjectRootOfARelativePathIsAbsolute) {
    // Only absoluteness is checked, since the root found depends on where the tests run.
    fs::path root = find_project_root("no-such-folder-here/game.toml");
    EXPECT_TRUE(root.is_absolute());
}

// One trailing ".exe" or ".bin" is removed, in any case, and the dot is required: "a.exe.bin"
// keeps "a.exe", and "a_bin" is unchanged.
TEST(HostPaths, OutStem) {
    struct Case {
        const char* name;
        const char* stem;
    } cases[] = {
        {"main.exe", "main"},   {"disc.BIN", "disc"}, {"x.ExE", "x"},   {".bin", ""},       {"bin", "bin"},
        {"a.exe.bin", "a.exe"}, {"abinx", "abinx"},   {"game", "game"}, {"a_bin", "a_bin"}, {"ab.bi", "ab.bi"},
    };
    for (const Case& c : cases) EXPECT_EQ(derive_out_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(host_file_name("sub\\dir/main.exe"), "main.exe");
    EXPECT_EQ(host_file_name("sub\\main.exe"), "main.exe");
}

}  // namespace
