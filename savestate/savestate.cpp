// Savestate requests and the safe-point poll that carries them out. Requests come from the
// frontend (inside the vertical-blank callback), start-up and the debug server; the poll runs
// between guest blocks on the same thread, so the request words need no lock.
#include "savestate/savestate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/mod_runtime.h"
#include "platform/host_clock.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/scheduler.h"
#include "runtime/exec/traps.h"
#include "savestate/boot_state.h"
#include "savestate/inactive.h"
#include "savestate/savestate_internal.h"

namespace {

// How long a save may wait for a usable resume address, counted from its first failed attempt.
// With that attempt at 1000 ms, one at 2999 still waits and one at 3000 fails.
constexpr double kDeferLimitMs = 2000.0;

int s_title_blocked = 0;
// A slot number, or -1 for no request. Slot 0 is valid, so tests must use >= 0. Each operation has
// one word, so a newer request replaces the waiting one.
int s_save_pending = -1, s_load_pending = -1;
// Slot whose wait is being timed, or -1. Comparing it with the pending slot starts the clock and
// logs the delay once per wait, not on every poll.
int s_save_defer_slot = -1;
double s_save_defer_t0 = 0.0;
// Heap copy owned here and released by drop_blob. When it is not null, do_load uses it in place of
// the slot's file.
uint8_t* s_load_blob = nullptr;
size_t s_load_blob_len = 0;
// One-shot results: the savestate_take_ functions return a flag and clear it, so each outcome is
// reported once.
uint8_t s_save_failed, s_load_failed, s_load_completed;
uint32_t s_last_save_pc;
uint8_t s_status_pending;
// Goes up by one for each finished request, which lets a status reader tell a new result from an
// earlier one with the same values.
uint32_t s_status_generation;
int s_status_last_ok;
uint8_t s_status_last_load;
int s_status_last_slot;

// Neutral answers while no frontend is linked (psx-run) or it leaves a slot empty: nothing shown.
int no_notify(int, int, int) { return 0; }
void no_refused(int, int, const char*) {}
void nothing() {}

constexpr SavestateFrontendLinks kNoFrontend = {
    .notify = no_notify,
    .refused = no_refused,
    .loaded = nothing,
    .rb_snap_loaded = nothing,
};
// No slot in here is ever null: savestate_set_frontend_links fills gaps with the neutral
// functions, so the wrappers below call without testing.
SavestateFrontendLinks s_frontend = kNoFrontend;

void frontend_notify(int op, int slot, int ok) { s_frontend.notify(op, slot, ok); }
void frontend_refused(int op, int slot, const char* text) { s_frontend.refused(op, slot, text); }
void frontend_loaded() { s_frontend.loaded(); }

double now_ms() { return static_cast<double>(psx_host_mono_ms()); }

void drop_blob() {
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// The gate every request passes: title block, the mods' netplay profile, configuration.
bool gate(int op, int slot) {
    const char* text = nullptr;
    if (s_title_blocked)
        text = "Save states are unavailable in this game mode";
    else if (!psx_mod_netplay_savestates_supported())
        text = "Save states are unavailable in this netplay mode";
    if (text) {
        std::fprintf(stderr, "savestate: %s\n", text);
        frontend_refused(op, slot, text);
        return false;
    }
    return true;
}

bool configured_or_refuse(int op, int slot, const char* log) {
    if (g_ss.configured) return true;
    std::fprintf(stderr, "savestate: %s\n", log);
    frontend_refused(op, slot, "Save states are not available yet");
    return false;
}

// Asked for loads only, hence the fixed op 1 in the notice. Saves go ahead under either scheduler.
bool hle_or_refuse(int slot, const char* log) {
    if (psx_hle_scheduler_enabled()) return true;
    std::fprintf(stderr, "savestate: %s\n", log);
    frontend_refused(1, slot, "Cannot load: this run uses the legacy thread scheduler");
    return false;
}

bool netplay_refuses(int op, int slot) {
    if (!psx_netplay_active()) return false;
    std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    frontend_refused(op, slot, "During netplay the host saves and loads for both players");
    return true;
}

bool slot_or_refuse(int op, int slot) {
    if (slot >= 0 && slot < SAVESTATE_SLOTS) return true;
    std::fprintf(stderr, "savestate: slot %d out of range (0..%d)\n", slot, SAVESTATE_SLOTS - 1);
    char text[64];
    std::snprintf(text, sizeof text, "There is no save slot %d", slot);
    frontend_refused(op, slot, text);
    return false;
}

// Nothing changes until every check has passed, so a refused request leaves an earlier pending one
// and its status intact. Resetting the defer slot gives a repeated request for the same slot a
// fresh two seconds.
int request_save_inner(int slot) {
    if (!gate(0, slot)) return 0;
    if (!configured_or_refuse(0, slot, "not configured")) return 0;
    if (!slot_or_refuse(0, slot)) return 0;
    s_save_failed = 0;
    s_last_save_pc = 0;
    s_save_defer_slot = -1;
    s_save_pending = slot;
    s_status_pending = 1;
    s_status_last_load = 0;
    s_status_last_slot = slot;
    return 1;
}

int request_load_inner(int slot) {
    if (!gate(1, slot)) return 0;
    if (!configured_or_refuse(1, slot, "not configured")) return 0;
    if (!slot_or_refuse(1, slot)) return 0;
    if (!hle_or_refuse(slot, "load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states."))
        return 0;
    s_load_failed = 0;
    s_load_completed = 0;
    s_load_pending = slot;
    s_status_pending = 1;
    s_status_last_load = 1;
    s_status_last_slot = slot;
    return 1;
}

void finish_status(int ok) {
    s_status_pending = 0;
    s_status_last_ok = ok;
    s_status_generation += 1;
}

// Finds an address where the saved machine can resume, then writes the image. Without one, the
// request stays pending and the next poll tries again, until the limit turns it into a failure.
void do_save(CPUState* cpu, uint32_t hint) {
    const int slot = s_save_pending;
    const uint32_t snap_pc = psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0;
    const uint32_t compiled = psx_compiled_irq_resume_pc(), last = psx_last_irq_check_pc();
    const uint32_t sticky = psx_netplay_rb_sticky_bb_pc(), ra = cpu->gpr[31];
    // Listed by preference. The first usable address wins, and later ones are not tried even if
    // the winner then proves unsafe.
    const uint32_t candidates[] = {snap_pc, hint, cpu->pc, compiled, last, sticky, ra};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (savestate_resume_pc_usable(c)) {
            pc = c;
            break;
        }
    const int safe = pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0;
    const uint32_t site = psx_irq_resume_context_snapshot_site();
    // Without a hint, the chosen address must be the one in cpu->pc, because the registers belong
    // to that point. The mask drops the top three bits, which only select a memory segment:
    // 0x80012340 and 0xA0012340 differ by 0x20000000 and count as equal.
    if (!(pc && safe && (hint != 0 || ((pc ^ cpu->pc) & 0x1FFFFFFFu) == 0))) {
        const char* fmt_tail =
            "no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d "
            "site=%d)\n";
        char tail[256];
        std::snprintf(tail, sizeof tail, fmt_tail, hint, cpu->pc, compiled, last, sticky, ra, safe,
                      static_cast<int>(site));
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = now_ms();
            std::fprintf(stderr, "savestate: deferring slot %d — %s", slot, tail);
        }
        if (now_ms() - s_save_defer_t0 < kDeferLimitMs) return;
        s_save_pending = -1;
        s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish_status(0);
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d — %s", slot, tail);
        frontend_notify(0, slot, 0);
        return;
    }
    // Cleared before writing, so a failed write is final and is not retried by the next poll.
    s_save_pending = -1;
    s_save_defer_slot = -1;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    char path[600];
    bool ok = false;
    if (savestate_slot_path(slot, path, sizeof path)) {
        // The resume address goes into a copy, so the running machine keeps its own pc.
        CPUState copy = *cpu;
        copy.pc = pc;
        ok = boot_state_save(&copy, g_ss.bios_checksum, g_ss.entry_pc, path) != 0;
    } else {
        // The closing log line prints path on every outcome, so it must hold a terminated string.
        path[0] = '\0';
    }
    if (ok) {
        s_last_save_pc = pc;
        s_save_failed = 0;
        // The thumbnail and residency files are written only once the image itself is in place.
        savestate_capture_thumb(slot);
        savestate_write_hd_residency(slot);
    } else {
        s_last_save_pc = 0;
        s_save_failed = 1;
    }
    finish_status(ok ? 1 : 0);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
    frontend_notify(0, slot, ok ? 1 : 0);
}

// Loads a raw image back; used to undo a load that cannot continue.
bool restore_backup(uint8_t* backup, size_t len, CPUState* cpu) {
    if (!backup) return false;
    const bool ok = boot_state_load_buffer(backup, len, g_ss.bios_checksum, g_ss.entry_pc, cpu) != 0;
    if (ok) {
        psx_cycles_resync_after_restore(cpu);
        interrupts_resync_after_restore();
    }
    return ok;
}

// Takes a backup, loads from the waiting blob or the slot's file, and undoes the load if it fails
// partway or yields an address that cannot run.
void do_load(CPUState* cpu) {
    const int slot = s_load_pending;
    s_load_pending = -1;
    const double t0 = now_ms();
    uint8_t* backup = nullptr;
    size_t backup_len = 0;
    // The raw form skips compression. A null backup means there is nothing to go back to, which
    // restore_backup and free both accept.
    if (!boot_state_save_buffer_raw(cpu, g_ss.bios_checksum, g_ss.entry_pc, &backup, &backup_len)) backup = nullptr;
    const bool blob = s_load_blob != nullptr;
    bool ok;
    if (blob) {
        ok = boot_state_load_buffer(s_load_blob, s_load_blob_len, g_ss.bios_checksum, g_ss.entry_pc, cpu) != 0;
        if (!ok) {
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X): %s\n", s_load_blob_len,
                         g_ss.entry_pc, boot_state_last_load_failure());
            // A load that failed before the apply pass left the machine as it was, so it needs no
            // undo.
            if (boot_state_last_load_changed_machine()) restore_backup(backup, backup_len, cpu);
        }
        drop_blob();
    } else {
        char path[600];
        if (!savestate_slot_path(slot, path, sizeof path)) {
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
            ok = false;
        } else {
            ok = boot_state_load(path, g_ss.bios_checksum, g_ss.entry_pc, cpu) != 0;
            if (!ok) {
                std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s: %s\n", slot, path,
                             boot_state_last_load_failure());
                // A device that refused its section may have left earlier sections applied.
                if (boot_state_last_load_changed_machine()) restore_backup(backup, backup_len, cpu);
            }
        }
    }
    // The loader does not vouch for the resume address. By now the machine has been replaced, so
    // the backup is restored without asking whether anything changed.
    if (ok && !savestate_resume_pc_usable(cpu->pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot,
                     cpu->pc, blob ? " [blob]" : "");
        restore_backup(backup, backup_len, cpu);
        ok = false;
    }
    std::free(backup);
    if (!ok) {
        s_load_failed = 1;
        frontend_notify(1, slot, 0);
        finish_status(0);
        return;
    }
    const double t1 = now_ms();
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_load_completed = 1;
    finish_status(1);
    frontend_loaded();
    // Residency is stored per slot, and a blob belongs to none.
    if (!blob) savestate_read_hd_residency(slot);
    const double t2 = now_ms();
    std::fprintf(stderr,
                 "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, cpu->pc, t1 - t0, t2 - t1, t2 - t0, blob ? " [blob]" : "");
    frontend_notify(1, slot, 1);
    // Comes last, after the backup is freed and the results are recorded, so nothing is left
    // undone if control does not come back here.
    psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

void savestate_set_frontend_links(const SavestateFrontendLinks* links) {
    SavestateFrontendLinks& l = s_frontend;
    l = links ? *links : kNoFrontend;
    if (!l.notify) l.notify = kNoFrontend.notify;
    if (!l.refused) l.refused = kNoFrontend.refused;
    if (!l.loaded) l.loaded = kNoFrontend.loaded;
    if (!l.rb_snap_loaded) l.rb_snap_loaded = kNoFrontend.rb_snap_loaded;
}

void savestate_frontend_rb_snap_loaded(void) { s_frontend.rb_snap_loaded(); }

// Rejects null, addresses not on a 4-byte boundary (0x80010002 has low bits 2) and the processor's
// exception vectors, where execution cannot resume as ordinary code. The dispatch lookup runs only
// for what remains.
int savestate_resume_pc_usable(uint32_t pc) {
    return pc != 0 && (pc & 3u) == 0 && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc);
}

