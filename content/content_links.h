// Content replacement's part of the start-up: the tables through which the layers below reach
// the HD textures (GrHdTextureHooks, runtime/gpu/gpu_backend.h) and the text translation layer
// (runtime/links/content_links.h), filled with their functions. The start-up calls it once.
#pragma once

void content_install_links(void);
