/*
 * Loads small game.toml files through MorvexV4::load_game_config and pins either the fields that
 * come out or the exact error text. Each case supplies only the tables under test;
 * WidescreenTables::run puts them after a fixed head that loads by itself, writes the file and
 * compares the outcome. Small builder functions write one table each, so a row shows only the
 * values that matter to it. Many of those values are MIPS instruction words in hex, varied one bit
 * field at a time, because the loader checks what kind of instruction a site is expected to hold.
 * The last test needs no file and asks draw_distance_clamp_reads about single words.
 */
#include <gtest/gtest.h>

#include <functional>

#include <toml.hpp>

#include "config/game_config.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;
using MorvexV4::GameConfig;

namespace {

// The text ends inside [recompiler], so what a case adds has to start with a table header; a bare
// key would land in that table. The "defaults" case adds nothing and so shows that the head loads
// by itself.
const char kHead[] =
    "[game]\nname = \"Demo\"\nexe = \"main.exe\"\nload_address = \"0x80010000\"\ntext_size = \"0x2000\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";
// Stands for an exception of the toml library. Its message is not compared, only the fact that it
// was thrown.
const char kToml[] = "(toml error)";

// A row that expects an error can leave out the check, which runs only once a file has loaded.
struct Case {
    const char* name;
    std::string tables;
    std::string error;  // "" loads; "<ABS>" stands for the file's path
    std::function<void(const GameConfig&)> check = nullptr;
};

class WidescreenTables : public TempDir {
protected:
    // Judges one case by three outcomes: a load, an error of the loader's own, compared word for
    // word, and an error of the toml library, compared by kind. The file is overwritten on each
    // call, so one test can run many cases in its folder.
    void run(const Case& c) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "game.toml";
        spit(file, kHead + c.tables);
        std::string want = c.error;
        // Puts the real path in place of each marker; 5 is the marker's length. The path is known
        // only at run time because the folder name has a random part. The loop ends when no marker
        // is left, so the path itself must not contain one.
        for (size_t at; (at = want.find("<ABS>")) != std::string::npos;) want.replace(at, 5, file.string());
        try {
            GameConfig cfg = MorvexV4::load_game_config(file);
            // A case that expected an error fails here, since its wanted text is not empty.
            EXPECT_EQ(want, "") << "the file loaded";
            if (c.check) c.check(cfg);
        } catch (const std::runtime_error& e) {
            // A case that should have loaded has an empty wanted text, so it fails here and the
            // output shows the loader's message.
            EXPECT_EQ(std::string(e.what()), want);
        } catch (const toml::exception& e) {
            EXPECT_EQ(want, kToml) << e.what();
        }
    }
    // A failed expectation does not stop the loop, and an ASSERT inside a check leaves only that
    // check's lambda, so the remaining cases still run.
    void run_all(const std::vector<Case>& cases) {
        for (const Case& c : cases) run(c);
    }
};

// TOML does not allow the same table to be defined twice, so a case can use this once and must put
// several keys into one call, split by line breaks.
std::string ws(const std::string& keys) { return "[widescreen]\n" + keys + "\n"; }
std::string cull(const std::string& keys) { return "[widescreen.cull]\n" + keys + "\n"; }
// Double brackets add one element to an array of tables, so results can be joined to give several
// entries. The duplicate and limit cases below depend on that.
std::string entry(const char* table, const std::string& keys) {
    return std::string("[[") + table + "]]\n" + keys + "\n";
}

// Pins the values a game gets when it says nothing about widescreen. Games without the table
// depend on them, so a changed default is a change for those games.
TEST_F(WidescreenTables, NoWidescreenTable) {
    run({"defaults", "", "", [](const GameConfig& c) {
             EXPECT_TRUE(c.native_wide);
             EXPECT_TRUE(c.offer);
             EXPECT_FALSE(c.offer_ultrawide);
             EXPECT_FALSE(c.adaptive_view);
             EXPECT_FALSE(c.full_2d);
             EXPECT_EQ(c.auto_ui_anchor, 0);
             EXPECT_EQ(c.auto_ui_size, 0);
             EXPECT_EQ(c.sprite_anchor_addr, 0u);
             EXPECT_TRUE(c.sprite_tag_funcs.empty());
             // These two lists are not empty by default. A game that wants no match at all has to
             // write an empty list, as the cull test does.
             EXPECT_EQ(c.screen_w_imms, (std::vector<uint32_t>{320, 321}));
             EXPECT_EQ(c.screen_h_imms, (std::vector<uint32_t>{224, 241}));
             EXPECT_EQ(c.bg2d_count_site, 0u);
             EXPECT_EQ(c.bg2d_init_func, 0u);
             // The addresses have defaults of their own even though the count site is 0. A file
             // that sets only count_site picks these up.
             EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
             EXPECT_EQ(c.bg2d_ring_base, 0x800A21B8u);
             EXPECT_EQ(c.bg2d_map_size_addr, 0x800CD338u);
             EXPECT_EQ(c.bg2d_layer_stride_addr, 0x8008EC10u);
             EXPECT_EQ(c.bg2d_ring_cols, 64u);
             EXPECT_EQ(c.bg2d_layer_count, 3u);
             EXPECT_EQ(c.bg2d_layer_struct_stride, 84u);
             EXPECT_EQ(c.bg2d_packet_cap, 1000u);
             EXPECT_TRUE(c.aspect_cone.sites.empty());
             EXPECT_EQ(c.aspect_cone.forward_addr, 0u);
             EXPECT_TRUE(c.draw_distance_clamps.empty());
             EXPECT_EQ(c.clip_edge_width, 0u);
         }});
}

