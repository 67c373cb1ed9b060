// Autocapture: once per presented frame, when the interpreter has done real work in RAM code,
// snapshot all evidence (a new epoch), write it on a writer thread and ask the code provider for
// a compiler run over the new store. Rate-limited, with back-off when a request would be futile.
#include <atomic>

#include "platform/host_clock.h"
#include "platform/thread.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/exec_view.h"
#include "runtime/links/diag_links.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_compile.h"
#include "runtime/overlay/overlay_loader.h"

namespace {

// A sample is due as soon as either limit is reached. At 60 frames a second both take two seconds;
// at 30 the clock comes first, after 60 frames, and at 240 the frames do, after half a second.
constexpr uint64_t kSampleFrames = 120, kSampleMs = 2000;
// Reaching one of the two since the last sample is enough to count as real work.
constexpr uint64_t kMinDispatches = 128, kMinInsns = 100000;
// The least distance between captures, again ended by whichever limit comes first. The back-off
// multiplies both.
constexpr uint64_t kGapFrames = 300, kGapMs = 5000;
constexpr uint64_t kRetryStep = 6, kRetryMax = 60;

// The values index kNames in overlay_autocapture_gate_name, so a new gate needs its name at the
// same position.
enum Gate : uint32_t {
    GATE_NONE = 0,
    GATE_WRITE_JOIN = 1,
    GATE_WRITE_RETRY = 2,
    GATE_PROVIDER_PENDING = 3,
    GATE_DISABLED = 4,
    GATE_WRITE_BUSY = 5,
    GATE_INTERVAL = 6,
};

uint64_t (*s_clock)(void) = psx_host_mono_ms;
const CodeProvider* s_provider = nullptr;  // null: the active code provider

int s_autocap_enabled = 0;
// 0 means no writer, 1 a running one, 2 a finished one waiting to be joined. The writer thread
// makes only the step to 2; the other changes come from the functions that start, join or take the
// job.
std::atomic<int32_t> s_autocap_write_state{0};
// The snapshot being written or waiting for another try. It is owned here until a write gives a
// non-zero result or overlay_autocapture_take_job hands it over.
CaptureSnapshot* s_autocap_write_job = nullptr;
PsxThread* s_autocap_write_thread = nullptr;
// Signature of stored evidence for which no compiler run has been accepted yet; 0 means that no
// request is waiting.
uint64_t s_autocap_provider_sig_pending = 0;
uint64_t s_autocap_provider_retry_frame = 0;
uint32_t s_autocap_provider_attempts = 0;
uint64_t s_autocap_sig_at_req = 0;
// Together with the signature above it describes the last accepted request. The -1 keeps the first
// request from looking like a repeat.
int32_t s_autocap_reg_at_req = -1;
uint32_t s_autocap_backoff = 1;
uint32_t s_autocap_futile = 0;
uint32_t s_autocap_triggers = 0;
uint64_t s_autocap_last_check = 0, s_autocap_last_check_ms = 0;
uint64_t s_autocap_last_sample_ms = 0;
uint64_t s_autocap_last_disp = 0, s_autocap_last_insns = 0;
uint64_t s_autocap_last_delta = 0, s_autocap_last_insns_delta = 0;
uint64_t s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
uint32_t s_autocap_gate_hit = GATE_NONE;

// Frames to wait after a number of failures: 1 gives 6, 3 give 18, and from the tenth on it stays
// at 60.
uint64_t retry_delay(uint32_t attempts) {
    const uint64_t d = kRetryStep * attempts;
    return d < kRetryMax ? d : kRetryMax;
}

int writer_main(void* arg) {
    CaptureSnapshot* job = static_cast<CaptureSnapshot*>(arg);
    capture_snapshot_write(job, "autocap");
    // Must be the writer's last use of the job: once the tick sees 2 it joins the thread, reads
    // the result and may free the snapshot.
    s_autocap_write_state.store(2);
    return 0;
}

bool start_writer(CaptureSnapshot* job) {
    job->result = 0;
    // Set before the thread starts. Set afterwards, it could overwrite the 2 of a quick writer,
    // and the finished write would never be noticed.
    s_autocap_write_state.store(1);
    s_autocap_write_thread = psx_thread_start("ovl-capture-wr", writer_main, job, PSX_THREAD_PRIORITY_BELOW_NORMAL);
    if (s_autocap_write_thread) return true;
    s_autocap_write_state.store(0);
    return false;
}

void drop_pending(void) {
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
}

}  // namespace

void overlay_autocapture_set_enabled(int flag) { s_autocap_enabled = flag ? 1 : 0; }

// Expects that no job is held, because it replaces the pointer. On 0 the snapshot is freed again,
// and the tick then leaves the evidence in place for a later sample.
int autocap_write_start(void) {
    CaptureSnapshot* snap = capture_snapshot_create(0, g_psx_ram_size);
    if (!snap) return 0;
    s_autocap_write_job = snap;
    if (start_writer(snap)) return 1;
    s_autocap_write_job = nullptr;
    capture_snapshot_free(snap);
    return 0;
}

// Does nothing until a signature is waiting and its retry frame has come. After that the request
// is dropped as futile, accepted, or put off; a missing provider counts as a refusal.
void autocap_provider_request_try(const CodeProvider* provider, uint64_t frame) {
    if (!s_autocap_provider_sig_pending || frame < s_autocap_provider_retry_frame) return;
    // A busy provider costs nothing: attempts and retry frame stay as they are, and the next tick
    // asks again.
    if (provider && provider->busy && provider->busy()) return;
    const int32_t count = overlay_loader_registered_count();
    if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && count == s_autocap_reg_at_req) {
        // The same evidence was compiled already and gave nothing new.
        ++s_autocap_futile;
        // Doubles before use, so the first futile request blocks captures for 600 frames or 10
        // seconds, whichever ends first. The cap of 128 gives 38,400 frames or 640 seconds.
        if (s_autocap_backoff < 128) s_autocap_backoff *= 2;
        s_autocap_next_ok = frame + (uint64_t)s_autocap_backoff * kGapFrames;
        s_autocap_next_ok_ms = s_clock() + (uint64_t)s_autocap_backoff * kGapMs;
        drop_pending();
        return;
    }
    if (provider && provider->request && provider->request()) {
        // An accepted request ends the back-off and records what it was made for. If the same
        // signature comes round with the same number of registered functions, the run gained
        // nothing.
        s_autocap_backoff = 1;
        s_autocap_sig_at_req = s_autocap_provider_sig_pending;
        s_autocap_reg_at_req = count;
        ++s_autocap_triggers;
        drop_pending();
        return;
    }
    ++s_autocap_provider_attempts;
    s_autocap_provider_retry_frame = frame + retry_delay(s_autocap_provider_attempts);
}

// Settles unfinished work before looking for new: first a finished writer, then a held job, then a
// waiting request, and only then a sample. Each of these stages ends the tick, so a new capture
// cannot start while an older one is still on its way.
void overlay_autocapture_tick(void) {
    const uint64_t frame = s_frame_count;
    const CodeProvider* provider = s_provider ? s_provider : code_provider_active();

    if (s_autocap_write_state.load() == 2) {
        s_autocap_gate_hit = GATE_WRITE_JOIN;
        psx_thread_join(s_autocap_write_thread);
        s_autocap_write_thread = nullptr;
        s_autocap_write_state.store(0);
        CaptureSnapshot* job = s_autocap_write_job;
        if (!job) return;
        if (job->result) {
            s_autocap_write_job = nullptr;
            // The three pending fields have to be set before the call below, which reads them. A
            // request that is put off stays in them for later ticks, so the snapshot can be freed
            // either way.
            s_autocap_provider_sig_pending = job->result;
            s_autocap_provider_retry_frame = frame;
            s_autocap_provider_attempts = 0;
            autocap_provider_request_try(provider, frame);
            capture_snapshot_free(job);
        } else {
            // The job is kept for another try, since the evidence was cleared when its writer
            // started and this snapshot is what remains of it.
            ++job->attempts;
            job->next_retry_frame = frame + retry_delay(job->attempts);
        }
        return;
    }
    if (s_autocap_write_job) {
        s_autocap_gate_hit = GATE_WRITE_RETRY;
        CaptureSnapshot* job = s_autocap_write_job;
        if (s_autocap_write_state.load() != 0 || frame < job->next_retry_frame) return;
        if (!start_writer(job)) {
            ++job->attempts;
            job->next_retry_frame = frame + retry_delay(job->attempts);
        }
        return;
    }
    if (s_autocap_provider_sig_pending) {
        s_autocap_gate_hit = GATE_PROVIDER_PENDING;
        autocap_provider_request_try(provider, frame);
        return;
    }
    if (!s_autocap_enabled || !overlay_capture_active()) {
        s_autocap_gate_hit = GATE_DISABLED;
        return;
    }
    if (s_autocap_write_state.load() != 0) {
        s_autocap_gate_hit = GATE_WRITE_BUSY;
        return;
    }
    const uint64_t now = s_clock();
    // Skips only while both limits are short, so a stalled frame counter or a slow frame rate
    // cannot hold back the sample.
    if (frame - s_autocap_last_check < kSampleFrames && now - s_autocap_last_check_ms < kSampleMs) {
        s_autocap_gate_hit = GATE_INTERVAL;
        return;
    }
    s_autocap_last_check = frame;
    s_autocap_last_check_ms = now;
    s_autocap_last_sample_ms = now;
    s_autocap_gate_hit = GATE_NONE;
    const ExecView& ev = exec_view();
    // The marks move at every sample, even a quiet one, so work does not add up across samples:
    // 100 dispatches in each of two windows stay below 128 both times.
    s_autocap_last_delta = ev.dirty_window_dispatches - s_autocap_last_disp;
    s_autocap_last_insns_delta = ev.dirty_ram_insns_run - s_autocap_last_insns;
    s_autocap_last_disp = ev.dirty_window_dispatches;
    s_autocap_last_insns = ev.dirty_ram_insns_run;

    if (s_autocap_last_delta < kMinDispatches && s_autocap_last_insns_delta < kMinInsns) return;
    // RAM may hold half-loaded code during a disc load. Leaving here or at the checks below gives
    // up this sample's counts, and the next chance is a new window.
    if (cdrom_load_in_progress()) return;
    if (provider && provider->busy && provider->busy()) return;
    if (frame < s_autocap_next_ok && now < s_autocap_next_ok_ms) return;
    // Sets the plain gap. If the request that follows proves futile, autocap_provider_request_try
    // replaces it with the longer one.
    s_autocap_next_ok = frame + kGapFrames;
    s_autocap_next_ok_ms = now + kGapMs;
    // Cleared only once a writer has the snapshot, so a failed start loses no evidence.
    if (autocap_write_start()) capture_clear_all_evidence();
}