// Blocking cancels waiting requests and marks them failed, so whoever polls the take functions
// gets an answer. Unblocking only clears the flag and revives nothing.
int savestate_set_title_blocked(int blocked) {
    s_title_blocked = blocked ? 1 : 0;
    if (s_title_blocked) {
        if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = 1;
        if (s_load_pending >= 0) s_load_failed = 1;
        s_save_pending = s_load_pending = s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_status_pending = 0;
        drop_blob();
    }
    return s_title_blocked;
}

int savestate_title_blocked(void) { return s_title_blocked; }

// The netplay refusal applies to these two entry points only. The _protocol variants skip it, as
// they serve the synchronised path.
int savestate_request_save(int slot) { return netplay_refuses(0, slot) ? 0 : request_save_inner(slot); }
int savestate_request_load(int slot) { return netplay_refuses(1, slot) ? 0 : request_load_inner(slot); }
int savestate_request_save_protocol(int slot) { return request_save_inner(slot); }
int savestate_request_load_protocol(int slot) {
    // do_load prefers a waiting blob, so it must go before a slot file can be loaded.
    drop_blob();
    return request_load_inner(slot);
}

int savestate_request_load_blob_protocol(const uint8_t* image, size_t length) {
    if (!gate(1, -1)) return 0;
    if (!configured_or_refuse(1, -1, "load_blob — not configured")) return 0;
    if (!image || length < 1 || length > BOOT_STATE_MAX_BYTES) return 0;
    if (!hle_or_refuse(-1, "load_blob requires the HLE scheduler")) return 0;
    // The request is carried out by a later poll, when the caller's buffer may be gone, so the
    // image is copied now.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", length);
        return 0;
    }
    std::memcpy(copy, image, length);
    // Dropped only after the allocation succeeded, so running out of memory leaves an earlier blob
    // waiting.
    drop_blob();
    s_load_blob = copy;
    s_load_blob_len = length;
    s_load_failed = 0;
    s_load_completed = 0;
    // Only marks a load as pending; the data comes from the blob, not from slot 0.
    s_load_pending = 0;
    s_status_pending = 1;
    s_status_last_load = 1;
    s_status_last_slot = 0;
    return 1;
}