// Two notions of "absent" meet here. A zero sprite_anchor_addr gives the same error as a missing
// one, while gameplay_state_addr = "0" is accepted as long as its values are there. Addresses,
// state values and packet bounds are written as hex text, so "10" means 16.
TEST_F(WidescreenTables, PlainKeys) {
    run_all({
        {"native_wide off", ws("native_wide = false\noffer = false\noffer_ultrawide = true"), "",
         [](const GameConfig& c) {
             // The switches are independent: offer_ultrawide stays on with offer and native_wide
             // off.
             EXPECT_FALSE(c.native_wide);
             EXPECT_FALSE(c.offer);
             EXPECT_TRUE(c.offer_ultrawide);
         }},
        {"native_wide absent from the table", ws("full_2d = true"), "",
         [](const GameConfig& c) { EXPECT_TRUE(c.native_wide); }},
        {"native_wide as an integer", ws("native_wide = 1"), kToml},
        {"funcs without anchor", ws("sprite_tag_funcs = [\"80010000\"]"),
         "<ABS>: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"funcs with a zero anchor", ws("sprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"0\""),
         "<ABS>: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"funcs with an anchor", ws("sprite_tag_funcs = [\"80010000\"]\nsprite_anchor_addr = \"800F0000\""), "",
         [](const GameConfig& c) { EXPECT_EQ(c.sprite_anchor_addr, 0x800F0000u); }},
        {"an anchor alone", ws("sprite_anchor_addr = \"800F0000\""), ""},
        {"bad anchor text", ws("sprite_anchor_addr = \"xyz\""),
         "config field 'widescreen.sprite_anchor_addr': expected hex string, got 'xyz' (no hexadecimal digits)"},
        {"anchor written with a capital", ws("auto_ui_anchor = \"Edges\""),
         "<ABS>: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {"anchor with a leading blank", ws("auto_ui_anchor = \" edges\""),
         "<ABS>: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \" edges\""},
        {"in place and proportional", ws("auto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\""), "",
         [](const GameConfig& c) {
             // The words are stored as numbers, with 0 as the default and 1 for the second word of
             // each key. They must match exactly: "Edges" and " edges" are both refused.
             EXPECT_EQ(c.auto_ui_anchor, 1);
             EXPECT_EQ(c.auto_ui_size, 1);
         }},
        {"unknown size", ws("auto_ui_size = \"big\""),
         "<ABS>: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"state address alone", ws("gameplay_state_addr = \"80010000\""),
         "<ABS>: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"empty state values", ws("gameplay_state_addr = \"80010000\"\ngameplay_state_values = []"),
         "<ABS>: [widescreen] gameplay_state_values must not be empty"},
        {"state at address zero", ws("gameplay_state_addr = \"0\"\ngameplay_state_values = [\"3\"]"), "",
         [](const GameConfig& c) { EXPECT_EQ(c.gameplay_state_values, (std::vector<uint32_t>{3})); }},
        {"packet lo alone", ws("nw_left_hud_packet_lo = \"10\""),
         "<ABS>: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"packet lo equal to hi", ws("nw_left_hud_packet_lo = \"10\"\nnw_left_hud_packet_hi = \"10\""),
         "<ABS>: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"packet lo above hi", ws("nw_left_hud_packet_lo = \"11\"\nnw_left_hud_packet_hi = \"10\""),
         "<ABS>: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"packet lo one below hi", ws("nw_left_hud_packet_lo = \"F\"\nnw_left_hud_packet_hi = \"10\""), "",
         [](const GameConfig& c) {
             // "F" and "10" are 15 and 16, the narrowest range that loads. Equal bounds count as
             // empty, so lo has to be strictly below hi.
             EXPECT_EQ(c.nw_left_hud_packet_lo, 15u);
             EXPECT_EQ(c.nw_left_hud_packet_hi, 16u);
         }},
    });
    // 0 is accepted apart from the range 100 to 400, so a plain lower limit of 100 would break it.
    for (int scale : {0, 100, 400})
        run({"edge scale loads", ws("nw_textured_edge_scale = " + std::to_string(scale)), ""});
    // The neighbours of both limits, and a negative number that must not slip in through the
    // exception for 0.
    for (int scale : {99, 401, -1})
        run({"edge scale fails", ws("nw_textured_edge_scale = " + std::to_string(scale)),
             "<ABS>: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"});
}

