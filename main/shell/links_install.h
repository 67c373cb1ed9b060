// The links tables of every layer, filled with their owners' functions: the start-up calls this
// before anything else runs, so that every call up the layers reaches its owner.
#pragma once

void shell_install_links(void);
