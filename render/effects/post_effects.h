// Post-effect chains (user shader chains over the presented picture): what the presenter asks of
// them. Until they land, render/effects/placeholders/ answers: no chain is loaded.
#pragma once

void gl_renderer_set_post_shader(const char* name);
