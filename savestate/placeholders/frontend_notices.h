// Stand-in: the frontend's savestate notices (on-screen messages, host frame counter reset),
// answered by the start-up and presentation code. Delete when the owner lands.
#pragma once

extern "C" {
// op 0 save, 1 load; ok 0 failed, 1 done.
void psx_frontend_on_savestate_notify(int op, int slot, int ok);
void psx_frontend_on_savestate_refused(int op, int slot, const char* text);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
}
