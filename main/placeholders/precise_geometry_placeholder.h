// Stand-in for the precise-geometry session (PGXP): the session follows the settings as given,
// with no override and no precise culling. Delete when the precise-geometry session lands.
#pragma once

struct PgxpSessionResult {
  int geometry, perspective, cpu_tracking, culling;              // effective flags
  int geometry_override, perspective_override, cpu_mode_override;  // -1 keeps the setting
};
PgxpSessionResult psx_pgxp_session_arm(int geometry, int perspective, int cpu_mode, float tolerance, int position_fallback,
                                       int tolerance_set, int position_fallback_set, int preserve_projection,
                                       int mod_only, int netplay);
