// The plugin, media-preparer and built-in resolver registries. Function-local statics, so they
// exist before the first static constructor registers into them.
#include "mods/plugin_registry.h"

#include "mods/mod_package_helpers.h"

namespace MorvexV4 {
namespace {

// Drops the top three address bits, so 0x80012340, 0xA0012340 and 0x00012340 all compare as
// 0x00012340.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;

std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, MediaPreparer>& media_preparers() {
    static std::map<std::string, MediaPreparer> preparers;
    return preparers;
}

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

// Looks up without inserting, unlike operator[], so queries and invocations for an unknown id
// leave the registry unchanged. The pointer stays good while other ids register, because map nodes
// do not move; clearing the registry ends it.
const RegisteredPlugin* find_plugin(const std::string& id) {
    const auto& plugins = registered_plugins();
    const auto it = plugins.find(id);
    return it == plugins.end() ? nullptr : &it->second;
}

// Serves the three single-callback kinds; slot is a member pointer that names the field to fill.
bool register_callback(const std::string& id, ModPluginCallback callback, ModPluginCallback RegisteredPlugin::*slot) {
    if (!valid_identifier(id) || !callback) return false;
    // May create the record, so the arguments are checked first. A refusal on the next line can
    // only meet a record that already existed, since a new one has an empty slot.
    RegisteredPlugin& plugin = registered_plugins()[id];
    if (plugin.*slot) return false;
    plugin.*slot = callback;
    return true;
}

// Common path for entry hooks and filters; the public functions pass one of the two callbacks and
// null for the other.
bool register_entry(const std::string& id, uint32_t address, ModHookCallback hook, ModFilterCallback filter) {
    if (!valid_identifier(id) || (!hook && !filter) || address == 0) return false;
    RegisteredPlugin& plugin = registered_plugins()[id];
    // Compares physical addresses, so a hook at 0x80012340 also blocks a filter at 0xA0012340 in
    // the same plugin. Other plugins are not searched and may hook the same place.
    for (const ModFunctionEntryHook& h : plugin.function_hooks)
        if ((h.address & kPhysicalMask) == (address & kPhysicalMask)) return false;
    // Stored as given, with its segment bits; code that matches hooks by address must mask both
    // sides.
    plugin.function_hooks.push_back({address, hook, filter});
    return true;
}

// An unknown id or an empty slot is passed over silently, so a caller need not ask first which
// callbacks a plugin has.
void invoke(const std::string& id, ModPluginCallback RegisteredPlugin::*slot) {
    const RegisteredPlugin* plugin = find_plugin(id);
    if (plugin && plugin->*slot) (plugin->*slot)();
}

}  // namespace

bool mod_register_activation_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::activation);
}
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::vblank);
}
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::savestate);
}

bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModHookCallback hook) {
    return hook && register_entry(id, address, hook, nullptr);
}
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFilterCallback filter) {
    return filter && register_entry(id, address, nullptr, filter);
}

bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModHookCallback hook) {
    if (!valid_identifier(id) || !hook || address > 0xBFFFFFFFu || (address & 3u) != 0) return false;
    const uint32_t physical = address & kPhysicalMask;
    // The window is tested on the masked address: 0x8F000010 becomes 0x0F000010 and passes, while
    // 0x9F000010 becomes 0x1F000010 and is refused.
    if (physical < 0x0F000000u || physical > 0x0FFFFFFFu) return false;
    // Searched before the record is made, so a refused replacement leaves no record behind.
    for (const auto& [other, plugin] : registered_plugins())
        for (const ModFunctionEntryHook& h : plugin.guest_functions)
            if (h.address == physical) return false;
    // The masked address is stored, which is what lets the search above compare it directly with
    // physical.
    registered_plugins()[id].guest_functions.push_back({physical, hook, nullptr});
    return true;
}

bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                     ModHookCallback callback) {
    if (!valid_identifier(id) || !callback || (address & 3u) != 0 || address >= 0xC0000000u) return false;
    // Keeps the 29-bit physical address with the two low bits clear: 0x80012344 is stored as
    // 0x00012344.
    const uint32_t masked = address & 0x1FFFFFFCu;
    // The last accepted word is at 0x007FFFFC; 0x80800000 masks to 0x00800000 and is refused.
    if (masked > 0x7FFFFFu) return false;
    RegisteredPlugin& plugin = registered_plugins()[id];
    // Only this plugin's hooks are searched, so two plugins may hook one instruction address, even
    // with different expected words.
    for (const ModInstructionHook& h : plugin.instruction_hooks)
        if (h.address == masked) return false;
    plugin.instruction_hooks.push_back({masked, instruction, callback});
    return true;
}

// A record alone is not enough; at least one slot or list must be filled.
bool mod_plugin_registered(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p && (p->savestate || p->activation || p->vblank || !p->function_hooks.empty() ||
                 !p->guest_functions.empty() || !p->instruction_hooks.empty());
}

std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, p] : registered_plugins())
        if (p.activation || p.vblank || !p.function_hooks.empty() || !p.guest_functions.empty()) ids.push_back(id);
    return ids;
}

void mod_invoke_activation_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::vblank); }
void mod_invoke_savestate_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::savestate); }

// Returns a copy, so the caller may keep or change the list without touching the registry. An
// unknown id gives an empty list, the same as a plugin with no hooks.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->function_hooks : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string& id) {
    const RegisteredPlugin* p = find_plugin(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

// Also ends pointers obtained from find_plugin; media preparers and built-in resolvers stay
// registered.
void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

bool mod_register_media_preparer(const std::string& id, ModPrepareCallback prepare, ModPrepareCallback alternate) {
    if (!valid_identifier(id) || !prepare) return false;
    // try_emplace leaves an existing entry alone, and second is false then, so the first preparer
    // for an id wins. The alternate callback may be empty, but prepare may not.
    return media_preparers().try_emplace(id, MediaPreparer{std::move(prepare), std::move(alternate)}).second;
}

// The pointer refers to the registry's own entry, which is never replaced or erased here, so it
// holds until process exit.
const MediaPreparer* mod_find_media_preparer(const std::string& id) {
    const auto& preparers = media_preparers();
    const auto it = preparers.find(id);
    return it == preparers.end() ? nullptr : &it->second;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
    if (!valid_identifier(id) || !resolver) return false;
    return builtin_resolvers().try_emplace(id, std::move(resolver)).second;
}

// Points into the registry; it must not be used after mod_clear_builtin_resolvers_for_tests.
const ModBuiltinResolver* mod_find_builtin_resolver(const std::string& id) {
    const auto& resolvers = builtin_resolvers();
    const auto it = resolvers.find(id);
    return it == resolvers.end() ? nullptr : &it->second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

}  // namespace MorvexV4

extern "C" {
int psx_mod_register_activation_plugin(const char* id, void (*callback)(void)) {
    // The null test must come first, because building a std::string from a null pointer is
    // undefined. An empty string gets past it and is left to valid_identifier.
    return id && MorvexV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_vblank_plugin(const char* id, void (*callback)(void)) {
    return id && MorvexV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}
int psx_mod_register_savestate_plugin(const char* id, void (*callback)(void)) {
    return id && MorvexV4::mod_register_savestate_plugin(id, callback) ? 1 : 0;
}
}
