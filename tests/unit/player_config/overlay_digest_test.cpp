/*
 * The tests compare the runtime's hash of a game config with the one a separate Python program
 * computes from the same file. The first test does this for the stored fixtures. The relation
 * tests then write pairs of variants into a temp folder and check whether a difference in the text
 * should change the digest. The variants go through the same model comparison, so a pair that is
 * merely wrong in the same way on both sides is caught too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "config/game_config.h"
#include "config/overlay_digest.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;

namespace {

const fs::path kFixtures = DIGEST_FIXTURES;

// The digest the independent Python model computes from the file alone.
uint32_t model_digest(const fs::path& file) {
    char cmd[4096];
    // The model gets the runtime's start value as an argument, so that changing the constant does
    // not call for a change in the script. The quotes keep paths with blanks in one piece.
    std::snprintf(cmd, sizeof(cmd), "python3 '%s' 0x%08X '%s'", DIGEST_MODEL, MorvexV4::kOverlayCodegenHashStart,
                  file.c_str());
    FILE* p = popen(cmd, "r");
    if (!p) return 0;
    char out[64] = "";
    bool ok = std::fgets(out, sizeof(out), p) != nullptr;
    // pclose waits for the script and returns its exit status, so a script that prints a number
    // and then fails is still reported.
    int status = pclose(p);
    EXPECT_TRUE(ok && status == 0) << "model failed on " << file;
    // The printed digest is read as hexadecimal. With no output the buffer is still the empty
    // string and gives 0.
    return (uint32_t)std::strtoul(out, nullptr, 16);
}

// Goes through the normal config loader, so defaults filled in while loading are part of what the
// tests compare.
uint32_t runtime_digest(const fs::path& file) {
    return MorvexV4::overlay_codegen_config_hash(MorvexV4::load_game_config(file));
}

TEST(OverlayDigest, MatchesTheIndependentModelOnEveryFixture) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(kFixtures)) {
        if (e.path().extension() != ".toml") continue;
        EXPECT_EQ(runtime_digest(e.path()), model_digest(e.path())) << e.path().filename();
        ++n;
    }
    // An empty or wrong folder would let the loop pass without comparing anything.
    EXPECT_GE(n, 3);
    // The fixtures differ from each other, so the digest must too.
    EXPECT_NE(runtime_digest(kFixtures / "minimal.toml"), runtime_digest(kFixtures / "full.toml"));
}

// Relations between two variants of one file: each pair digests equal or different.
class DigestRelations : public TempDir {
protected:
    // Besides returning the digest for the pair check, this holds the variant against the model;
    // the text is printed on failure because the next variant overwrites the file.
    uint32_t digest_of(const std::string& text, const char* name) {
        fs::path p = dir / name;
        spit(p, text);
        uint32_t d = runtime_digest(p);
        EXPECT_EQ(d, model_digest(p)) << text;
        return d;
    }
    // Appends a and b to the fixture's text. Each must be empty or start with a table header,
    // because bare keys would fall into whatever table the fixture ends with.
    void expect(const std::string& base, const std::string& a, const std::string& b, bool same, const char* why) {
        std::string t = slurp(kFixtures / base);
        uint32_t da = digest_of(t + a, "a.toml"), db = digest_of(t + b, "b.toml");
        if (same)
            EXPECT_EQ(da, db) << why;
        else
            EXPECT_NE(da, db) << why;
    }
};

std::string wscull(const std::string& keys) { return "[widescreen.cull]\n" + keys + "\n"; }
// The expected value is fixed, so two patches differ only in the arguments given here.
std::string patch(const char* id, const char* address, const char* replacement, const char* note) {
    return std::string("[[recompiler.patch]]\nid = \"") + id + "\"\naddress = \"" + address +
           "\"\nexpected = \"0x1\"\nreplacement = \"" + replacement + "\"\nnote = \"" + note + "\"\n";
}
std::string keep(const char* address) {
    return std::string("[[widescreen.cull.keep]]\naddress = \"") + address +
           "\"\nexpected = \"2C820140\"\nresult = 1\n";
}
std::string reject(const char* address) {
    return std::string("[[widescreen.cull.masked_reject]]\naddress = \"") + address +
           "\"\nexpected = \"14800010\"\nreject_mask = \"1\"\n";
}

TEST_F(DigestRelations, OrderRepeatsAndForms) {
    // Site lists count as sets: b has 80030004 twice and in another order, yet must give a's
    // digest.
    expect("minimal.toml", wscull("bias_sites = [\"80030000\", \"80030004\"]"),
           wscull("bias_sites = [\"80030004\", \"80030000\", \"80030004\"]"), true, "order and repeats of a site list");
    expect("minimal.toml", wscull("bias_sites = [\"0x80030000\"]"), wscull("bias_sites = [\"80030000\"]"), true,
           "two spellings of one number");
    expect("minimal.toml", keep("80033000") + keep("80033004"), keep("80033004") + keep("80033000"), true,
           "order of an array of tables");
    // On the MIPS processor 80032000 (KSEG0) and A0032000 (KSEG1) are two views of physical
    // address 00032000, so for this table they are one site. Keep sites, further down, are hashed
    // with the segment bits.
    expect("minimal.toml", reject("80032000"), reject("A0032000"), true, "KSEG forms of a masked-reject site");
    expect("minimal.toml", reject("80032000"), reject("00032000"), true, "KUSEG form of a masked-reject site");
    expect("minimal.toml", keep("80033000"), keep("00033000"), false, "keep sites keep their segment");
    expect("minimal.toml", "", wscull("bgez_sites = []\nbias_lower_sites = []"), true,
           "skipped items: absent or empty");
    // Leaving the list out selects a default that is not empty, so writing an empty one is a real
    // change, unlike the two lists above.
    expect("minimal.toml", "", wscull("screen_w_imms = []"), false, "the default width list against an empty one");
    // With a clip site and no width given, 320 is used, so writing 320 out changes nothing. The
    // next check uses 321 and must differ.
    expect("minimal.toml", wscull("clip_edge_x_load_sites = [\"80031100\"]\nclip_edge_width = 320"),
           wscull("clip_edge_x_load_sites = [\"80031100\"]"), true, "the width that stands in");
    expect("minimal.toml", wscull("clip_edge_x_load_sites = [\"80031100\"]\nclip_edge_width = 321"),
           wscull("clip_edge_x_load_sites = [\"80031100\"]"), false, "a width of its own");
    expect("minimal.toml", wscull("screen_w_imms = [\"140\", \"141\"]"), wscull("screen_w_imms = [\"141\", \"140\"]"),
           true, "width order without clip sites");
    // With a clip site and no clip_edge_width, the first width listed is used: 140 in one variant
    // and 141 in the other. Without such a site, as in the check before, the order does not
    // matter.
    expect("minimal.toml", wscull("clip_edge_x_load_sites = [\"1\"]\nscreen_w_imms = [\"140\", \"141\"]"),
           wscull("clip_edge_x_load_sites = [\"1\"]\nscreen_w_imms = [\"141\", \"140\"]"), false,
           "the first width stands in for the clip width");
}

TEST_F(DigestRelations, PatchesAndBatches) {
    expect("minimal.toml", patch("a", "80016000", "0x2", "x"), patch("renamed", "80016000", "0x2", "other note"), true,
           "a patch's id and note");
    expect("minimal.toml", patch("a", "80016000", "0x2", "x"), patch("a", "A0016000", "0x2", "x"), true,
           "a patch's KSEG forms");
    expect("minimal.toml", patch("a", "80016000", "0x2", "x"), patch("a", "80016000", "0x3", "x"), false,
           "a patch's replacement");
    std::string base = slurp(kFixtures / "minimal.toml");
    // Puts keys into the table that holds the seeds line, which appending at the end could not do.
    // 20 is the length of that line with its newline; if the fixture loses the line, replace
    // throws and the test fails.
    auto with_rec = [&](const std::string& keys) {
        std::string t = base;
        t.replace(t.find("seeds = \"seeds.txt\"\n"), 20, "seeds = \"seeds.txt\"\n" + keys);
        return t;
    };
    uint32_t from_hot =
        digest_of(with_rec("hot_funcs = [\"80015000\", \"80014000\"]\nload_charge_batch = true\n"), "h.toml");
    uint32_t explicit_list = digest_of(
        with_rec("load_charge_batch_funcs = [\"80014000\", \"80015000\"]\nload_charge_batch = true\n"), "e.toml");
    // The hot functions are given in the opposite order to the explicit list, so equal digests
    // also show that order does not count here.
    EXPECT_EQ(from_hot, explicit_list) << "an empty batch list is taken from the hot functions";
    uint32_t once = digest_of(with_rec("load_charge_batch_funcs = [\"80014000\"]\n"), "o.toml");
    uint32_t twice = digest_of(with_rec("load_charge_batch_funcs = [\"80014000\", \"80014000\"]\n"), "t.toml");
    EXPECT_NE(once, twice) << "batch entries are counted, repeats included";
}

TEST_F(DigestRelations, ConeTriplesKeepTheirOrder) {
    std::string full = slurp(kFixtures / "full.toml");
    std::string swapped =
        std::regex_replace(full, std::regex("queue_capacities = \\[30, 10, 20\\]"), "queue_capacities = [10, 30, 20]");
    // If full.toml no longer has this exact text, the regex changes nothing; stopping here makes
    // that plain instead of comparing a file with itself.
    ASSERT_NE(swapped, full);
    spit(dir / "a.toml", full);
    spit(dir / "b.toml", swapped);
    EXPECT_NE(runtime_digest(dir / "a.toml"), runtime_digest(dir / "b.toml"));
    // Only the swapped file needs the model here, as the unchanged one is a copy of a fixture the
    // first test covers.
    EXPECT_EQ(runtime_digest(dir / "b.toml"), model_digest(dir / "b.toml"));
}

}  // namespace
