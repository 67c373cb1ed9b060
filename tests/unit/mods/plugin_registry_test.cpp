// The plugin, media-preparer and built-in resolver registries: the id rule, the address rules
// of each kind of hook, one callback of a kind per id, and what is listed.
#include <string>

#include <gtest/gtest.h>

#include "mods/plugin_registry.h"

namespace {

using namespace MorvexV4;

// The two callbacks add different amounts, so a total tells which of them ran: one run of each
// gives 101. The fixture does not reset it, so a test that reads it has to set it to zero first.
int s_calls = 0;
void count_call() { ++s_calls; }
void other_call() { s_calls += 100; }
void hook(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 1; }

// The registry is reached through free functions and outlives each test object. Clearing it before
// a test drops what earlier tests left, and clearing it afterwards keeps these local callbacks
// away from later tests.
class PluginRegistry : public ::testing::Test {
protected:
    void SetUp() override { mod_clear_plugins_for_tests(); }
    void TearDown() override { mod_clear_plugins_for_tests(); }
};

// The rows run in order against one registry, and some need what an earlier row stored. The
// refused filter needs the entry hook of psx.one, the second owner needs psx.g1, and the last row
// needs the hook at the window's last word.
TEST_F(PluginRegistry, Registrations) {
    const std::string id96(96, 'a');
    const struct {
        const char* why;
        // The lambdas capture nothing, so they convert to plain function pointers. The id comes in
        // as an argument for that reason.
        bool (*run)(const std::string& id);
        std::string id;
        bool stored;
    } cases[] = {
        {"96 bytes", [](const std::string& id) { return mod_register_activation_plugin(id, count_call); }, id96, true},
        {"97 bytes", [](const std::string& id) { return mod_register_activation_plugin(id, count_call); },
         std::string(97, 'a'), false},
        {"empty id", [](const std::string& id) { return mod_register_activation_plugin(id, count_call); }, "", false},
        {"inner dots repeat", [](const std::string& id) { return mod_register_activation_plugin(id, count_call); },
         "psx..x", true},
        {"upper case", [](const std::string& id) { return mod_register_activation_plugin(id, count_call); }, "Psx.x",
         false},
        {"trailing dot", [](const std::string& id) { return mod_register_activation_plugin(id, count_call); }, "psx.x.",
         false},
        {"leading dot", [](const std::string& id) { return mod_register_activation_plugin(id, count_call); }, ".psx",
         false},
        {"null callback", [](const std::string& id) { return mod_register_vblank_plugin(id, nullptr); }, "psx.null",
         false},
        // Entry hooks and filters share one list per plugin, compared by their 29-bit address.
        {"entry hook", [](const std::string& id) { return mod_register_function_entry_plugin(id, 0x80012340u, hook); },
         "psx.one", true},
        {"filter at the same physical address",
         [](const std::string& id) { return mod_register_function_filter_plugin(id, 0x00012340u, filter); }, "psx.one",
         false},
        {"the same filter in another plugin",
         [](const std::string& id) { return mod_register_function_filter_plugin(id, 0x00012340u, filter); }, "psx.two",
         true},
        {"entry hook at 0", [](const std::string& id) { return mod_register_function_entry_plugin(id, 0, hook); },
         "psx.zero", false},
        // Guest functions live in 0x0F000000..0x0FFFFFFF, one owner each.
        {"guest function in the window through KSEG0",
         [](const std::string& id) { return mod_register_guest_function_plugin(id, 0x8F000000u, hook); }, "psx.g1",
         true},
        {"guest function in RAM",
         [](const std::string& id) { return mod_register_guest_function_plugin(id, 0x80010000u, hook); }, "psx.g2",
         false},
        {"guest function past the window",
         [](const std::string& id) { return mod_register_guest_function_plugin(id, 0x10000000u, hook); }, "psx.g2",
         false},
        {"a second owner of one guest function",
         [](const std::string& id) { return mod_register_guest_function_plugin(id, 0x0F000000u, hook); }, "psx.g3",
         false},
        {"guest function not word-aligned",
         [](const std::string& id) { return mod_register_guest_function_plugin(id, 0x8F000002u, hook); }, "psx.g4",
         false},
        // Instruction hooks stay inside the 8 MiB RAM window.
        {"instruction hook at the window's last word",
         [](const std::string& id) { return mod_register_instruction_plugin(id, 0x807FFFFCu, 0, hook); }, "psx.i",
         true},
        {"instruction hook past the window",
         [](const std::string& id) { return mod_register_instruction_plugin(id, 0x80800000u, 0, hook); }, "psx.i",
         false},
        {"instruction hook not word-aligned",
         [](const std::string& id) { return mod_register_instruction_plugin(id, 0x80001002u, 0, hook); }, "psx.i",
         false},
        {"instruction hook at KSEG2",
         [](const std::string& id) { return mod_register_instruction_plugin(id, 0xC0000000u, 0, hook); }, "psx.i",
         false},
        {"a second instruction hook of one plugin at one word",
         [](const std::string& id) { return mod_register_instruction_plugin(id, 0x007FFFFCu, 0, hook); }, "psx.i",
         false},
    };
    // EXPECT lets the table go on after a wrong row, but one wrong result can make a later
    // dependent row fail too.
    for (const auto& c : cases) EXPECT_EQ(c.run(c.id), c.stored) << c.why;

    EXPECT_FALSE(mod_plugin_registered("psx.g2")) << "a refused guest function makes no record";
    // The address given for psx.g3 is inside the window. It is refused because 0x8F000000 of
    // psx.g1 and 0x0F000000 are the same word in 29 bits.
    EXPECT_FALSE(mod_plugin_registered("psx.g3"));
    // 0x8F000000 & 0x1FFFFFFF is 0x0F000000. at(0) throws on an empty list, so a missing hook
    // fails the test instead of reading out of bounds.
    EXPECT_EQ(mod_guest_functions("psx.g1").at(0).address, 0x0F000000u) << "stored as its 29-bit form";
    // Entry hooks are compared by the masked address but keep their segment bits, unlike the guest
    // functions above and the instruction hooks below.
    EXPECT_EQ(mod_function_entry_hooks("psx.one").at(0).address, 0x80012340u) << "stored as given";
    // Five rows used this id and only the first was stored.
    EXPECT_EQ(mod_instruction_hooks("psx.i").size(), 1u);
    // 0x807FFFFC was given and its masked form is stored, which is why the later try with
    // 0x007FFFFC counted as a duplicate.
    EXPECT_EQ(mod_instruction_hooks("psx.i").at(0).address, 0x007FFFFCu);
}

TEST_F(PluginRegistry, CallbacksListingAndInvocation) {
    s_calls = 0;
    ASSERT_TRUE(mod_register_activation_plugin("psx.a", count_call));
    // The refused callback would add 100, so the count of 1 after the activation call below also
    // proves that it did not replace the first.
    EXPECT_FALSE(mod_register_activation_plugin("psx.a", other_call)) << "the first one stays";
    EXPECT_TRUE(mod_register_vblank_plugin("psx.a", other_call)) << "another kind joins the same record";
    ASSERT_TRUE(mod_register_savestate_plugin("psx.saves", count_call));
    ASSERT_TRUE(mod_register_instruction_plugin("psx.steps", 0x80010000u, 0x00000000u, hook));

    // The list has exactly one element, so psx.a appears once although it holds two kinds of
    // callback.
    EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{"psx.a"})
        << "savestate-only and instruction-only plugins are not listed";
    // Being left out of the list does not make a plugin unknown: the look-up by id still finds it.
    EXPECT_TRUE(mod_plugin_registered("psx.saves"));
    EXPECT_TRUE(mod_plugin_registered("psx.steps"));

