// Post-effect chains in the "pfx 1" text format: up to sixteen full-screen shader passes over the
// presented picture, each naming its fragment-shader body, the pictures it samples, its size as a
// fraction of the picture, its texture format and its constant uniforms. This module parses and
// loads chains and holds the built-in shaders and presets; it touches no OpenGL state, so it runs
// without a graphics context. render/gl executes the chains.
//
// A chain text, one directive a line ("#" starts a comment):
//   pfx 1
//   pass <name>                      opens a pass (at most 16)
//     shader <argument>              the body: "builtin:<name>" or a file beside the chain
//     input <sampler> <source>       source, source_down, mask, previous or an earlier pass
//     scale <(0, 4]>  format rgba8|rgba16f  filter linear|nearest
//     blend replace|screen  generated run|reuse
//     uniform <name> <1..4 numbers>
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    PFX_MAX_PASSES = 16,
    PFX_MAX_INPUTS = 4,
    PFX_MAX_UNIFORMS = 8,
    PFX_NAME_BYTES = 32,
    PFX_PATH_BYTES = 1024,
    PFX_LOADER_ERR_BYTES = 160,
    PFX_FILE_LIMIT = 1048576,
};

// Input sources below 0; 0 and above index an earlier pass.
enum { PFX_SRC_SOURCE = -1, PFX_SRC_MASK = -2, PFX_SRC_SOURCE_DOWN = -3 };
enum { PFX_FORMAT_RGBA8 = 0, PFX_FORMAT_RGBA16F = 1 };
enum { PFX_FILTER_LINEAR = 0, PFX_FILTER_NEAREST = 1 };
enum { PFX_GENERATED_RUN = 0, PFX_GENERATED_REUSE = 1 };
enum { PFX_BLEND_REPLACE = 0, PFX_BLEND_SCREEN = 1 };

// The four chain stages, in the order they run.
enum { PFX_STAGE_BLOOM = 0, PFX_STAGE_USER = 1, PFX_STAGE_FXAA = 2, PFX_STAGE_FXAA_HQ = 3, PFX_STAGES = 4 };

struct PfxInput {
    char sampler[PFX_NAME_BYTES];
    int32_t source;
};

struct PfxUniform {
    char name[PFX_NAME_BYTES];
    int32_t count;  // 1..4
    float value[4];
};

struct PfxPass {
    char name[PFX_NAME_BYTES];
    char* source;  // owned; null until a shader line is read
    float scale;   // of the presented rectangle
    int32_t format, filter, generated, blend;
    int32_t input_count, uniform_count;
    PfxInput inputs[PFX_MAX_INPUTS];
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
};

struct PfxChain {
    char name[PFX_NAME_BYTES];
    int32_t pass_count;
    uint32_t uses_mask;  // some pass samples the mask
    PfxPass passes[PFX_MAX_PASSES];
};

// A shader loader: a heap-allocated body (taken over by the chain), or null with a message in
// err (err_size bytes).
typedef char* (*PfxShaderLoader)(const char* argument, void* ctx, char* err, size_t err_size);

// Parses `text` into `chain` (whose earlier contents are not freed: pass a zeroed or freed chain).
// `name` may be null; a null loader means pfx_builtin_only. 1 on success; 0 with the message in
// err and an empty chain (every body freed).
int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, void* loader_ctx, PfxChain* chain,
                    char* err, size_t err_size);
// The loader of built-in presets: only "builtin:<name>" arguments.
char* pfx_builtin_only(const char* argument, void* ctx, char* err, size_t err_size);
// The loader of chain files: built-in shaders, or a file read from `dir` (a NUL-terminated folder,
// empty for none) unless the argument starts with "/". A path longer than 1,023 characters is
// refused.
char* pfx_file_loader(const char* argument, void* dir, char* err, size_t err_size);
// The whole file as a heap buffer with a NUL after the bytes read; null with a message on failure
// (at most 1,048,576 bytes).
char* pfx_read_file(const char* path, char* err, size_t err_size);
// Frees the chain, then reads and parses the file; shader files are found beside it. The chain is
// named after the path.
int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size);
// "bloom", "fxaa" or "fxaa_hq".
int pfx_chain_builtin(const char* preset, PfxChain* chain, char* err, size_t err_size);
// The body of a built-in shader ("fxaa", "bloom_bright", "blur", "bloom_composite"), or null.
const char* pfx_builtin_shader(const char* name);
void pfx_chain_free(PfxChain* chain);
// Sets every uniform of that name to min(count, 4) values; the number of uniforms changed.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values);
// "line <line>: <message>" into err.
void pfx_fail(char* err, size_t err_size, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

// A stage's chain and its load state; a failed stage stays off until reset.
struct PfxStageChain {
    PfxChain chain;
    int32_t loaded, failed;
};
// Loads the stage's chain once: the user stage from `user_path`, the others from their presets.
// 1 when loaded. Writes the stage's "post shader" or "not loaded" line to standard output.
int pfx_stage_load(PfxStageChain* stage, int index, const char* user_path);
// Frees the chain and clears both flags.
void pfx_stage_reset(PfxStageChain* stage);
