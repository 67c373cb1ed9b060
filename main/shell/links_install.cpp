#include "main/shell/links_install.h"

#include "content/content_links.h"
#include "content/text_xlate.h"
#include "diag/diag.h"
#include "diag/png_write.h"
#include "main/frontend/netplay_stubs.h"
#include "main/frontend/shell_links.h"
#include "main/shell/frontend_entry.h"
#include "main/shell/port_environment.h"
#include "main/shell/shutdown.h"
#include "mods/mod_host_links.h"
#include "mods/mod_runtime.h"
#include "render/effects/render_pass_links.h"
#include "render/effects/render_pass_txn.h"
#include "render/gl/gl_renderer.h"
#include "runtime/exec/netplay_inactive.h"
#include "savestate/inactive.h"
#include "savestate/selfcheck.h"
#include "savestate/savestate.h"

// In layer order, bottom up; the savestates' safe-point polls go first in the poll list, before
// any the diagnostics add.
void shell_install_links(void) {
    render_pass_install_links();  // the bus filters a pass's stores and reads
    static constexpr RenderPassLinks kPassHost = {.presentation_fast_forward = psx_presentation_fast_forward,
                                                  .rewind_open = psx_rewind_is_open,
                                                  .selfcheck_resim_active = psx_selfcheck_resim_active,
                                                  .netplay_local_view_shed = psx_netplay_local_view_shed,
                                                  .netplay_local_view_clear = psx_netplay_local_view_clear};
    render_pass_set_host_links(&kPassHost);  // what blocks or sheds a pass
    content_install_links();
    gl_renderer_install_links();  // the renderer's services reach the texture replacement below it
    static constexpr TextXlateLinks kXlateLinks = {.frame_count = [] { return s_frame_count; }};
    text_xlate_set_links(&kXlateLinks);  // captured strings are stamped with the host frame
    mod_runtime_install_links();
    static constexpr ModHostLinks kModHost = {.set_load_acceleration = psx_mod_set_load_acceleration,
                                              .set_disc_speed = psx_mod_set_disc_speed,
                                              .set_bezel_artwork = psx_mod_set_bezel_artwork,
                                              .set_frame_interpolation = psx_mod_set_frame_interpolation,
                                              .set_frame_interpolation_blend = psx_mod_set_frame_interpolation_blend,
                                              .set_frame_interpolation_source = psx_mod_set_frame_interpolation_source};
    mod_set_host_links(&kModHost);  // the built-in plugins reach the shell's settings
    static constexpr ModNetplayLinks kModNetplay = {.lobby_match_caps = psx_lobby_match_caps,
                                                    .netplay_active = psx_netplay_active};
    mod_netplay_set_links(&kModNetplay);  // the netplay commits read the lobby's match record
    savestate_install_links();
    diag_install_links();
    png_write_install_links();  // the PNG encoder reaches the texture dumps
    static constexpr ShellLinks kShell = {.shutdown = shell_shutdown, .port_environment = brindle_port_environment};
    shell_set_links(&kShell);
}