    mod_invoke_activation_plugin("psx.a");
    EXPECT_EQ(s_calls, 1);
    // other_call adds 100 to the 1 already counted, so the vblank slot holds its own callback and
    // not the activation one.
    mod_invoke_vblank_plugin("psx.a");
    EXPECT_EQ(s_calls, 101);
    mod_invoke_savestate_plugin("psx.a");  // absent: nothing
    mod_invoke_activation_plugin("psx.unknown");
    EXPECT_EQ(s_calls, 101);
    EXPECT_FALSE(mod_plugin_registered("psx.unknown")) << "invoking an unknown id creates no record";
    // Asking for the hooks of an unknown id gives an empty list, so a caller needs no check
    // beforehand.
    EXPECT_TRUE(mod_function_entry_hooks("psx.unknown").empty());

    // These entry points take a C string and answer 1 or 0. A null id is refused before any record
    // can be made for it.
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, count_call), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.c", count_call), 1);
    // The rule of one callback of a kind per id holds through this interface as well.
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.c", count_call), 0);
    // The record psx.c exists by now, so the null callback alone causes the refusal.
    EXPECT_EQ(psx_mod_register_savestate_plugin("psx.c", nullptr), 0);
}

// This test uses no fixture and makes no call that clears preparers, so its preparer ids must not
// be registered by another test in the same process.
TEST(ModPreparerRegistry, OneRegistrationPerId) {
    const ModPrepareCallback ok = [](const ModPrepareContext&, std::map<std::string, std::filesystem::path>&,
                                     std::string&) { return true; };
    EXPECT_TRUE(mod_register_media_preparer("test.registry.prep", ok, {}));
    EXPECT_FALSE(mod_register_media_preparer("test.registry.prep", ok, ok)) << "the first one stays";
    // The refused second call passed an alternate. An empty one here shows that the first record
    // was left as it was.
    EXPECT_FALSE(mod_find_media_preparer("test.registry.prep")->alternate);
    EXPECT_FALSE(mod_register_media_preparer("test.registry.empty", {}, ok)) << "the first callback is required";
    // Preparer ids refuse upper case, as plugin ids do.
    EXPECT_FALSE(mod_register_media_preparer("Test", ok, {}));
    // A refused registration leaves no record, and a look-up that finds nothing gives a null
    // pointer.
    EXPECT_EQ(mod_find_media_preparer("test.registry.empty"), nullptr);

    const ModBuiltinResolver none = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                       std::vector<ModResolution::Write>&, std::vector<std::string>&) { return true; };
    EXPECT_TRUE(mod_register_builtin_resolver("test.registry.res", none));
    EXPECT_FALSE(mod_register_builtin_resolver("test.registry.res", none));
    EXPECT_FALSE(mod_register_builtin_resolver("test.registry.empty", {}));
    // The resolver was registered above, so the null look-up that follows can only come from this
    // clearing.
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_EQ(mod_find_builtin_resolver("test.registry.res"), nullptr);
}

}  // namespace