extern "C" void savestate_poll(CPUState* cpu, uint32_t hint) {
    if (!cpu || (s_save_pending < 0 && s_load_pending < 0) || psx_mod_function_entry_active()) return;
    if (s_save_pending >= 0) {
        // With both waiting, the save goes first, so it captures the machine before the load
        // replaces it.
        do_save(cpu, hint);
        if (s_save_pending >= 0) return;  // deferred: the load waits as well
    }
    if (s_load_pending >= 0) do_load(cpu);
}

int savestate_pending(void) { return (s_save_pending >= 0 || s_load_pending >= 0) ? 1 : 0; }

// Writes the members without enclosing braces, which the caller must add. The result is snprintf's
// count, the full length needed, so a value of size or more means the text was cut short.
int savestate_status_json(char* buf, size_t size) {
    if (!buf || !size) return 0;
    return std::snprintf(buf, size,
                         "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                         s_status_generation, s_status_pending, s_status_last_ok, s_status_last_load ? "load" : "save",
                         s_status_last_slot);
}

int savestate_take_load_completed(void) {
    const int v = s_load_completed;
    s_load_completed = 0;
    return v;
}
int savestate_take_load_failed(void) {
    const int v = s_load_failed;
    s_load_failed = 0;
    return v;
}
int savestate_take_save_failed(void) {
    const int v = s_save_failed;
    s_save_failed = 0;
    return v;
}
// Address stored in the last successful save; 0 once a new save is requested, fails or is
// cancelled by a title block.
uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }
