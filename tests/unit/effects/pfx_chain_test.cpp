// Post-effect chain texts: the parser's messages, what a parsed chain holds, the built-in presets,
// chain and shader files, and the stages' one-time loading.
#include "render/effects/pfx_chain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/unit/scratch_dir.h"

namespace {

// One pass that loads: the first pass of most texts below.
const std::string kPass = "pass a\n  shader builtin:blur\n  input u_tex source\n";

std::string passes(int n) {
    std::string t = "pfx 1\n";
    for (int i = 0; i < n; ++i) t += "pass p" + std::to_string(i) + "\n shader builtin:blur\n";
    return t;
}

// Nothing here gives the chain a value before parsing. The failure cases still read its pass count
// and sources, so they rely on pfx_chain_parse to set them on refusal too.
struct Parsed {
    int ok;
    std::string err;
    PfxChain chain;
};

// Parses with the built-in loader; the chain is freed by the caller through `done`.
void parse(const std::string& text, Parsed* out, PfxShaderLoader loader = nullptr, void* ctx = nullptr) {
    char err[256] = "";
    // "test" becomes the chain's name. With a null loader only "builtin:" shaders are accepted,
    // which is why 'x.glsl' is refused in the table below. After a success the caller releases the
    // chain with pfx_chain_free.
    out->ok = pfx_chain_parse(text.c_str(), "test", loader, ctx, &out->chain, err, sizeof err);
    out->err = err;
}

// Binary mode keeps "\n" as one byte on every platform, which the size limit test depends on. The
// stream closes when the function returns, so the file is complete before a test reads it.
void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

}  // namespace

