// Stand-in: the frontend shows nothing until its notices exist. Delete when the owner lands.
#include "savestate/placeholders/frontend_notices.h"

extern "C" {
void psx_frontend_on_savestate_notify(int, int, int) {}
void psx_frontend_on_savestate_refused(int, int, const char*) {}
void psx_frontend_on_savestate_loaded(void) {}
void psx_frontend_on_rb_snap_loaded(void) {}
}
