// Evidence of executed overlay code kept honest across disc loads: before a CD-ROM transfer
// overwrites executed code, the evidence is snapshotted for the preserve writer and cleared, so
// the next overlay starts with a clean record. Also the table of disc loads and the writes at
// shutdown.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/thread.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/digest.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/fntrace.h"
#include "runtime/overlay/overlay_capture.h"

// Turns the live record of executed words into snapshots and keeps copies of loaded bytes for
// region checksums. A load passes through in two steps: overlay_capture_before_dma snapshots and
// clears the pages about to change, then overlay_capture_on_dma stores the new bytes. Snapshots go
// through a mutex-guarded queue to one writer thread that retries failed writes; if queueing
// fails, the caller writes at once from live RAM. Both the clearing and the direct write do
// nothing until overlay_capture_on_dma has set s_active. overlay_capture_wait_pending drains the
// queue and joins the writer.
static_assert(CAPTURE_BITMAP_WORDS == DIRTY_RAM_WORD_BITMAP_WORDS, "evidence bitmaps of the dirty-RAM path");

namespace {

constexpr uint32_t kPage = 4096;

struct LoadEntry {
    uint32_t offset, length;
    uint8_t* bytes;
};

// Owns its snapshot while queued or being written; attempts counts failed writes and sets the
// pause before the next try.
struct PreserveItem {
    CaptureSnapshot* snap;
    PreserveItem* next;
    uint32_t attempts;
};

int s_enabled = 0;
int s_active = 0;
uint32_t s_count = 0;
LoadEntry s_entries[CAPTURE_LOAD_TABLE_MAX];
// Sum of the lengths of the used entries; the byte limit is checked against it, so each change to
// the table must update it.
uint64_t s_entry_bytes = 0;
std::atomic<uint64_t> s_snapshot_seq{0};

PsxThread* s_preserve_thread = nullptr;
PsxMutex s_preserve_mutex;
PsxCond s_preserve_cond;
bool s_preserve_made = false;
PreserveItem* s_preserve_head = nullptr;
PreserveItem* s_preserve_tail = nullptr;
uint32_t s_preserve_queued = 0;
bool s_preserve_stop = false;

constexpr size_t kBitmapBytes = CAPTURE_BITMAP_WORDS * 4;

// One bit stands for a 4-byte word, so a map entry covers 128 bytes. Offset 0x1084 is word 1057,
// which is bit 1 of entry 33.
void clear_word_bits(uint32_t* map, uint32_t start, uint32_t end) {
    for (uint32_t off = start; off < end; off += 4) map[off >> 7] &= ~(1u << ((off >> 2) & 31));
}

bool any_executed(uint32_t start, uint32_t end) {
    for (uint32_t w = start >> 7; w < (end + 127) >> 7 && w < CAPTURE_BITMAP_WORDS; ++w)
        if (g_dirty_ram_exec_pc_bitmap[w]) return true;
    return false;
}

// Needs s_preserve_mutex held, since head, tail and count change together.
void append_item(PreserveItem* item) {
    item->next = nullptr;
    if (s_preserve_tail)
        s_preserve_tail->next = item;
    else
        s_preserve_head = item;
    s_preserve_tail = item;
    ++s_preserve_queued;
}

// Ends when a stop is asked for and the queue is empty, so a stop still drains what is waiting.
int preserve_main(void*) {
    psx_mutex_lock(&s_preserve_mutex);
    for (;;) {
        while (!s_preserve_head && !s_preserve_stop) psx_cond_wait(&s_preserve_cond, &s_preserve_mutex);
        if (!s_preserve_head) break;
        PreserveItem* item = s_preserve_head;
        s_preserve_head = item->next;
        if (!s_preserve_head) s_preserve_tail = nullptr;
        --s_preserve_queued;
        psx_mutex_unlock(&s_preserve_mutex);
        // The write runs without the lock, so a load that queues another snapshot does not wait
        // for it.
        const uint64_t result = capture_snapshot_write(item->snap, "preserve-outgoing");
        psx_mutex_lock(&s_preserve_mutex);
        if (result) {
            capture_snapshot_free(item->snap);
            std::free(item);
            continue;
        }
        ++item->attempts;
        // Without a stop a failing item is retried without limit. After a stop its fifth failure,
        // or the next one if it has had more, drops it, so the join can end.
        if (s_preserve_stop && item->attempts > 4) {
            std::fputs("morvex: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n",
                       stderr);
            capture_snapshot_free(item->snap);
            std::free(item);
            continue;
        }
        append_item(item);
        // Pauses of 100, 200 and 300 ms, then 1000 ms from the fourth failure on. A new item or a
        // stop wakes the wait early.
        const uint32_t wait = item->attempts >= 4 ? 1000u : item->attempts * 100u;
        psx_cond_wait_ms(&s_preserve_cond, &s_preserve_mutex, wait);
    }
    psx_mutex_unlock(&s_preserve_mutex);
    return 0;
}

}  // namespace

