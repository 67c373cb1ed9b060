/*
 * Keeps the table of shell callbacks, starting from constant do-nothing entries so that both slots
 * can be called even from static constructors.
 */
#include "main/frontend/shell_links.h"

#include "runtime/links/links_table.h"

namespace {

void no_shutdown(void) {}
void no_port_environment(void) {}

constexpr ShellLinks kAbsent = {
    .shutdown = no_shutdown,
    .port_environment = no_port_environment,
};

}  // namespace

ShellLinks g_shell_links = kAbsent;

void shell_set_links(const ShellLinks* links) { g_shell_links = links_complete(links, kAbsent); }
