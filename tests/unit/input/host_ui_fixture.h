// Host services watched through their table: a scripted message box, recorded display posts,
// an injected clock and recorded savestate requests.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "config/host_keymap.h"
#include "main/frontend/host_events.h"
#include "main/frontend/host_ui.h"
#include "platform/sdl_compat.h"

struct Box {
    std::string title, text;
    std::vector<std::string> buttons;
};

// What the host services were asked and what they are to answer. The test owns the record and has
// to keep it alive while the links are installed, since they reach it through g_rec.
struct HostRecord {
    std::vector<std::string> osd;
    std::vector<Box> boxes;
    std::deque<int> answers;  // scripted choices; -1 (closed) when empty
    // Test time starts here and moves when idle_sleep is called or a test sets it. The tests
    // compute their limits from this 1000.
    uint64_t now_ms = 1000;
    std::vector<int> saves, loads;
    // The reply to save and load requests alike: 0 refuses, 1 accepts. The request is recorded
    // either way.
    int accept = 1;
    std::vector<int> existing_slots;
    std::function<void(uint64_t)> on_sleep;  // scripted input at the injected time
};

inline HostRecord* g_rec;

inline void install_recording_links(HostRecord* rec) {
    g_rec = rec;
    HostUiLinks l{};
    l.message_box = [](const char* title, const char* text, const std::vector<std::string>& buttons) {
        // Recorded before an answer is looked for, so a box without a scripted answer is seen too.
        g_rec->boxes.push_back({title, text, buttons});
        if (g_rec->answers.empty()) return -1;
        int a = g_rec->answers.front();
        g_rec->answers.pop_front();
        return a;
    };
    l.osd_push = [](const char* text, int) { g_rec->osd.push_back(text); };
    l.ticks_ms = []() { return g_rec->now_ms; };
    l.idle_sleep = [](uint32_t ms) {
        // Nothing waits here. The clock moves first, so on_sleep gets the time after the sleep,
        // and the input it makes is there when the caller looks next.
        g_rec->now_ms += ms;
        if (g_rec->on_sleep) g_rec->on_sleep(g_rec->now_ms);
    };
    l.request_save = [](int s) {
        g_rec->saves.push_back(s);
        return g_rec->accept;
    };
    l.request_load = [](int s) {
        g_rec->loads.push_back(s);
        return g_rec->accept;
    };
    l.slot_exists = [](int s) {
        for (int e : g_rec->existing_slots)
            if (e == s) return 1;
        return 0;
    };
    host_ui_set_links(&l);
}

inline PsxHostEvent key_event(uint32_t type, int32_t key, uint16_t mod = 0, uint8_t repeat = 0, int32_t scancode = 0) {
    PsxHostEvent e{};
    e.type = type;
    e.key = key;
    e.mod = mod;
    e.repeat = repeat;
    e.scancode = scancode;
    return e;
}

// A failed ASSERT here leaves push, not the test that called it.
inline void push(const PsxHostEvent& e) { ASSERT_EQ(psx_sdl_push_event(&e), 0) << psx_sdl_error(); }
inline void push_key(int32_t key, uint16_t mod = 0) {
    push(key_event(PSX_HOST_EV_KEY_DOWN, key, mod));
    push(key_event(PSX_HOST_EV_KEY_UP, key, mod));
}

// SDL's input is started once for the suite, so its queue outlives a single test. SetUp empties
// it, or events left by one test would reach the next.
class HostUi : public ::testing::Test {
protected:
    HostRecord rec;
    static void SetUpTestSuite() { ASSERT_EQ(psx_sdl_input_init(), 0) << psx_sdl_error(); }
    static void TearDownTestSuite() { psx_sdl_input_quit(); }
    void SetUp() override {
        host_keymap_load(nullptr);
        install_recording_links(&rec);
        host_events_reset_for_test();
        PsxHostEvent ev;
        while (psx_sdl_poll_event(&ev)) {}
    }
    void TearDown() override { host_ui_set_links(nullptr); }
};
