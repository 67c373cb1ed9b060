// Stand-in for the precise-geometry session. Delete when the precise-geometry session lands.
#include "main/placeholders/precise_geometry_placeholder.h"

PgxpSessionResult psx_pgxp_session_arm(int geometry, int perspective, int cpu_mode, float, int, int, int, int, int, int) {
  return PgxpSessionResult{geometry != 0, perspective != 0, cpu_mode != 0, 0, -1, -1, -1};
}
