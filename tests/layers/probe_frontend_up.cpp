// A frontend-layer program that calls the host shell above it. Must not link.
#include "main/frontend/shell_links.h"

void brindle_port_environment(void);  // main/shell/port_environment.h

int main() {
    shell_set_links(nullptr);
    brindle_port_environment();
    return 0;
}
