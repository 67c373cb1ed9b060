// The BIOS backend registry: seeding, registration limits, lookups and activation.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/bios/bios_registry.h"
#include "runtime/exec/neighbours.h"

namespace {

int g_dispatches;
uint32_t g_last_target, g_last_stop;
void count_dispatch(CPUState*, uint32_t target) {
    ++g_dispatches;
    g_last_target = target;
}
void count_call(CPUState*, uint32_t target, uint32_t stop) {
    ++g_dispatches;
    g_last_target = target;
    g_last_stop = stop;
}

// Fields not set here are zero, which the activation test relies on when it expects a crc32 of 0.
struct psx_bios_image image(const char* id, uint32_t bundled) {
    struct psx_bios_image img {};
    img.image_id = id;
    img.bundled = bundled;
    img.size = 524288;
    return img;
}

// Each backend points into the images array of the same object, so a copy would still refer to the
// original's images. The tests keep it static, so registered pointers stay valid after the test
// body returns.
struct Fixture {
    struct psx_bios_image images[10];
    psx_bios_backend backends[10];
    Fixture() {
        static const char* const kNames[10] = {"B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9"};
        for (int i = 0; i < 10; ++i) {
            // Only B0 is marked as bundled; the others count as selectable.
            images[i] = image(kNames[i], i == 0 ? 1 : 0);
            backends[i] = psx_bios_backend{&images[i], count_dispatch, count_call, nullptr, 0, nullptr, 0};
        }
    }
};

TEST(BiosRegistry, SeedsNonNullBuiltInsFromTheFirstEightAndCapsAtEight) {
    static Fixture f;
    const psx_bios_backend* list[11] = {&f.backends[0], nullptr};
    // The list becomes B0, null, B1 to B9, so its first eight entries hold B0 to B6 and one null.
    for (int i = 1; i < 10; ++i) list[i + 1] = &f.backends[i];
    psx_bios_registry_reset_for_tests(list, 11);
    // Only the first 8 list entries are looked at, and the null one among them is skipped.
    EXPECT_EQ(psx_bios_registry_seeded_count(), 7u);
    EXPECT_EQ(psx_bios_registry[0], &f.backends[0]);
    EXPECT_EQ(psx_bios_registry[1], &f.backends[1]);
    // The null entry leaves no gap: B6 was at list index 7 and lands in slot 6.
    EXPECT_EQ(psx_bios_registry[6], &f.backends[6]);
    EXPECT_EQ(psx_bios_register(&f.backends[7]), 1);
    EXPECT_EQ(psx_bios_register(&f.backends[8]), 0);  // full
    // A backend already present reports success even when the registry is full.
    EXPECT_EQ(psx_bios_register(&f.backends[3]), 1);  // already there
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    psx_bios_registry_reset_for_tests(nullptr, 0);
}

TEST(BiosRegistry, RegistrationFindAndSelectable) {
    static Fixture f;
    const psx_bios_backend* list[1] = {&f.backends[0]};
    psx_bios_registry_reset_for_tests(list, 1);
    EXPECT_EQ(psx_bios_bundled(), &f.backends[0]);
    // The bundled backend alone does not count as selectable; registering B2 below changes the
    // answer.
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    psx_bios_backend no_image{nullptr, count_dispatch, count_call, nullptr, 0, nullptr, 0};
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_register(&f.backends[2]), 1);
    EXPECT_EQ(psx_bios_register(&f.backends[2]), 1);
    // Registering B2 twice succeeded twice but added one entry.
    EXPECT_EQ(psx_bios_registry_seeded_count(), 2u);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    EXPECT_EQ(psx_bios_find("B2"), &f.backends[2]);
    EXPECT_EQ(psx_bios_find("b2"), nullptr);
    EXPECT_EQ(psx_bios_find("nope"), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    psx_bios_registry_reset_for_tests(nullptr, 0);
}

// Only its address matters, as the second activation removes the hook before the dispatches that
// follow.
int g_hle_hook(CPUState*, uint32_t) { return 0; }

TEST(BiosRegistry, ActivationCopiesEverythingAndDispatchForwards) {
    static Fixture f;
    psx_bios_registry_reset_for_tests(nullptr, 0);
    CPUState cpu{};
    g_dispatches = 0;
    psx_dispatch(&cpu, 0x80010000u);  // nothing active: no effect
    psx_dispatch_call(&cpu, 0x80010000u, 0x80010008u);
    EXPECT_EQ(g_dispatches, 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);

    static const psx_bios_kernel_body bodies[2] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x600}};
    static const psx_bios_patch_range patches[1] = {{0x27B4, 0x27E4}};
    // B1 gets values that B2 lacks, so anything left over from the first activation shows up after
    // the second.
    f.images[1].kbless_ram_lo = 0x500;
    f.images[1].crc32 = 0x12345678u;
    f.backends[1].kernel_bodies = bodies;
    f.backends[1].kernel_body_count = 2;
    f.backends[1].kernel_patch_ranges = patches;
    f.backends[1].kernel_patch_range_count = 1;
    EXPECT_EQ(psx_bios_activate(&f.backends[1]), 1);
    EXPECT_EQ(psx_bios_image.crc32, 0x12345678u);
    EXPECT_EQ(psx_bios_kernel_body_count, 2u);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);

    // Set after B1's activation, because activating a backend clears the hook.
    g_psx_bios_hle_hook = g_hle_hook;
    EXPECT_EQ(psx_bios_activate(&f.backends[2]), 1);  // replaces everything, HLE off
    EXPECT_EQ(psx_bios_active, &f.backends[2]);
    EXPECT_EQ(psx_bios_image.crc32, 0u);
    EXPECT_STREQ(psx_bios_image.image_id, "B2");
    EXPECT_EQ(psx_bios_kernel_bodies, nullptr);
    EXPECT_EQ(psx_bios_kernel_body_count, 0u);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 0u);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

    psx_dispatch(&cpu, 0x80010000u);
    EXPECT_EQ(g_last_target, 0x80010000u);
    psx_dispatch_call(&cpu, 0x80020000u, 0x80020008u);
    EXPECT_EQ(g_last_target, 0x80020000u);
    // Only count_call writes the stop address, so this value shows that the call went through the
    // backend's second entry point.
    EXPECT_EQ(g_last_stop, 0x80020008u);
    // One plain dispatch and one call; the two made before any activation were not counted.
    EXPECT_EQ(g_dispatches, 2);
    psx_bios_registry_reset_for_tests(nullptr, 0);
}

}  // namespace
