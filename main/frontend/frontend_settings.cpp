/*
 * Fills the frontend's settings record by expanding the table of settings once per source, each
 * time with a row macro that picks the group to read. The defaults are built first, from the start
 * values of the user settings and then of the project file; the two apply functions later
 * overwrite fields in a record the caller passes. The scanline calls at the end change the shared
 * record and hand the result to the renderer.
 */
#include "main/frontend/frontend_settings.h"

#include "config/runtime_config.h"
#include "config/user_settings.h"
#include "render/gl/gl_renderer.h"

int g_headless = 0;
int g_headless_opengl = 0;
int g_hidden_window = 0;
int g_gl_active = 0, g_vk_active = 0;
int g_gl_fbo_present = 0;

namespace {

// The copy of a game.toml member into the record, by the row's `copy`.
#define MVX_COPY_GAME(tf, gtype, member, def, copy) MVX_COPY_GAME_I(copy, MVX_UNPACK tf, member)
// The extra step lets MVX_UNPACK turn the (type, field) pair into two arguments before
// MVX_COPY_GAME_J matches them to its parameters. The other _I and _J pairs work the same way.
#define MVX_COPY_GAME_I(...) MVX_COPY_GAME_J(__VA_ARGS__)
#define MVX_COPY_GAME_J(copy, type, field, member) MVX_COPY_##copy(type, field, member)
#define MVX_COPY_set(type, field, member) s->field = static_cast<type>(r.member);
// A value of zero or below leaves the field as it was.
#define MVX_COPY_positive(type, field, member) \
    if (r.member > 0) s->field = static_cast<type>(r.member);
#define MVX_COPY_nonzero(type, field, member) \
    if (r.member != 0) s->field = static_cast<type>(r.member);
#define MVX_COPY_text(type, field, member) s->field = r.member.string();
#define MVX_GAME_ROW(owner, game, user, env) MVX_OWNED(MVX_COPY_GAME, owner, game)

// A settings.toml member the record takes as it stands, by the row's `take`.
#define MVX_TAKE_USER(tf, flag, utype, member, def, take, table, form, prefix) \
    MVX_TAKE_USER_I(take, MVX_UNPACK tf, flag, member)
#define MVX_TAKE_USER_I(...) MVX_TAKE_USER_J(__VA_ARGS__)
#define MVX_TAKE_USER_J(take, type, field, flag, member) MVX_TAKE_##take(type, field, flag, member)
#define MVX_TAKE_set(type, field, flag, member) \
    if (u.has_##flag) s->field = static_cast<type>(u.member);
// Expands to nothing, so rows marked by_hand are passed over here.
#define MVX_TAKE_by_hand(type, field, flag, member)
#define MVX_USER_ROW(owner, game, user, env) MVX_OWNED(MVX_TAKE_USER, owner, user)

// The start of a field that only settings.toml gives: that file's own default.
#define MVX_USER_START(tf, flag, utype, member, def, take, table, form, prefix) \
    MVX_USER_START_I(MVX_UNPACK tf, member)
#define MVX_USER_START_I(...) MVX_USER_START_J(__VA_ARGS__)
#define MVX_USER_START_J(type, field, member) s.field = static_cast<type>(u.member);
#define MVX_USER_START_ROW(owner, game, user, env) MVX_IF_NONE(game, MVX_OWNED(MVX_USER_START, owner, user))
#define MVX_IF_NONE(group, ...) MVX_IF_NONE_I(MVX_UNPACK group)(__VA_ARGS__)
#define MVX_IF_NONE_I(...) MVX_IF_NONE_J(__VA_ARGS__)
// Chooses by whether the group is empty: an empty one leaves MVX_KEEP and the row stays, while any
// content makes it MVX_KEEP_NOT and the row vanishes.
#define MVX_IF_NONE_J(...) MVX_KEEP##__VA_OPT__(_NOT)
#define MVX_KEEP(...) __VA_ARGS__
#define MVX_KEEP_NOT(...)

}  // namespace

FrontendSettings frontend_settings_defaults(void) {
    FrontendSettings s{};
    const MorvexV4::UserSettings u{};
    // The row macros use the names s, u and r directly, so the variables and parameters in these
    // functions must keep them.
    MORVEX_SETTINGS(MVX_USER_START_ROW)
    frontend_settings_apply_project(&s, MorvexV4::RuntimeConfig{});
    return s;
}

FrontendSettings g_settings = frontend_settings_defaults();

void frontend_settings_apply_project(FrontendSettings* s, const MorvexV4::RuntimeConfig& r) {
    MORVEX_SETTINGS(MVX_GAME_ROW)
}

void frontend_settings_apply_user(FrontendSettings* s, const MorvexV4::UserSettings& u) {
    MORVEX_SETTINGS(MVX_USER_ROW)
}

int psx_video_set_scanlines(int on, float strength) {
    g_settings.video_scanlines = on != 0;
    // A NaN fails both comparisons, so it keeps the stored strength too.
    if (strength >= 0.0f && strength <= 1.0f) g_settings.video_scanline_strength = strength;
    return gl_renderer_set_scanlines(g_settings.video_scanlines, g_settings.video_scanline_strength);
}

int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = g_settings.video_scanline_strength;
    return g_settings.video_scanlines;
}