TEST(PfxChainParse, FailuresCarryThePartsMessages) {
    struct Case {
        std::string text;
        const char* err;
    } cases[] = {
        {"pfx 2\n" + kPass, "line 1: expected 'pfx 1' first"},
        {"pfx\n" + kPass, "line 1: expected 'pfx 1' first"},
        {"PFX 1\n" + kPass, "line 1: expected 'pfx 1' first"},  // keywords are case-sensitive
        {"", "line 0: empty preset"},
        {"# a\n# b\n# c", "line 3: empty preset"},
        {"\n   \n\t# only comments\n", "line 3: empty preset"},
        {"pfx 1\n# nothing\n", "line 2: no passes"},
        {passes(17), "line 34: more than 16 passes"},
        {"pfx 1\npass\n", "line 2: pass needs a name"},
        {"pfx 1\npass # a comment is no name\n", "line 2: pass needs a name"},
        {"pfx 1\n" + kPass + "pass a\n", "line 5: duplicate pass 'a'"},
        {"pfx 1\nshader builtin:blur\n", "line 2: 'shader' outside a pass"},
        {"pfx 1\nwobble 3\n", "line 2: unknown directive 'wobble'"},
        {"pfx 1\n" + kPass + "  Scale 2\n", "line 5: unknown directive 'Scale'"},
        {"pfx 1\npass a\n  shader\n", "line 3: shader needs an argument"},
        {"pfx 1\npass a\n  shader x.glsl\n", "line 3: built-in presets take built-in shaders only: 'x.glsl'"},
        {"pfx 1\npass a\n  shader builtin:nope\n", "line 3: unknown built-in shader 'nope'"},
        {"pfx 1\npass a\n  input u_tex\n", "line 3: input <sampler> <source>"},
        {"pfx 1\npass a\n  input\n", "line 3: input <sampler> <source>"},
        {"pfx 1\n" + kPass + " input b mask\n input c mask\n input d mask\n input e mask\n",
         "line 8: more than 4 inputs"},
        {"pfx 1\npass a\n  input u_tex previous\n", "line 3: the first pass has no previous"},
        {"pfx 1\npass a\n  input u_tex b\npass b\n",
         "line 3: unknown input 'b' (source, mask, previous or an earlier pass)"},
        {"pfx 1\n" + kPass + "pass b\n input t a\n input u c\n",
         "line 7: unknown input 'c' (source, mask, previous or an earlier pass)"},
        {"pfx 1\n" + kPass + "  scale 0\n", "line 5: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "  scale 4.5\n", "line 5: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "  scale -1\n", "line 5: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "  scale half\n", "line 5: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "  scale\n", "line 5: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "  scale 0x1\n", "line 5: scale must be in (0, 4]"},  // decimal only: reads 0
        {"pfx 1\n" + kPass + "  scale inf\n", "line 5: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "  format rgb8\n", "line 5: format must be rgba8 or rgba16f"},
        {"pfx 1\n" + kPass + "  format\n", "line 5: format must be rgba8 or rgba16f"},
        {"pfx 1\n" + kPass + "  filter cubic\n", "line 5: filter must be linear or nearest"},
        {"pfx 1\n" + kPass + "  blend add\n", "line 5: blend must be replace or screen"},
        {"pfx 1\n" + kPass + "  generated skip\n", "line 5: generated must be reuse or run"},
        {"pfx 1\n" + kPass + "  generated reuse_it\n", "line 5: generated must be reuse or run"},
        {"pfx 1\n" + kPass + "  uniform\n", "line 5: uniform needs a name"},
        {"pfx 1\n" + kPass + "  uniform u_x\n", "line 5: uniform 'u_x' needs 1..4 values"},
        {"pfx 1\n" + kPass + "  uniform u_x # 1\n", "line 5: uniform 'u_x' needs 1..4 values"},
        {"pfx 1\n" + kPass + "  uniform u_x 1.0x\n", "line 5: bad number '1.0x'"},
        {"pfx 1\n" + kPass + "  uniform u_x 1 nan\n", "line 5: bad number 'nan'"},
        {"pfx 1\n" + kPass + " uniform a 1\n uniform b 1\n uniform c 1\n uniform d 1\n uniform e 1\n uniform f 1\n"
                             " uniform g 1\n uniform h 1\n uniform i 1\n",
         "line 13: more than 8 uniforms"},
        {"pfx 1\npass a\n", "pass 'a' has no shader"},
        {"pfx 1\n" + kPass + "pass b\n", "pass 'b' has no shader"},
        {"pfx 1\n" + kPass + "  blend screen\npass b\n  shader builtin:blur\n",
         "pass 'a': only the last pass may blend"},
    };
    for (const Case& c : cases) {
        Parsed p;
        parse(c.text, &p);
        EXPECT_EQ(p.ok, 0) << c.text;
        // The whole message is compared, so a change of wording in the parser needs a matching
        // change in the table.
        EXPECT_EQ(p.err, c.err) << c.text;
        EXPECT_EQ(p.chain.pass_count, 0) << c.text;
        // Many of these texts fail after kPass has already loaded its shader. The loop visits
        // every slot, because pass_count is 0 by now and would hide a source left behind.
        for (const PfxPass& pass : p.chain.passes) EXPECT_EQ(pass.source, nullptr) << c.text;
    }
}

TEST(PfxChainParse, WhatAChainHolds) {
    Parsed p;
    // The first pass ends its lines in "\r\n" and the second in "\n". The carriage return must not
    // stick to the last word, or "mask" and "nearest" would not be recognised. Repeated shader and
    // scale lines are allowed, and the later one replaces the earlier.
    parse("pfx 1   # header\r\n"
          "pass first_pass_with_a_name_longer_than_31\r\n"
          "  shader builtin:blur\r\n"
          "  shader builtin:bloom_bright   # the last shader line wins\r\n"
          "  input u_tex source_down\r\n"
          "  input u_mask mask\r\n"
          "  scale 4\r\n"
          "  scale 0.5abc\r\n"
          "  format rgba16f\r\n"
          "  filter nearest\r\n"
          "  generated reuse\r\n"
          "  uniform u_v 1 2.5 -3 4e1 5\r\n"
          "  uniform u_w .25 # 1\r\n"
          "pass b extra tokens are dropped\n"
          "  shader builtin:blur\n"
          "  input u_a previous\n"
          "  input u_b first_pass_with_a_name_longer_t\n"
          "  input u_c source\n"
          "  scale 0.5\n"
          "  generated reuse\n"
          "  blend screen\n",
          &p);
    ASSERT_EQ(p.ok, 1) << p.err;
    const PfxChain& c = p.chain;
    EXPECT_STREQ(c.name, "test");
    ASSERT_EQ(c.pass_count, 2);
    // Set because the first pass reads the mask; a single such input is enough.
    EXPECT_EQ(c.uses_mask, 1u);
    const PfxPass& a = c.passes[0];
    EXPECT_STREQ(a.name, "first_pass_with_a_name_longer_t") << "cut to 31 characters";
    EXPECT_STREQ(a.source, pfx_builtin_shader("bloom_bright"));
    // Scale is read more loosely than a uniform value: "0.5abc" counts as 0.5, while "1.0x" in a
    // uniform is refused. The same rule makes "0x1" read as 0 and fail the range check.
    EXPECT_FLOAT_EQ(a.scale, 0.5f) << "the leading number of the token";
    EXPECT_EQ(a.format, PFX_FORMAT_RGBA16F);
    EXPECT_EQ(a.filter, PFX_FILTER_NEAREST);
    EXPECT_EQ(a.generated, PFX_GENERATED_REUSE);
    ASSERT_EQ(a.input_count, 2);
    EXPECT_STREQ(a.inputs[0].sampler, "u_tex");
    EXPECT_EQ(a.inputs[0].source, PFX_SRC_SOURCE_DOWN);
    EXPECT_EQ(a.inputs[1].source, PFX_SRC_MASK);
    ASSERT_EQ(a.uniform_count, 2);
    EXPECT_EQ(a.uniforms[0].count, 4) << "a fifth number is ignored";
    // 4e1 is accepted as 40, so exponents are allowed. The 5 after it is dropped without an error.
    const float want[4] = {1.0f, 2.5f, -3.0f, 40.0f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(a.uniforms[0].value[i], want[i]);
    EXPECT_EQ(a.uniforms[1].count, 1) << "a comment ends the values";
    EXPECT_FLOAT_EQ(a.uniforms[1].value[0], 0.25f);
    const PfxPass& b = c.passes[1];
    EXPECT_STREQ(b.name, "b");
    // An input taken from another pass is stored as that pass's index. "previous" in pass 1
    // becomes 0, the same value the name gives in the next input.
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0) << "by the pass's kept name";
    EXPECT_EQ(b.inputs[2].source, PFX_SRC_SOURCE);
    // The text asks for scale 0.5 and reuse here. Both are accepted by the parser and then
    // overridden, since this is the last pass.
    EXPECT_FLOAT_EQ(b.scale, 1.0f) << "the last pass always runs at full size";
    EXPECT_EQ(b.generated, PFX_GENERATED_RUN) << "... and on every frame";
    EXPECT_EQ(b.blend, PFX_BLEND_SCREEN);
    // No format line was given, so this is the default.
    EXPECT_EQ(b.format, PFX_FORMAT_RGBA8);

    const float one[4] = {7.0f, 8.0f, 9.0f, 10.0f};
    PfxChain& m = p.chain;
    // The array holds four floats while the count says 9. Cutting the count to 4 keeps the copy
    // from reading past its end. The uniform held one value before, so a set may also raise the
    // count.
    EXPECT_EQ(pfx_chain_set_uniform(&m, "u_w", 9, one), 1);
    EXPECT_EQ(m.passes[0].uniforms[1].count, 4) << "at most four values";
    EXPECT_FLOAT_EQ(m.passes[0].uniforms[1].value[3], 10.0f);
    // A count of 0 is no error: the uniform is found, the call returns 1 and the uniform is left
    // without values.
    EXPECT_EQ(pfx_chain_set_uniform(&m, "u_v", 0, one), 1);
    EXPECT_EQ(m.passes[0].uniforms[0].count, 0);
    EXPECT_EQ(pfx_chain_set_uniform(&m, "none", 1, one), 0);
    // Freeing also empties the chain, so neither the count nor a source pointer refers to released
    // memory afterwards. A null chain is accepted.
    pfx_chain_free(&m);
    EXPECT_EQ(m.pass_count, 0);
    EXPECT_EQ(m.passes[0].source, nullptr);
    pfx_chain_free(nullptr);
}

TEST(PfxChainParse, BuiltInPresets) {
    struct Row {
        const char* preset;
        int passes;
        uint32_t mask;
        const char* last;
    } rows[] = {{"bloom", 8, 1, "composite"}, {"fxaa", 1, 0, "fxaa"}, {"fxaa_hq", 1, 0, "fxaa"}};
    // Each preset is parsed into a fresh chain and must be freed before the next round, because a
    // loaded chain owns its shader texts.
    for (const Row& r : rows) {
        PfxChain c;
        char err[256] = "";
        ASSERT_EQ(pfx_chain_builtin(r.preset, &c, err, sizeof err), 1) << r.preset << ": " << err;
        EXPECT_STREQ(c.name, r.preset);
        EXPECT_EQ(c.pass_count, r.passes) << r.preset;
        EXPECT_EQ(c.uses_mask, r.mask) << r.preset;
        EXPECT_STREQ(c.passes[c.pass_count - 1].name, r.last) << r.preset;
        pfx_chain_free(&c);
    }
    PfxChain bloom;
    char err[256] = "";
    ASSERT_EQ(pfx_chain_builtin("bloom", &bloom, err, sizeof err), 1);
    // After the bright pass come three pairs, one horizontal and one vertical, with steps of 1, 2
    // and 3. Entry i - 1 of dirs belongs to pass i.
    const char* names[8] = {"bright", "h1", "v1", "h2", "v2", "h3", "v3", "composite"};
    const float dirs[6][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(bloom.passes[i].name, names[i]);
    EXPECT_EQ(bloom.passes[0].inputs[0].source, PFX_SRC_SOURCE_DOWN);
    EXPECT_FLOAT_EQ(bloom.passes[0].uniforms[0].value[0], 0.55f);
    for (int i = 1; i <= 6; ++i) {
        const PfxPass& p = bloom.passes[i];
        EXPECT_FLOAT_EQ(p.scale, 0.25f);
        EXPECT_EQ(p.format, PFX_FORMAT_RGBA16F);
        EXPECT_EQ(p.generated, PFX_GENERATED_REUSE);
        // Every blur pass reads the one just before it: h2 is pass 3, reads v1 at index 2 and has
        // the direction {2, 0}. A pass inserted into the preset would shift all these indexes.
        EXPECT_EQ(p.inputs[0].source, i - 1);
        EXPECT_FLOAT_EQ(p.uniforms[0].value[0], dirs[i - 1][0]);
        EXPECT_FLOAT_EQ(p.uniforms[0].value[1], dirs[i - 1][1]);
    }
    EXPECT_EQ(bloom.passes[7].blend, PFX_BLEND_SCREEN);
    // Index 6 is v3, the end of the blur. The composite may use the screen blend only because it
    // is the last pass.
    EXPECT_EQ(bloom.passes[7].inputs[0].source, 6);
    pfx_chain_free(&bloom);
    PfxChain none;
    EXPECT_EQ(pfx_chain_builtin("sharpen", &none, err, sizeof err), 0);
    // An unknown preset fails before there is any text to parse, so the message has no line
    // number.
    EXPECT_STREQ(err, "unknown preset 'sharpen'");
    EXPECT_EQ(pfx_builtin_shader("nope"), nullptr);
}

TEST(PfxChainFiles, ShaderFilesBesideTheChain) {
    test_util::ScratchDir dir("pfx");
    // The backslash is a separator on Windows and an ordinary character in a folder name
    // elsewhere. Together with the "/" added below, the chain's folder has to be found correctly
    // in both readings.
    const std::string folder = (dir / "a\\b").string();
    std::filesystem::create_directories(folder);
    write(folder + "/s.glsl", "void main() { o = vec4(1.0); }\n");
    write(dir / "abs.glsl", "void main() { o = vec4(0.5); }\n");
    const std::string chain = folder + "/c.pfx";
    // One shader is named relative to the chain file and one by its full path, so a loader that
    // always puts the folder in front would fail on the second.
    write(chain, "pfx 1\npass a\n shader s.glsl\npass b\n shader " + (dir / "abs.glsl").string() + "\n");
    PfxChain c{};
    char err[256] = "";
    ASSERT_EQ(pfx_chain_load_file(chain.c_str(), &c, err, sizeof err), 1) << err;
    EXPECT_STREQ(c.passes[0].source, "void main() { o = vec4(1.0); }\n") << "relative: from the chain's folder";
    EXPECT_STREQ(c.passes[1].source, "void main() { o = vec4(0.5); }\n") << "absolute: as it stands";
    // A chain loaded from a file takes its path as its name, cut to 31 characters like a pass
    // name.
    EXPECT_EQ(std::string(c.name), chain.substr(0, 31));
    pfx_chain_free(&c);

    const std::string missing = (dir / "none.pfx").string();
    EXPECT_EQ(pfx_chain_load_file(missing.c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "cannot open '" + missing + "'") << "no line number for the chain file";
    write(dir / "m.pfx", "pfx 1\npass a\n shader gone.glsl\n");
    EXPECT_EQ(pfx_chain_load_file((dir / "m.pfx").c_str(), &c, err, sizeof err), 0);
    // The message shows the joined path that was tried, not the bare argument, and adds the line
    // of the shader directive.
    EXPECT_EQ(std::string(err), "line 3: cannot open '" + (dir / "gone.glsl").string() + "'");
}

TEST(PfxChainFiles, ShaderSizeLimit) {
    test_util::ScratchDir dir("pfx");
    const std::string fits = (dir / "fits.glsl").string(), big = (dir / "big.glsl").string();
    // The limit itself is still allowed; one byte more is refused. Spaces will do, because
    // pfx_read_file does not judge the content.
    write(fits, std::string(PFX_FILE_LIMIT, ' '));
    write(big, std::string(PFX_FILE_LIMIT + 1, ' '));
    char err[200] = "";
    char* body = pfx_read_file(fits.c_str(), err, sizeof err);
    ASSERT_NE(body, nullptr) << err;
    // The length equals the limit, so the terminator is stored in addition to the file's bytes.
    EXPECT_EQ(std::strlen(body), (size_t)PFX_FILE_LIMIT);
    // The text comes from the C heap and belongs to the caller, so it is released with free and
    // not delete.
    std::free(body);
    EXPECT_EQ(pfx_read_file(big.c_str(), err, sizeof err), nullptr);
    EXPECT_EQ(std::string(err), big + ": is larger than 1048576 bytes");
    write(dir / "c.pfx", "pfx 1\npass a\n shader fits.glsl\npass b\n shader big.glsl\n");
    PfxChain c{};
    EXPECT_EQ(pfx_chain_load_file((dir / "c.pfx").c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "line 5: " + big + ": is larger than 1048576 bytes");
}

TEST(PfxChainFiles, PathsThatDoNotFitAreRefusedNotCut) {
    test_util::ScratchDir dir("pfx");
    // The chain's folder and a relative shader argument of 1,024 characters together: cut to
    // 1,023 the path would name the file that exists.
    const std::string base = dir.path.string();
    // The length of base cancels out, so the folder always comes to 523 characters, wherever the
    // scratch directory lies.
    const std::string folder = base + "/" + std::string(200, 'd') + "/" + std::string(523 - base.size() - 202, 'e');
    // This comes to 500 characters: 200, a slash and 299. That is below the argument's own limit
    // of 511, so only the joined length, 523 + 1 + 500 = 1024, can cause the refusal.
    const std::string arg = std::string(200, 'g') + "/" + std::string(1024 - 1 - folder.size() - 201, 'h');
    ASSERT_EQ(folder.size() + 1 + arg.size(), 1024u);
    std::filesystem::create_directories(folder + "/" + std::string(200, 'g'));
    write(folder + "/" + arg.substr(0, arg.size() - 1), "void main() { o = vec4(1.0); }\n");
    write(folder + "/c.pfx", "pfx 1\npass a\n shader " + arg + "\n");
    PfxChain c{};
    char err[256] = "";
    EXPECT_EQ(pfx_chain_load_file((folder + "/c.pfx").c_str(), &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "line 3: shader path longer than 1023 characters");
    // An argument past the 511 characters a shader token keeps.
    write(folder + "/d.pfx", "pfx 1\npass a\n shader " + std::string(511, 's') + "t\n");
    // This argument has 512 characters, and joined to the folder it would break the path limit
    // too. The message shows that the argument's length is checked first.
    EXPECT_EQ(pfx_chain_load_file((folder + "/d.pfx").c_str(), &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "line 3: shader argument longer than 511 characters");
    const std::string long_chain(1024, 'c');
    // The chain's own path has the same limit of 1023 characters. As no line has been read yet,
    // the message has neither a line number nor the word "shader".
    EXPECT_EQ(pfx_chain_load_file(long_chain.c_str(), &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "path longer than 1023 characters");
}

TEST(PfxChainStages, LoadOnceAndStayOffAfterAFailure) {
    test_util::ScratchDir dir("pfx");
    const std::string good = (dir / "good.pfx").string(), bad = (dir / "bad.pfx").string();
    write(good, "pfx 1\npass a\n shader builtin:blur\n input u_tex source\n input u_m mask\n");
    write(bad, "pfx 2\n");
    // The stage remembers whether its load succeeded or failed. Later calls return that result
    // whatever path they are given, until pfx_stage_reset.
    PfxStageChain user{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(pfx_stage_load(&user, PFX_STAGE_USER, good.c_str()), 1);
    EXPECT_EQ(pfx_stage_load(&user, PFX_STAGE_USER, bad.c_str()), 1) << "loaded once";
    // Two calls, but one message: the second neither opened the bad file nor printed anything.
    // "mask" appears because the chain reads it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "morvex: post shader '" + good + "' (1 passes, mask)\n");
    // Without this reset the next load would return the remembered success and never look at the
    // bad file.
    pfx_stage_reset(&user);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pfx_stage_load(&user, PFX_STAGE_USER, bad.c_str()), 0);
    EXPECT_EQ(pfx_stage_load(&user, PFX_STAGE_USER, good.c_str()), 0) << "failed stays failed";
    // The failure is also printed once only, so a stage asked for again and again does not fill
    // the output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "morvex: post effect '" + bad + "' not loaded: line 1: expected 'pfx 1' first\n");
    pfx_stage_reset(&user);
    const std::string too_long(1100, 'p');
    testing::internal::CaptureStdout();
    EXPECT_EQ(pfx_stage_load(&user, PFX_STAGE_USER, too_long.c_str()), 0);
    // The path is printed in full, all 1100 characters, although it is too long to be opened.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "morvex: post effect '" + too_long + "' not loaded: path longer than 1023 characters\n");
    pfx_stage_reset(&user);
    for (int stage : {PFX_STAGE_BLOOM, PFX_STAGE_FXAA, PFX_STAGE_FXAA_HQ}) {
        // A fresh stage for each round, so no remembered result carries over. Built-in stages need
        // no path, hence the null.
        PfxStageChain s{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(pfx_stage_load(&s, stage, nullptr), 1) << stage;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the built-in stages load quietly";
        pfx_stage_reset(&s);
    }
}