void overlay_capture_set_enabled(int flag) { s_enabled = flag ? 1 : 0; }
int overlay_capture_enabled(void) { return s_enabled; }
int overlay_capture_active(void) { return s_active; }
uint32_t overlay_capture_count(void) { return s_count; }

// Sets one mask bit for each 4096-byte page in the range that holds an executed word. With widen,
// the page on either side is examined too: 0x3000 to 0x5000 covers pages 3 and 4 and then looks at
// 2 to 5. An empty range leaves the mask zero.
void capture_executed_pages(uint32_t* page_mask, uint32_t words, const uint32_t* executed, uint32_t start, uint32_t end,
                            int widen) {
    std::memset(page_mask, 0, (size_t)words * 4);
    if (end > g_psx_ram_size) end = g_psx_ram_size;
    if (start >= end) return;
    uint32_t first = start / kPage, last = (end - 1) / kPage;
    if (widen && start >= kPage) --first;
    if (widen && (uint64_t)(last + 1) * kPage < g_psx_ram_size) ++last;
    for (uint32_t p = first; p <= last; ++p) {
        if (p / 32 >= words) break;
        bool any = false;
        // A page is 1024 words, which is 32 entries of the executed bitmap.
        for (uint32_t w = p * 32; w < p * 32 + 32 && !any; ++w) any = executed[w] != 0;
        if (any) page_mask[p / 32] |= 1u << (p % 32);
    }
}

// Accepts null and half-built snapshots: calloc left the missing pointers null, and free ignores
// those.
void capture_snapshot_free(CaptureSnapshot* s) {
    if (!s) return;
    std::free(s->ram);
    std::free(s->dispatch);
    std::free(s->segments);
    std::free(s->executed);
    std::free(s->page_mask);
    std::free(s);
}

// Copies all of RAM and the bitmaps, so the writer can work while the game goes on changing both.
// Returns null if any allocation fails; the caller owns the result.
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
    CaptureSnapshot* s = static_cast<CaptureSnapshot*>(std::calloc(1, sizeof(CaptureSnapshot)));
    if (!s) return nullptr;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    s->ram = static_cast<uint8_t*>(std::malloc(g_psx_ram_size));
    s->dispatch = static_cast<uint32_t*>(std::malloc(kBitmapBytes));
    s->segments = static_cast<uint32_t*>(std::malloc(3 * kBitmapBytes));
    s->executed = static_cast<uint32_t*>(std::malloc(kBitmapBytes));
    // At least one element is asked for, because calloc of zero may return null and would look
    // like a failure.
    s->page_mask = static_cast<uint32_t*>(std::calloc(words ? words : 1, 4));
    if (!s->ram || !s->dispatch || !s->segments || !s->executed || !s->page_mask) {
        capture_snapshot_free(s);
        return nullptr;
    }
    s->ram_size = g_psx_ram_size;
    std::memcpy(s->ram, memory_get_ram_ptr(), g_psx_ram_size);
    std::memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kBitmapBytes);
    std::memcpy(s->segments, g_dirty_ram_dispatch_seg_bitmap, 3 * kBitmapBytes);
    std::memcpy(s->executed, g_dirty_ram_exec_pc_bitmap, kBitmapBytes);
    capture_executed_pages(s->page_mask, words, s->executed, start, end, 1);
    s->mask_words = words;
    s->sequence = ++s_snapshot_seq;
    return s;
}

