// Stand-in for the overlay loader: answers that no shadow comparison of overlay code runs.
// Delete when the overlay loader lands.
extern "C" int psx_overlay_shadow_diff_active(void) { return 0; }
