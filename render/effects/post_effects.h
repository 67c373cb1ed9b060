// Post-effect chains (user shader chains over the presented picture): what the presenter asks of
// them. render/effects parses the chains; render/gl runs them.
#pragma once

// Sets the user's chain file (null or empty: none); PSX_POST_SHADER, when set, wins over every
// argument. The chain is parsed at once, so a bad file is reported before the first present.
void gl_renderer_set_post_shader(const char* path);
// 1 when the user's chain is loaded and has not failed.
int gl_renderer_post_shader_loaded(void);