// The result is also kept in the snapshot, where overlay_capture_wait_pending reads it to tell
// whether a job still needs writing.
uint64_t capture_snapshot_write(CaptureSnapshot* s, const char* reason) {
    s->result = write_and_commit_snapshot(s->mask_words, s->page_mask, s->dispatch, s->segments, s->executed, s->ram,
                                          reason, s->sequence);
    return s->result;
}

int preserve_writer_start(void) {
    if (!s_preserve_made) {
        psx_mutex_init(&s_preserve_mutex);
        psx_cond_init(&s_preserve_cond);
        s_preserve_made = true;
    }
    if (!s_preserve_thread) {
        // Cleared before the thread starts, or a writer started after an earlier stop would leave
        // as soon as its queue was empty.
        s_preserve_stop = false;
        s_preserve_thread =
            psx_thread_start("ovl-preserve-wr", preserve_main, nullptr, PSX_THREAD_PRIORITY_BELOW_NORMAL);
    }
    return s_preserve_thread ? 1 : 0;
}

// On 1 the queue owns the snapshot; on 0 it still belongs to the caller.
int preserve_queue_push(CaptureSnapshot* s) {
    if (!preserve_writer_start()) return 0;
    PreserveItem* item = static_cast<PreserveItem*>(std::calloc(1, sizeof(PreserveItem)));
    if (!item) return 0;
    item->snap = s;
    PsxMutexGuard guard(&s_preserve_mutex);
    // Every item holds a copy of RAM: a full queue is not grown.
    if (s_preserve_queued >= CAPTURE_PRESERVE_QUEUE_MAX) {
        std::free(item);
        return 0;
    }
    append_item(item);
    psx_cond_signal(&s_preserve_cond);
    return 1;
}

// Counts waiting items, without the one being written.
uint32_t overlay_capture_preserve_queued(void) {
    if (!s_preserve_made) return 0;
    PsxMutexGuard guard(&s_preserve_mutex);
    return s_preserve_queued;
}

// Must run before the new bytes arrive, because the snapshot copies RAM as it stands. Evidence is
// cleared even if no write succeeds, since old bits would otherwise describe the new code.
extern "C" void overlay_capture_before_dma(uint32_t offset, uint32_t length) {
    if (length == 0 || !s_enabled || !s_active) return;
    const uint32_t a = offset & (g_psx_ram_size - 1) & 0x7FFFFFu;
    if (a >= g_psx_ram_size) return;
    // The sum is 64-bit so that a large length cannot wrap; a load past the end of RAM is clipped
    // there.
    const uint64_t reach = (uint64_t)a + length;
    const uint32_t end = reach < g_psx_ram_size ? (uint32_t)reach : g_psx_ram_size;
    const uint32_t first = a / kPage * kPage;
    // Bounds grow to whole pages: 0x10800 to 0x11800 becomes 0x10000 to 0x12000.
    const uint32_t last_end = ((end - 1) / kPage + 1) * kPage;
    if (!any_executed(first, last_end)) return;

    CaptureSnapshot* snap = preserve_writer_start() ? capture_snapshot_create(first, last_end) : nullptr;
    if (!snap || !preserve_queue_push(snap)) {
        capture_snapshot_free(snap);
        if (!overlay_capture_write_current("preserve-sync-fallback", first, last_end, 1))
            std::fputs("morvex: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n", stderr);
    }
    clear_word_bits(g_dirty_ram_exec_pc_bitmap, first, last_end);
    clear_word_bits(g_dirty_ram_dispatch_pc_bitmap, first, last_end);
    for (int plane = 0; plane < 3; ++plane) clear_word_bits(g_dirty_ram_dispatch_seg_bitmap[plane], first, last_end);
    for (uint32_t p = first / kPage; p < last_end / kPage; ++p)
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
}

