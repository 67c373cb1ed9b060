// The registries behind the mods' native code. Plugins register under their id before the
// program's entry runs (static constructors) and a plan names them; the registry only stores
// and hands out callbacks. Three registries, each created on first use and kept to process exit:
//   plugins           id -> activation, vblank and savestate callbacks, entry hooks and filters,
//                     guest-function replacements, instruction hooks
//   media preparers   provider id -> the callbacks that turn donor media into imported files
//   built-in resolvers resolver id -> the callback that writes a "builtin:<id>" package's writes
// Every id follows valid_identifier's rule. A refused registration answers false and changes
// nothing; nothing here prints. No lock: registration runs at static initialisation, reads on
// the start-up and emulation threads afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_plugin.h"
#include "runtime/bus/cpu_state.h"

namespace MorvexV4 {

using ModPluginCallback = void (*)();
using ModHookCallback = void (*)(CPUState* cpu, uint32_t address);
using ModFilterCallback = int (*)(CPUState* cpu, uint32_t address);  // nonzero: skip the guest function

struct ModFunctionEntryHook {
    uint32_t address = 0;  // entry hooks and filters as given; guest functions masked to 29 bits
    ModHookCallback hook = nullptr;      // entry hook or guest function
    ModFilterCallback filter = nullptr;  // filter
};

struct ModInstructionHook {
    uint32_t address = 0;      // masked with 0x1FFFFFFC
    uint32_t instruction = 0;  // the word that must be fetched there for the hook to run
    ModHookCallback callback = nullptr;
};

struct RegisteredPlugin {
    ModPluginCallback savestate = nullptr;
    ModPluginCallback activation = nullptr;
    ModPluginCallback vblank = nullptr;
    std::vector<ModFunctionEntryHook> function_hooks;  // entry hooks and filters, in registration order
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
};

// What a media preparer gets for one enabled feature. Valid only during the call.
struct ModPrepareContext {
    const ModPackage& package;
    std::string feature_id;
    std::filesystem::path disc_path;
    std::filesystem::path imports_root;
    std::filesystem::path program_dir;  // the folder that holds the mods folder
    std::map<std::string, std::filesystem::path> inputs;  // input-only resources; empty when not chosen
};

// Fills `outputs` (resource id -> produced file) and answers true, or false with `error`.
using ModPrepareCallback = std::function<bool(const ModPrepareContext& context,
                                              std::map<std::string, std::filesystem::path>& outputs,
                                              std::string& error)>;

struct MediaPreparer {
    ModPrepareCallback prepare;    // always set
    ModPrepareCallback alternate;  // may be empty
};

// What a built-in resolver sees of the resolution under way. Valid only during the call.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>& active_packages;
    const std::map<std::string, ModSelection>& selections;
};

// Appends writes and error texts to the plan's lists; false on failure.
using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
                       std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors)>;

// --- Plugins ---

// One callback of each kind per id: a second one is refused and the first stays.
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback);
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback);
// Entry hooks and filters share one list per plugin: address not 0, and no two of one plugin
// at one 29-bit address.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModHookCallback hook);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFilterCallback filter);
// A word-aligned address at or below 0xBFFFFFFF whose 29-bit form lies in 0x0F000000..0x0FFFFFFF,
// replaced by no other plugin. A refused one creates no record.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModHookCallback hook);
// A word-aligned address below 0xC0000000 inside the 8 MiB RAM window, once per plugin.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                     ModHookCallback callback);

// Whether the id holds any callback or hook.
bool mod_plugin_registered(const std::string& id);
// Ids in byte order with an activation or vblank callback, an entry hook or filter, or a guest
// function (a plugin with only a savestate callback or instruction hooks is not listed).
std::vector<std::string> mod_registered_plugin_ids();
// Calls the callback once when the id has it; an unknown id creates no record.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id);
void mod_clear_plugins_for_tests();

// --- Media preparers (no clear: tests use ids of their own) ---

bool mod_register_media_preparer(const std::string& id, ModPrepareCallback prepare, ModPrepareCallback alternate);
// Null when the id is not registered.
const MediaPreparer* mod_find_media_preparer(const std::string& id);

// --- Built-in resolvers ---

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);
// Null when the id is not registered.
const ModBuiltinResolver* mod_find_builtin_resolver(const std::string& id);
void mod_clear_builtin_resolvers_for_tests();

}  // namespace MorvexV4