// Both arguments are written as quoted hex text, the form the loader takes for addresses and
// instruction words.
std::string bound(const char* address, const char* expected) {
    return entry("widescreen.signed_x_bound",
                 std::string("address = \"") + address + "\"\nexpected = \"" + expected + "\"");
}

// The instruction must load a constant. 0x2402FEC0 is ADDIU with rs = 0, rt = 2 and the immediate
// 0xFEC0, which is -320 when signed. Each failing word changes one part: 0x2002FEC0 has the opcode
// of ADDI, 0x2482FEC0 has rs = 4, 0x34000140 is ORI with rt = 0. LUI is not held to the $zero
// rule. 0x80012340 and 0xA0012340 reach the same physical word, so the pair is a duplicate, and
// the message names the second.
TEST_F(WidescreenTables, SignedBounds) {
    run_all({
        {"ADDIU with a negative edge", ws("") + bound("80012340", "2402FEC0"), "",
         [](const GameConfig& c) {
             // Stops this check before the index below is used on an empty list.
             ASSERT_EQ(c.signed_x_bound.size(), 1u);
             // The whole instruction word is kept, not just its immediate.
             EXPECT_EQ(c.signed_x_bound[0].expected, 0x2402FEC0u);
         }},
        {"zero immediate", bound("80012340", "24020000"),
         "<ABS>: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"ADDI", bound("80012340", "2002FEC0"),
         "<ABS>: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"ADDIU from a register", bound("80012340", "2482FEC0"),
         "<ABS>: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"ORI into $zero", bound("80012340", "34000140"),
         "<ABS>: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"LUI into $zero", bound("80012342", "3C000140"), ""},
        {"KSEG0 and KSEG1 views of one word", bound("80012340", "2402FEC0") + bound("A0012340", "2402FEC0"),
         "<ABS>: duplicate [[widescreen.signed_x_bound]] address 0xA0012340"},
    });
}

// Covers the plain site lists, which take repeated entries, and the pixel limits, which are tested
// on both sides of each end.
TEST_F(WidescreenTables, CullListsAndScalars) {
    run_all({
        {"empty width list and one height", cull("screen_w_imms = []\nscreen_h_imms = [\"140\"]"), "",
         [](const GameConfig& c) {
             // An empty list written in the file replaces the default 320 and 321; it is not
             // treated as a missing key.
             EXPECT_TRUE(c.screen_w_imms.empty());
             // The list is hex text as well: "140" is 320. The default pair is replaced, not added
             // to.
             EXPECT_EQ(c.screen_h_imms, (std::vector<uint32_t>{320}));
         }},
        {"a repeated site is kept twice", cull("bias_sites = [\"80010000\", \"80010000\"]\nbgez_sites = [\"1\"]"), "",
         [](const GameConfig& c) {
             // These lists keep the file's order and its repeats, unlike the tables of entries
             // with an expected word, which refuse a second entry for one address.
             EXPECT_EQ(c.bias_sites, (std::vector<uint32_t>{0x80010000, 0x80010000}));
             EXPECT_EQ(c.bgez_sites, (std::vector<uint32_t>{1}));
         }},
        {"bad site text", cull("depth_sites = [\"g\"]"),
         "config field 'widescreen.cull.depth_sites': expected hex string, got 'g' (no hexadecimal digits)"},
        {"auto switches", cull("auto_screen_x = true\nauto_backdrop = true"), "",
         [](const GameConfig& c) {
             EXPECT_TRUE(c.auto_screen_x);
             EXPECT_TRUE(c.auto_backdrop);
         }},
    });
    for (const char* w : {"1", "1024"}) run({"clip width loads", cull(std::string("clip_edge_width = ") + w), ""});
    // 0 is refused when written, although 0 is also the field's value when the key is absent.
    // Leaving the key out is the way to have no clip width.
    for (const char* w : {"0", "1025", "-1"})
        run({"clip width fails", cull(std::string("clip_edge_width = ") + w),
             "<ABS>: [widescreen.cull] clip_edge_width must be 1..1024"});
    // Both guard keys share one range, and the message must name the key that was wrong.
    for (const char* key : {"guard_pixels", "activation_guard_pixels"}) {
        run({"guard 256", cull(std::string(key) + " = 256"), ""});
        for (const char* v : {"257", "-1"})
            run({"guard fails", cull(std::string(key) + " = " + v),
                 std::string("<ABS>: [widescreen.cull] ") + key + " must be in [0, 256]"});
    }
}

// The default word 0x14800010 is BNE with rs = 4 and rt = 0, and the default mask is not zero. A
// row changes only the part it wants refused.
std::string reject(uint32_t address, const char* expected = "14800010", const char* mask = "1") {
    char buf[64];
    // Eight digits with leading zeros, so the low view 0x00020000 is written in full. With its end
    // mark the text takes 9 of the 64 bytes.
    std::snprintf(buf, sizeof(buf), "%08X", address);
    return entry("widescreen.cull.masked_reject", std::string("address = \"") + buf + "\"\nexpected = \"" + expected +
                                                      "\"\nreject_mask = \"" + mask + "\"");
}

// The words differ from the valid one in a single field: 0x10800010 has the opcode of BEQ,
// 0x14850010 has rt = 5, and 0x14000010 has rs = 0. These errors carry no file path, so the texts
// are compared without the marker.
TEST_F(WidescreenTables, MaskedReject) {
    const char* bad = "masked_reject needs aligned BNE reg,zero and nonzero reject_mask";
    std::string many;
    // 256 aligned and different addresses, from 0x80020000 to 0x800203FC. The extra one at
    // 0x80030000 lies outside them, so the last case can fail only for the count and not as a
    // duplicate.
    for (uint32_t i = 0; i < 256; ++i) many += reject(0x80020000 + 4 * i);
    run_all({
        {"unaligned", reject(0x80020002), bad},
        {"BEQ", reject(0x80020000, "10800010"), bad},
        {"BNE against a register", reject(0x80020000, "14850010"), bad},
        {"BNE of $zero", reject(0x80020000, "14000010"), bad},
        {"zero mask", reject(0x80020000, "14800010", "0"), bad},
        {"KUSEG and KSEG0 views", reject(0x80020000) + reject(0x00020000), "duplicate masked_reject address"},
        {"256 sites", many, "", [](const GameConfig& c) { EXPECT_EQ(c.masked_reject.size(), 256u); }},
        {"257 sites", many + reject(0x80030000), "masked_reject supports at most 256 sites"},
    });
}

// The result is passed as text and written without quotes, so that it is a TOML integer and rows
// can try 2 and -1.
std::string keep(const char* address, const char* expected, const char* result) {
    return entry("widescreen.cull.keep",
                 std::string("address = \"") + address + "\"\nexpected = \"" + expected + "\"\nresult = " + result);
}
// The address comes last with a default because only the duplicate case needs another one.
std::string scale(const char* expected, const char* operand, const char* half, const char* address = "80012340") {
    return entry("widescreen.cull.scale", std::string("address = \"") + address + "\"\nexpected = \"" + expected +
                                              "\"\noperand = \"" + operand + "\"\nhalf_extent = " + half);
}
std::string angle(const char* address, const char* expected) {
    return entry("widescreen.cull.angle",
                 std::string("address = \"") + address + "\"\nexpected = \"" + expected + "\"");
}

// The three tables accept different instructions. keep takes the compares with a register or an
// immediate: 0x2C820140 is SLTIU, 0x0085102A is SLT. scale takes only the register forms, so SLTI
// is refused. angle takes ADDI or ADDIU from $zero with 1 to 1023: 0x3FF is 1023, 0x400 is one too
// many, and 0xFFFF is -1 when signed. Duplicates are found by the physical word: 0x80012340,
// 0xA0012340 and 0x00012340 all name one place.
TEST_F(WidescreenTables, KeepScaleAngle) {
    run_all({
        {"keep on SLTIU", keep("80012340", "2C820140", "1"), "",
         [](const GameConfig& c) {
             ASSERT_EQ(c.keep.size(), 1u);
             EXPECT_EQ(c.keep[0].result, 1u);
         }},
        {"keep on SLT", keep("80012342", "0085102A", "0"), ""},
        {"keep result 2", keep("80012340", "2C820140", "2"), "<ABS>: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep result -1", keep("80012340", "2C820140", "-1"), "<ABS>: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep on ADDIU", keep("80012340", "24820140", "1"),
         "<ABS>: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep twice at one word", keep("80012340", "2C820140", "1") + keep("00012340", "2C820140", "0"),
         "<ABS>: duplicate [[widescreen.cull.keep]] address 0x00012340"},
        {"scale operand in capitals", scale("0085102A", "RS", "10"),
         "<ABS>: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"scale half extent 1024", scale("0085102B", "rt", "1024"), "",
         [](const GameConfig& c) {
             ASSERT_EQ(c.scale.size(), 1u);
             // The operand's name is stored as a number, 1 for rt. The name must be in small
             // letters, as the "RS" row shows.
             EXPECT_EQ(c.scale[0].operand, 1u);
         }},
        {"scale half extent 1025", scale("0085102A", "rs", "1025"),
         "<ABS>: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale on SLTI", scale("28820140", "rs", "10"), "<ABS>: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"scale twice", scale("0085102A", "rs", "10") + scale("0085102A", "rs", "10", "A0012340"),
         "<ABS>: duplicate [[widescreen.cull.scale]] address 0xA0012340"},
        {"angle 1023", angle("80012340", "240203FF"), ""},
        {"angle ADDI 1", angle("80012340", "20020001"), ""},
        {"angle 1024", angle("80012340", "24020400"),
         "<ABS>: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle 0", angle("80012340", "24020000"),
         "<ABS>: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle negative", angle("80012340", "2402FFFF"),
         "<ABS>: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle from a register", angle("80012340", "248203FF"),
         "<ABS>: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle unaligned", angle("80012342", "240203FF"),
         "<ABS>: cull-angle address 0x80012342 is not instruction-aligned"},
        {"angle twice", angle("80012340", "240203FF") + angle("A0012340", "24020001"),
         "<ABS>: duplicate cull-angle address 0xA0012340"},
        // Each duplicate test is local to its own table.
        {"one word in two tables", keep("80012340", "2C820140", "1") + angle("80012340", "240203FF"), ""},
    });
}

// A valid aspect cone table held as pieces of TOML text. A case replaces one piece and leaves the
// others valid, so the expected error has one cause.
struct Cone {
    // The four registers form one block, so a case that changes one has to write all four again.
    std::string regs = "object_reg = 4\nx_reg = 5\nz_reg = 6\ny_reg = 7\n";
    // Room for optional keys. Each must end with a line break, because text() puts
    // queue_count_addrs directly after it.
    std::string extra;
    // Halfword addresses, 2 apart. The loader asks for even addresses here, not for multiples of
    // 4.
    std::string counts = "[\"800B0000\", \"800B0002\", \"800B0004\"]";
    std::string caps = "[10, 10, 10]";
    // Hex text with one separate bit each, so no two masks share a bit.
    std::string masks = "[\"1\", \"2\", \"4\"]";
    std::string forward = "800A0000";
    // 0x28820200 is SLTI with the immediate 0x200. This site names neither a threshold nor
    // registers, so both have to come from elsewhere.
    std::string sites = site("80020000", "28820200");

    // Static, so that the member initializer above and the cases can use it without a Cone at
    // hand. The keys go in last and each needs its own line break.
    static std::string site(const char* address, const char* expected, const std::string& keys = "") {
        return std::string("[[widescreen.cull.aspect_cone.sites]]\naddress = \"") + address + "\"\nexpected = \"" +
               expected + "\"\n" + keys;
    }
    // The sites have to come last. Their header ends the cone's own table, and a key written after
    // it would belong to the site. The case with "sites = []" works for the same reason: with no
    // header before it, that line is still part of the cone's table.
    std::string text() const {
        return "[widescreen.cull.aspect_cone]\nforward_addr = \"" + forward + "\"\nobject_type_offset = 8\n" + regs +
               extra + "queue_count_addrs = " + counts + "\nqueue_capacities = " + caps +
               "\nqueue_type_masks = " + masks + "\n" + sites;
    }
};

// Starts from a fresh valid cone on each call, so edits do not carry over from one case to the
// next.
std::string cone_with(std::function<void(Cone&)> edit) {
    Cone c;
    edit(c);
    return c.text();
}

// Each row breaks one rule or sits on one limit. Masks 1, 3, 4 overlap in the first two (1 & 3 is
// 1), and 1, 2, 3 overlap only with the third, so all pairs have to be compared. A reserve of 256
// fits capacities of 257 but fails when one of them is 256. SLTI brings its own threshold, while
// SLT compares two registers and must have one written. 0x0085106A is SLT with the shift field at
// 1 and is refused.
TEST_F(WidescreenTables, AspectCone) {
    // For errors of the cone's own table. Errors in a site name the sites table instead and are
    // written out in full.
    const std::string head = "<ABS>: [widescreen.cull.aspect_cone] ";
    run_all({
        {"a valid cone", cone_with([](Cone&) {}), "",
         [](const GameConfig& c) {
             const MorvexV4::WidescreenAspectCone& a = c.aspect_cone;
             EXPECT_EQ(a.forward_addr, 0x800A0000u);
             // The three queue lists match by position: index 2 is the third count address,
             // capacity and mask.
             EXPECT_EQ(a.queue_capacities[2], 10u);
             EXPECT_EQ(a.queue_type_masks[2], 4u);
             ASSERT_EQ(a.sites.size(), 1u);
             EXPECT_EQ(a.sites[0].cosine_threshold, 512);  // the SLTI's own immediate
             EXPECT_EQ(a.sites[0].object_reg, 4);          // the cone's registers
             EXPECT_EQ(a.sites[0].y_reg, 7);
             // The guard is on unless a site turns it off.
             EXPECT_TRUE(a.sites[0].queue_guard);
         }},
        {"masks 1, 3, 4", cone_with([](Cone& c) { c.masks = "[\"1\", \"3\", \"4\"]"; }),
         head + "queue_type_masks must not overlap"},
        {"masks 1, 2, 3", cone_with([](Cone& c) { c.masks = "[\"1\", \"2\", \"3\"]"; }),
         head + "queue_type_masks must not overlap"},
        {"two masks", cone_with([](Cone& c) { c.masks = "[\"1\", \"2\"]"; }),
         head + "queue_type_masks must contain exactly three values"},
        {"no sites", cone_with([](Cone& c) { c.sites = ""; }), head + "requires at least one [[...sites]] entry"},
        {"empty sites", cone_with([](Cone& c) { c.sites = "sites = []\n"; }),
         head + "requires at least one [[...sites]] entry"},
        {"cone register 32", cone_with([](Cone& c) { c.regs = "object_reg = 32\nx_reg = 5\nz_reg = 6\ny_reg = 7\n"; }),
         head + "register indices must be in [0, 31]"},
        {"cone register -1", cone_with([](Cone& c) { c.regs = "object_reg = 4\nx_reg = -1\nz_reg = 6\ny_reg = 7\n"; }),
         head + "register indices must be in [0, 31]"},
        {"site register -1", cone_with([](Cone& c) { c.sites = Cone::site("80020000", "28820200", "z_reg = -1\n"); }),
         "<ABS>: [[widescreen.cull.aspect_cone.sites]] z_reg must be in [0, 31]"},
        {"site registers of its own",
         cone_with([](Cone& c) { c.sites = Cone::site("80020000", "28820200", "x_reg = 31\nqueue_guard = false\n"); }),
         "",
         [](const GameConfig& c) {
             // A site can replace one register and keep the rest: x_reg is its own 31, while z_reg
             // is still the cone's 6.
             EXPECT_EQ(c.aspect_cone.sites[0].x_reg, 31);
             EXPECT_EQ(c.aspect_cone.sites[0].z_reg, 6);
             EXPECT_FALSE(c.aspect_cone.sites[0].queue_guard);
         }},
        {"hysteresis 256", cone_with([](Cone& c) { c.extra = "hysteresis_pixels = 256\n"; }), ""},
        {"hysteresis 257", cone_with([](Cone& c) { c.extra = "hysteresis_pixels = 257\n"; }),
         head + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"hysteresis as text is absent", cone_with([](Cone& c) { c.extra = "hysteresis_pixels = \"900\"\n"; }), ""},
        {"reserve 256 below capacities 257", cone_with([](Cone& c) {
             // The reserve must be strictly smaller than each capacity, so 257 is the lowest
             // capacity that goes with 256.
             c.extra = "queue_reserve = 256\n";
             c.caps = "[257, 257, 257]";
         }),
         ""},
        {"reserve 256 at capacity 256", cone_with([](Cone& c) {
             c.extra = "queue_reserve = 256\n";
             c.caps = "[257, 256, 257]";
         }),
         head + "queue_reserve must be smaller than every queue capacity"},
        {"capacities 1, 1, 1", cone_with([](Cone& c) { c.caps = "[1, 1, 1]"; }), ""},
        {"capacity 0", cone_with([](Cone& c) { c.caps = "[1, 0, 1]"; }),
         head + "queue_capacities values must be in [1, 32767]"},
        {"capacity -1", cone_with([](Cone& c) { c.caps = "[1, 1, -1]"; }),
         head + "queue_capacities values must be non-negative"},
        {"capacity 32768", cone_with([](Cone& c) { c.caps = "[32768, 1, 1]"; }),
         head + "queue_capacities values must be in [1, 32767]"},
        {"four capacities", cone_with([](Cone& c) { c.caps = "[1, 1, 1, 1]"; }),
         head + "queue_capacities must contain exactly three values"},
        {"odd forward address", cone_with([](Cone& c) { c.forward = "800A0001"; }),
         head + "forward_addr must be halfword-aligned"},
        {"forward address ending in 2", cone_with([](Cone& c) { c.forward = "800A0002"; }), ""},
        {"odd count address", cone_with([](Cone& c) { c.counts = "[\"800B0000\", \"800B0003\", \"800B0004\"]"; }),
         head + "queue_count_addrs values must be halfword-aligned"},
        {"SLT without a threshold", cone_with([](Cone& c) { c.sites = Cone::site("80020000", "0085102A"); }),
         "<ABS>: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for "
         "SLT)"},
        {"SLT at 1023",
         cone_with([](Cone& c) { c.sites = Cone::site("80020000", "0085102A", "cosine_threshold = 1023\n"); }), ""},
        {"SLT at 1024",
         cone_with([](Cone& c) { c.sites = Cone::site("80020000", "0085102A", "cosine_threshold = 1024\n"); }),
         "<ABS>: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for "
         "SLT)"},
        {"SLT with a shift amount",
         cone_with([](Cone& c) { c.sites = Cone::site("80020000", "0085106A", "cosine_threshold = 5\n"); }),
         "<ABS>: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"SLTU", cone_with([](Cone& c) { c.sites = Cone::site("80020000", "0085102B", "cosine_threshold = 5\n"); }),
         "<ABS>: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"SLTIU", cone_with([](Cone& c) { c.sites = Cone::site("80020000", "2C820200"); }),
         "<ABS>: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"site unaligned", cone_with([](Cone& c) { c.sites = Cone::site("80020002", "28820200"); }),
         "<ABS>: aspect-cone address 0x80020002 is not instruction-aligned"},
        {"site twice",
         cone_with([](Cone& c) { c.sites = Cone::site("80020000", "28820200") + Cone::site("A0020000", "28820100"); }),
         "<ABS>: duplicate aspect-cone address 0xA0020000"},
    });
}

// Ring columns must be a power of two, and 1 counts as one. Where two keys are wrong the order of
// the checks shows: with ring_cols = 48 and packet_cap = 0 the packet cap is reported, so both
// numbers are tested for their range before the ring is tested for a power of two. 4294967296
// would be 0 in 32 bits and has to be refused before it is narrowed.
TEST_F(WidescreenTables, BackgroundBackdropDome) {
    const std::string bg = "[widescreen.bg2d]\n";
    run_all({
        {"count site only", bg + "count_site = \"80040000\"", "",
         [](const GameConfig& c) {
             EXPECT_EQ(c.bg2d_count_site, 0x80040000u);
             // Setting one key does not clear the others: these two still have the values that a
             // file without the table gets.
             EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
             EXPECT_EQ(c.bg2d_packet_cap, 1000u);
         }},
        {"ring of one column", bg + "ring_cols = 1", ""},
        {"ring of 128", bg + "ring_cols = 128\npacket_cap = 4294967295", "",
         [](const GameConfig& c) {
             EXPECT_EQ(c.bg2d_ring_cols, 128u);
             // The largest unsigned 32-bit number. A signed 32-bit conversion on the way would
             // lose it.
             EXPECT_EQ(c.bg2d_packet_cap, 4294967295u);
         }},
        {"ring of 0", bg + "ring_cols = 0", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"ring of -4", bg + "ring_cols = -4", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"ring of 2^32", bg + "ring_cols = 4294967296", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"ring of 48", bg + "ring_cols = 48", "widescreen.bg2d.ring_cols must be a power of two"},
        {"packet cap before ring", bg + "ring_cols = 48\npacket_cap = 0",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"layer base as an integer", bg + "layer_base = 5", kToml},
        {"backdrop and dome lists",
         "[widescreen.backdrop]\nx_sites = []\nunsquash_funcs = [\"1\", \"1\"]\n[widescreen.dome]\ncall_sites = "
         "[\"2\"]",
         "",
         [](const GameConfig& c) {
             EXPECT_TRUE(c.backdrop_x_sites.empty());
             // A repeated address is kept twice here as well.
             EXPECT_EQ(c.backdrop_unsquash_funcs, (std::vector<uint32_t>{1, 1}));
             EXPECT_EQ(c.dome_call_sites, (std::vector<uint32_t>{2}));
         }},
    });
}

// Register and limit are text written without quotes, so rows can pass integers that do not fit 32
// bits, such as 2147483648.
std::string clamp(const char* address, const char* expected, const char* reg, const char* max = "100") {
    return entry("draw_distance.clamp", std::string("address = \"") + address + "\"\nexpected = \"" + expected +
                                            "\"\nreg = " + reg + "\nmax = " + max);
}

// The rows with several faults fix the order of the checks. An unaligned address is reported
// although the word and register are bad too, and a duplicate is reported before its register 0.
// 0x24820010 is ADDIU with rs = 4 and rt = 2, so it reads register 4 and only writes register 2,
// which is why reg = 2 is refused. 0x27E20010 has rs = 31, the highest register allowed.
TEST_F(WidescreenTables, DrawDistanceClamps) {
    run_all({
        {"ADDIU reading the register", clamp("80012340", "24820010", "4"), "",
         [](const GameConfig& c) {
             ASSERT_EQ(c.draw_distance_clamps.size(), 1u);
             EXPECT_EQ(c.draw_distance_clamps[0].reg, 4u);
             // The limit is signed; the extremes row below takes both ends of the 32-bit range, at
             // two different words so that they are not duplicates.
             EXPECT_EQ(c.draw_distance_clamps[0].max, 100);
         }},
        {"ADDIU writing the register", clamp("80012340", "24820010", "2"),
         "<ABS>: draw-distance clamp at 0x80012340: expected 0x24820010 must be an ALU instruction that reads reg 2"},
        {"reg 0", clamp("80012340", "24820010", "0"), "<ABS>: draw-distance clamp at 0x80012340: reg must be 1..31"},
        {"reg 31", clamp("80012340", "27E20010", "31"), ""},
        {"reg 32", clamp("80012340", "24820010", "32"), "<ABS>: draw-distance clamp at 0x80012340: reg must be 1..31"},
        {"max extremes",
         clamp("80012340", "24820010", "4", "-2147483648") + clamp("80012344", "24820010", "4", "2147483647"), ""},
        {"max 2^31", clamp("80012340", "24820010", "4", "2147483648"),
         "<ABS>: draw-distance clamp at 0x80012340: max is not a signed 32-bit value"},
        {"unaligned before the rest", clamp("80012342", "00000000", "0"),
         "<ABS>: draw-distance clamp address 0x80012342 is not instruction-aligned"},
        {"one word twice before its register", clamp("80012340", "24820010", "4") + clamp("00012340", "00000000", "0"),
         "<ABS>: duplicate draw-distance clamp address 0x00012340"},
        // Clamps are read last: a fault elsewhere is reported first.
        {"a widescreen fault wins", clamp("80012342", "0", "0") + ws("nw_textured_edge_scale = 1"),
         "<ABS>: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
    });
}

// The rs field is bits 25 to 21 and rt is bits 20 to 16. In 0x24820010 they hold 4 and 2, and for
// an immediate instruction only rs is a source. A field that holds the register is not enough:
// MULT, LW and LUI words give false as well, because the function answers only for the kinds it
// accepts.
TEST(DrawDistanceClampReads, RegisterFieldsReadByEachKind) {
    // Local to this test; it hides the Case of the file tests above.
    struct Case {
        uint32_t word;
        // Can lie outside the 32 registers, as the last row does. In the row for register 0 the
        // word's fields are 0 too and would match, so that register has to be ruled out by itself.
        uint32_t reg;
        bool reads;
    } cases[] = {
        {0x24820010, 4, true},   // ADDIU v0, a0: rs is read
        {0x24820010, 2, false},  // ... rt is written, not read
        {0x00051080, 5, true},   // SLL v0, a1, 2: rt is read
        {0x00A01080, 5, false},  // SLL with the register only in rs, which SLL ignores
        {0x00A51004, 5, true},   // SLLV: both fields
        {0x0085102A, 4, true},   // SLT: rs
        {0x0085102A, 5, true},   // SLT: rt
        {0x00851027, 4, true},   // NOR: rs
        {0x00851027, 5, true},   // NOR: rt
        {0x0085102B, 5, true},   // SLTU
        {0x00850018, 4, false},  // MULT
        {0x00851028, 4, false},  // funct 0x28
        {0x3C040140, 4, false},  // LUI
        {0x8C820000, 4, false},  // LW
        {0x38820001, 4, true},   // XORI: op 14
        {0x3C820001, 4, false},  // op 15 is LUI whatever rs holds
        {0x00000000, 0, false},  // register 0 never
        {0x24820010, 32, false},
    };
    // The rows have no names, so a failure prints the word and the register. The stream stays in
    // hex once switched, hence the change back to decimal before the register.
    for (const Case& c : cases)
        EXPECT_EQ(MorvexV4::draw_distance_clamp_reads(c.word, c.reg), c.reads)
            << std::hex << c.word << " reg " << std::dec << c.reg;
}

}  // namespace