// Entries are keyed by exact offset. The same bytes again change nothing, while different bytes
// replace the old copy.
extern "C" void overlay_capture_on_dma(uint32_t offset, uint32_t length, const uint8_t* bytes) {
    if (length == 0 || !s_enabled || !bytes) return;
    if (!s_active) {
        if (!fntrace_is_game_started()) return;
        s_active = 1;
    }
    for (uint32_t i = 0; i < s_count; ++i) {
        LoadEntry& e = s_entries[i];
        if (e.offset != offset) continue;
        if (e.length == length && std::memcmp(e.bytes, bytes, length) == 0) return;
        if (s_entry_bytes - e.length + length > CAPTURE_LOAD_TABLE_BYTES_MAX) return;
        // The new copy is made before the old one is freed, so a failed allocation leaves the
        // entry whole.
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
        if (!copy) return;
        std::memcpy(copy, bytes, length);
        std::free(e.bytes);
        s_entry_bytes = s_entry_bytes - e.length + length;
        e.bytes = copy;
        e.length = length;
        return;
    }
    // The table keeps a copy per load: bounded in entries and in bytes.
    if (s_count >= CAPTURE_LOAD_TABLE_MAX || s_entry_bytes + length > CAPTURE_LOAD_TABLE_BYTES_MAX) return;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    if (!copy) return;
    std::memcpy(copy, bytes, length);
    s_entries[s_count++] = LoadEntry{offset, length, copy};
    s_entry_bytes += length;
}

// Lays the recorded loads over a zeroed buffer, so gaps count as zeros. Loads that start before
// the region are left out. Returns 0 if the buffer cannot be allocated.
uint32_t overlay_capture_get_region_crc(uint32_t offset, uint32_t size) {
    uint8_t* buf = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!buf) return 0;
    for (uint32_t i = 0; i < s_count; ++i) {
        const LoadEntry& e = s_entries[i];
        if (e.offset < offset || e.offset - offset >= size) continue;
        const uint32_t at = e.offset - offset;
        // Clips a load at the region's end: with size 0x1000 and a load at 0x800 of length 0x1000,
        // 0x800 bytes are copied.
        const uint32_t n = e.length < size - at ? e.length : size - at;
        std::memcpy(buf + at, e.bytes, n);
    }
    const uint32_t crc = crc32_compute(buf, size);
    std::free(buf);
    return crc;
}

// Writes from live RAM on the calling thread, without a copy of RAM. Returns 0 when inactive, out
// of memory or when the commit yields 0.
uint64_t overlay_capture_write_current(const char* reason, uint32_t start, uint32_t end, int widen) {
    if (!s_active) return 0;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    uint32_t* mask = static_cast<uint32_t*>(std::calloc(words ? words : 1, 4));
    if (!mask) return 0;
    capture_executed_pages(mask, words, g_dirty_ram_exec_pc_bitmap, start, end, widen);
    const uint64_t r =
        write_and_commit_snapshot(words, mask, g_dirty_ram_dispatch_pc_bitmap, &g_dirty_ram_dispatch_seg_bitmap[0][0],
                                  g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), reason, ++s_snapshot_seq);
    std::free(mask);
    return r;
}

uint64_t overlay_capture_write_json(void) {
    return overlay_capture_write_current("shutdown-or-manual", 0, g_psx_ram_size, 0);
}

void capture_clear_all_evidence(void) { dirty_ram_exec_bitmaps_clear(); }

void overlay_capture_wait_pending(void) {
    // Taken before the stop is set, because queueing an unwritten job may have to start the
    // writer.
    if (CaptureSnapshot* job = overlay_autocapture_take_job()) {
        if (job->result) {
            capture_snapshot_free(job);
        } else if (!preserve_queue_push(job)) {
            std::fputs("morvex: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n", stderr);
            capture_snapshot_free(job);
        }
    }
    if (!s_preserve_thread) return;
    psx_mutex_lock(&s_preserve_mutex);
    s_preserve_stop = true;
    // Wakes the writer from its idle wait as well as from a retry pause.
    psx_cond_broadcast(&s_preserve_cond);
    psx_mutex_unlock(&s_preserve_mutex);
    psx_thread_join(s_preserve_thread);
    s_preserve_thread = nullptr;
}

// The writer is joined first, so the stop flag can be reset below without the lock.
void overlay_capture_reset(void) {
    overlay_capture_wait_pending();
    for (uint32_t i = 0; i < s_count; ++i) std::free(s_entries[i].bytes);
    s_count = 0;
    s_entry_bytes = 0;
    s_active = 0;
    s_enabled = 0;
    s_preserve_stop = false;
}
