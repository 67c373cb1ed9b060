// "test.title-sim": a title's netplay simulation plugin; with MORVEX_TEST_TITLE_PROFILE=1 the
// title registers its netplay profile naming it, so a netplay start commits the profile's plan.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_plugin.h"

namespace {

const PSXModNetplayProfile kProfile = {.plugin = "test.title-sim", .version = "demo-netplay-1"};

void activated() {
    std::printf("test.title-sim: activated\n");
    std::fflush(stdout);
}

__attribute__((constructor)) void register_title_sim() {
    psx_mod_register_activation_plugin("test.title-sim", activated);
    const char* on = std::getenv("MORVEX_TEST_TITLE_PROFILE");
    if (on && std::strcmp(on, "1") == 0) psx_mod_register_netplay_profile(&kProfile);
}

}  // namespace
