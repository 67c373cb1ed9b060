// Program entry. The start-up sequence grows here as the subsystems arrive; until
// the demo disc boots, the program announces its version and exits.
#include <cstdio>

#ifndef MORVEX_VERSION
#define MORVEX_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "morvex runtime: Morvex %s\n", MORVEX_VERSION);
    return 0;
}