// Waits for a running writer, then hands the job to the caller, who frees it. The answer is null
// when no job was held.
CaptureSnapshot* overlay_autocapture_take_job(void) {
    if (s_autocap_write_thread) {
        psx_thread_join(s_autocap_write_thread);
        s_autocap_write_thread = nullptr;
    }
    s_autocap_write_state.store(0);
    CaptureSnapshot* job = s_autocap_write_job;
    s_autocap_write_job = nullptr;
    return job;
}

void overlay_autocapture_shutdown(void) {
    if (s_autocap_write_state.load() == 0) return;
    capture_snapshot_free(overlay_autocapture_take_job());
}

void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta) {
    if (enabled) *enabled = s_autocap_enabled;
    if (triggers) *triggers = s_autocap_triggers;
    if (last_delta) *last_delta = s_autocap_last_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return s_autocap_last_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile) {
    if (multiplier) *multiplier = s_autocap_backoff;
    if (futile) *futile = s_autocap_futile;
}

const char* overlay_autocapture_gate_name(void) {
    static const char* const kNames[] = {"none",     "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return s_autocap_gate_hit < sizeof kNames / sizeof kNames[0] ? kNames[s_autocap_gate_hit] : "none";
}

uint64_t overlay_autocapture_ms_since_sample(void) {
    const uint64_t now = s_clock();
    // The second test guards the unsigned subtraction: after a change of clock the sample may lie
    // in the future, and the difference would wrap to a huge number.
    return s_autocap_last_sample_ms == 0 || now < s_autocap_last_sample_ms ? 0 : now - s_autocap_last_sample_ms;
}

void overlay_autocapture_get_gates(int* capture_active, int* writer_state, int* job_held, uint32_t* job_attempts,
                                   int* provider_pending, uint32_t* provider_attempts) {
    if (capture_active) *capture_active = overlay_capture_active();
    if (writer_state) *writer_state = s_autocap_write_state.load();
    if (job_held) *job_held = s_autocap_write_job ? 1 : 0;
    if (job_attempts) *job_attempts = s_autocap_write_job ? s_autocap_write_job->attempts : 0;
    if (provider_pending) *provider_pending = s_autocap_provider_sig_pending ? 1 : 0;
    if (provider_attempts) *provider_attempts = s_autocap_provider_attempts;
}

void overlay_autocapture_reset(uint64_t (*clock_ms)(void), const CodeProvider* provider) {
    // The writer has to be joined before anything else is reset, because it still uses its job.
    capture_snapshot_free(overlay_autocapture_take_job());
    s_clock = clock_ms ? clock_ms : psx_host_mono_ms;
    s_provider = provider;
    s_autocap_enabled = 0;
    drop_pending();
    s_autocap_sig_at_req = 0;
    s_autocap_reg_at_req = -1;
    s_autocap_backoff = 1;
    s_autocap_futile = 0;
    s_autocap_triggers = 0;
    s_autocap_last_check = s_autocap_last_check_ms = s_autocap_last_sample_ms = 0;
    // Starting from the current counters makes the first sample count only the work done after the
    // reset.
    s_autocap_last_disp = exec_view().dirty_window_dispatches;
    s_autocap_last_insns = exec_view().dirty_ram_insns_run;
    s_autocap_last_delta = s_autocap_last_insns_delta = 0;
    s_autocap_next_ok = s_autocap_next_ok_ms = 0;
    s_autocap_gate_hit = GATE_NONE;
}
