// Program entry: a plain main, so the start-up sequence sees the real argument vector.
#include "main/shell/startup.h"
#include "platform/sdl_compat.h"

int main(int argc, char** argv) {
    psx_sdl_set_main_ready();
    return morvex_main(argc, argv);
}
