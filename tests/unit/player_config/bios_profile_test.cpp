/*
 * Feeds TOML text to the BIOS profile loader and checks the fields it fills, the defaults it
 * derives and the exact wording of its errors. The fixture builds a small project with the profile
 * one folder below the root, so a path resolved against the root differs from one resolved against
 * the profile's own folder. Good input goes through load, which returns the profile, while bad
 * input goes through fault, which turns the exception into text that a table of cases can compare.
 */
#include <gtest/gtest.h>

#include "config/bios_profile.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;

namespace {

// The least a [recompiler] block can hold, since seeds is its required field. These tests never
// write the seeds file, so loading must not depend on it being there.
const char kRecompiler[] = "[recompiler]\nseeds = \"seeds/bios.txt\"\n";

class BiosProfileFile : public TempDir {
protected:
    fs::path profile;
    void SetUp() override {
        // Must come first: dir, used by the lines below, belongs to the base class.
        TempDir::SetUp();
        spit(dir / "CMakeLists.txt", "");  // marks the project root above the profile's folder
        fs::create_directories(dir / "profiles");
        profile = dir / "profiles" / "bios.toml";
    }
    // Overwrites the same file on each call, so one test can load several texts in turn.
    MorvexV4::BiosProfile load(const std::string& text) {
        spit(profile, text);
        return MorvexV4::load_bios_config(profile);
    }
    // Returns the message of the error, or "(loaded)" when there was none, which matches no
    // expected message and so shows up as a plain mismatch. Only std::runtime_error is caught; an
    // exception of another type leaves the helper and fails the test.
    std::string fault(const std::string& text) {
        spit(profile, text);
        try {
            MorvexV4::load_bios_config(profile);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(loaded)";
    }
};

TEST_F(BiosProfileFile, FullProfile) {
    MorvexV4::BiosProfile p = load(
        "[program]\nname = \"SCPH-1001\"\nid = \"1001\"\nrom = \"bios/scph1001.BIN\"\n"
        "load_address = \"BFC00000\"\ntext_size = \"80000\"\n"
        "[program.image]\nsha256 = \"abc\"\nredistributable = true\n"
        "[recompiler]\nseeds = \"seeds/bios.txt\"\nstrict = false\n"
        "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\ntable_count = "
        "4294967297\n"
        "[[recompiler.bios_aliases]]\nram_addr = \"80001000\"\ntarget_key = \"BFC01000\"\n"
        "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
        "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"BFC10000\"\nrom_hi = \"BFC20000\"\n"
        "ram_lo = \"500\"\nruntime_base = \"0\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
        "[[recompiler.install_slots]]\nram_addr = \"80000080\"\n"
        "[[recompiler.install_slots]]\nram_addr = \"A0\"\nlen = \"8\"\nresume = \"none\"\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\n");
    EXPECT_EQ(p.config_path, profile);
    EXPECT_EQ(p.project_root, dir);
    EXPECT_EQ(p.name, "SCPH-1001");
    EXPECT_EQ(p.id, "1001");
    // The 'rom' key fills exe, and the relative path is joined to the project root.
    EXPECT_EQ(p.exe, dir / "bios" / "scph1001.BIN");
    EXPECT_EQ(p.load_address, 0xBFC00000u);
    EXPECT_EQ(p.entry_pc, 0xBFC00000u);  // defaults to the load address
    EXPECT_EQ(p.text_size, 0x80000u);
    EXPECT_EQ(p.image_sha256, "abc");
    EXPECT_TRUE(p.redistributable);
    EXPECT_EQ(p.seeds, dir / "seeds" / "bios.txt");  // against the root, not the profile's folder
    // Not given in the text: the default is a "generated" folder under the root.
    EXPECT_EQ(p.out_dir, dir / "generated");
    EXPECT_FALSE(p.strict);
    // Derived from the image's file name without its extension, not from the program name:
    // "bios/scph1001.BIN" gives "scph1001", while the name is "SCPH-1001".
    EXPECT_EQ(p.out_stem, "scph1001");
    ASSERT_EQ(p.bios_vectors.size(), 1u);
    EXPECT_EQ(p.bios_vectors[0].index_reg, 9u);
    // The text holds 4294967297, which is 2^32 + 1, so 1 remains.
    EXPECT_EQ(p.bios_vectors[0].table_count, 1u);  // low 32 bits
    EXPECT_EQ(p.bios_vectors[0].table_ram_addr, 0u);
    ASSERT_EQ(p.bios_aliases.size(), 1u);
    EXPECT_EQ(p.bios_aliases[0].target_key, 0xBFC01000u);
    ASSERT_EQ(p.address_copies.size(), 1u);
    EXPECT_TRUE(p.address_copies[0].dispatch_key);
    EXPECT_TRUE(p.address_copies[0].kernel_bless);
    EXPECT_EQ(p.address_copies[0].ram_lo, 0x500u);
    ASSERT_EQ(p.install_slots.size(), 2u);
    // The first slot names only its address and takes the defaults, length 0x10 and the JALR
    // resume; the second overrides both.
    EXPECT_EQ(p.install_slots[0].len, 0x10u);
    EXPECT_EQ(p.install_slots[0].resume, (uint32_t)MorvexV4::BIOS_SLOT_JALR);
    EXPECT_EQ(p.install_slots[1].len, 8u);
    EXPECT_EQ(p.install_slots[1].resume, (uint32_t)MorvexV4::BIOS_SLOT_NONE);
    EXPECT_EQ(p.shell_entry_phys, 0x30000u);
    // Left out of [recompiler.runtime_exports], so it reads as 0.
    EXPECT_EQ(p.deliver_event_ret, 0u);
}

TEST_F(BiosProfileFile, GameTableStandsInForProgram) {
    // Uses 'exe' where the full profile uses 'rom', and an entry_pc of 104 that differs from the
    // load address of 100, so the default cannot pass for the given value.
    const std::string body =
        "name = \"B\"\nexe = \"x.bin\"\nload_address = \"100\"\nentry_pc = \"104\"\ntext_size = \"10\"\n";
    MorvexV4::BiosProfile g = load("[game]\n" + body + kRecompiler);
    EXPECT_EQ(g.name, "B");
    EXPECT_EQ(g.entry_pc, 0x104u);
    EXPECT_EQ(g.out_stem, "x");
    // With both tables present [program] wins: the name is "B", not the "G" of [game].
    MorvexV4::BiosProfile both = load("[game]\nname = \"G\"\n[program]\n" + body + kRecompiler);
    EXPECT_EQ(both.name, "B");
}

TEST_F(BiosProfileFile, Faults) {
    const std::string at = profile.string();
    // Complete apart from the [recompiler] block, so a case that appends a valid block plus one
    // bad setting reaches the check for that setting.
    const std::string prog = "[program]\nname = \"B\"\nrom = \"x.bin\"\nload_address = \"100\"\ntext_size = \"10\"\n";
    // The messages pin parsing details too. dispatch_key is compared with regard to case, so "RAM"
    // is refused, and a slot address written "a0" is reported as 0x000000A0. A bad hex string is
    // reported by field name, without the profile's path.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"[runtime]\nx = 1\n" + prog + kRecompiler,
         at + ": a BIOS profile has no [runtime] block — it describes an image, not a preference. "
              "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
              "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
              "deliver_event_ret enables the kernel-call HLE tier.)"},
        {kRecompiler, at + ": missing [program] (or [game]) block"},
        {"[program]\nname = \"B\"\n" + std::string(kRecompiler), at + ": [program] missing 'rom' or 'exe' field"},
        {prog, at + ": missing [recompiler] block"},
        {prog + "[recompiler]\nstrict = true\n", at + ": [recompiler] missing 'seeds' field"},
        {prog + kRecompiler + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         at + ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {prog + kRecompiler +
             "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\nram_lo = \"0\"\n"
             "runtime_base = \"0\"\ndispatch_key = \"RAM\"\n",
         at + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {prog + kRecompiler + "[[recompiler.install_slots]]\nram_addr = \"a0\"\nresume = \"jump\"\n",
         at + ": install_slots 0x000000A0: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
        {"[program]\nname = \"B\"\nrom = \"x.bin\"\nload_address = \"zz\"\n" + std::string(kRecompiler),
         "config field 'program.load_address': expected hex string, got 'zz' (no hexadecimal digits)"},
    };
    for (const Case& c : cases) EXPECT_EQ(fault(c.text), c.message);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // parser's own detail free to vary.
    EXPECT_EQ(fault("[program\n").rfind("TOML syntax error in " + at + ": ", 0), 0u);
    try {
        // fault cannot serve here, because it writes the profile before loading it.
        MorvexV4::load_bios_config(dir / "missing.toml");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + (dir / "missing.toml").string());
    }
}

}  // namespace
