// Stand-in for the widescreen layer: answers that precise native-wide NCLIP is off.
// Delete when the widescreen layer lands.
extern "C" int gpu_ws_precise_nclip_enabled(void) { return 0; }
