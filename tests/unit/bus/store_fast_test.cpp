#include <cstring>

#include "runtime/bus/bus_view.h"
#include "runtime/bus/store_fast.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/bus/bus_fixture.h"

using bus_test::Machine;

namespace {

class StorePage : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        std::memcpy(exec_saved, g_dirty_ram_exec_page_bitmap, sizeof exec_saved);
        lo_saved = g_text_ref_lo;
        hi_saved = g_text_ref_hi;
    }
    void TearDown() override {
        std::memcpy(g_dirty_ram_exec_page_bitmap, exec_saved, sizeof exec_saved);
        g_text_ref_lo = lo_saved;
        g_text_ref_hi = hi_saved;
        Machine::TearDown();
    }
    uint32_t exec_saved[64];
    uint32_t lo_saved, hi_saved;
};

// A page is remembered only when a store of any width to any of its bytes would pass the word
// tests too; the remembered page then takes stores without them, until the caller forgets it.
TEST_F(StorePage, RemembersOnlyPagesWhoseEveryWordMayBeStoredDirectly) {
    g_text_ref_lo = 0x00030000u;  // the text's reference image: [0x30000, 0x38000)
    g_text_ref_hi = 0x00038000u;
    g_dirty_ram_exec_page_bitmap[0x00050000u >> 17] |= 1u << ((0x00050000u >> 12) & 31);
    struct Row {
        uint32_t addr;
        bool direct, remembered;
    } rows[] = {
        {0x80020000u, true, true},    // plain RAM
        {0x00121FFCu, true, true},    // the same through KUSEG, its last word
        {0xA0040800u, true, true},    // KSEG1
        {0x8002F000u, true, false},   // the page before the text: its last bytes count as text
        {0x8002E000u, true, true},    // two pages before
        {0x80038000u, true, true},    // the page after
        {0x80037000u, false, false},  // inside the text
        {0x80079000u, true, false},   // the page of the d44 word, away from the word
        {0x80079D44u, false, false},  // the d44 word
        {0x80050000u, false, false},  // a page the interpreter ran
        {0x8000F000u, false, false},  // the kernel window
        {0x1F800000u, false, false},  // the scratchpad
        {0xC0000000u, false, false},  // KSEG2
    };
    for (const Row& r : rows) {
        PsxStorePage known;
        uint8_t* const host = psx_store_quiet_ram_known(r.addr, known);
        EXPECT_EQ(host != nullptr, r.direct) << std::hex << r.addr;
        if (host) {
            EXPECT_EQ(host, g_psx_ram + (r.addr & 0x1FFFFFFFu & g_psx_ram_mask)) << std::hex << r.addr;
        }
        EXPECT_EQ(psx_store_page_of(known) != ~0u, r.remembered) << std::hex << r.addr;
        if (r.remembered) {
            // Every byte of the remembered page stores where the tests would send it.
            EXPECT_EQ(psx_store_page_of(known), r.addr >> 12) << std::hex << r.addr;
            const uint32_t last = (r.addr | 0xFFFu) - 3u;
            EXPECT_EQ(psx_store_quiet_ram_known(last, known), g_psx_ram + (last & 0x1FFFFFFFu & g_psx_ram_mask))
                << std::hex << last;
        }
    }
    // An address of another page, in a 2 MB mirror of the remembered one, takes the tests again
    // and lands on the same RAM.
    PsxStorePage known;
    ASSERT_NE(psx_store_quiet_ram_known(0x80020010u, known), nullptr);
    EXPECT_EQ(psx_store_quiet_ram_known(0x80220020u, known), g_psx_ram + 0x20020u);
    EXPECT_EQ(psx_store_page_of(known), 0x80220u);
}

// A store that must be aligned answers null off its alignment, on a remembered page too (for
// the caller's exception), and every aligned byte of the page stores where the tests would send
// it. An empty record matches no address of any alignment, the kernel window's first page
// included, whose stores the tests send to the bus.
TEST_F(StorePage, AlignedFormsRefuseMisalignedStoresAndAnEmptyRecordMatchesNothing) {
    struct Row {
        uint32_t addr;
        bool word, half;  // direct as a word, as a halfword
    } rows[] = {
        {0x80020000u, true, true},
        {0x80020002u, false, true},
        {0x80020001u, false, false},
        {0x80020FFFu, false, false},
        {0x80020FFCu, true, true},
    };
    for (const Row& r : rows) {
        PsxStorePage known;
        ASSERT_NE(psx_store_quiet_ram_known(0x80020100u, known), nullptr);  // remembers the page
        EXPECT_EQ(psx_store_quiet_ram_known<4>(r.addr, known) != nullptr, r.word) << std::hex << r.addr;
        EXPECT_EQ(psx_store_quiet_ram_known<2>(r.addr, known) != nullptr, r.half) << std::hex << r.addr;
        EXPECT_EQ(psx_store_quiet_ram_known<1>(r.addr, known), g_psx_ram + (r.addr & 0x1FFFFFFFu & g_psx_ram_mask))
            << std::hex << r.addr;
        PsxStorePage fresh;
        EXPECT_EQ(psx_store_quiet_ram_known<4>(r.addr, fresh) != nullptr, r.word) << std::hex << r.addr;
        EXPECT_EQ(psx_store_page_of(fresh) != ~0u, r.word) << std::hex << r.addr;
    }
    for (uint32_t addr : {0x00000000u, 0x00000800u, 0x00000801u, 0x00000802u, 0x00000803u, 0x80000800u, 0xA0000FFCu,
                          0xFFFFF800u}) {
        PsxStorePage empty;
        EXPECT_EQ(psx_store_quiet_ram_known<1>(addr, empty), nullptr) << std::hex << addr;
        EXPECT_EQ(psx_store_quiet_ram_known<2>(addr, empty), nullptr) << std::hex << addr;
        EXPECT_EQ(psx_store_quiet_ram_known<4>(addr, empty), nullptr) << std::hex << addr;
        EXPECT_EQ(psx_store_page_of(empty), ~0u) << std::hex << addr;
    }
}

struct StoreNotes {
    int parity = 0, card = 0;
    uint32_t last_off = 0, last_width = 0, last_value = 0;
} g_notes;

// The diagnostics' two store traces hear of a CPU store to RAM while either holds its bit of the
// trace mask (each sets it when armed and clears it when disarmed), and of none otherwise; the
// store lands in RAM either way.
TEST_F(Machine, RamStoresReachTheStoreTracesOnlyWhileOneIsArmed) {
    DiagLinks links{};
    links.parity_trace_note_write = [](uint32_t off, uint32_t width, uint32_t) {
        ++g_notes.parity;
        g_notes.last_off = off;
        g_notes.last_width = width;
    };
    links.card_data_writes_check = [](uint32_t, uint32_t value, uint32_t) {
        ++g_notes.card;
        g_notes.last_value = value;
    };
    diag_set_links(&links);
    struct {
        uint32_t bits;
        int heard;
    } const cases[] = {
        {0, 0},  // nothing armed
        {1, 1},  // the parity trace
        {2, 1},  // the card-data check
        {3, 1},  // both
    };
    for (const auto& k : cases) {
        g_notes = StoreNotes{};
        bus_set_store_trace_bits(k.bits, 1);
        psx_write_word(0x80020000u, 0x11223344u);
        psx_write_half(0x80020104u, 0x5566u);
        psx_write_byte(0xA0020207u, 0x77u);
        bus_set_store_trace_bits(3, 0);
        EXPECT_EQ(g_notes.parity, 3 * k.heard) << k.bits;
        EXPECT_EQ(g_notes.card, 3 * k.heard) << k.bits;
        if (k.heard) {
            EXPECT_EQ(g_notes.last_off, 0x20207u) << k.bits;
            EXPECT_EQ(g_notes.last_width, 1u) << k.bits;
            EXPECT_EQ(g_notes.last_value, 0x77u) << k.bits;
        }
        EXPECT_EQ(psx_read_word(0x80020000u), 0x11223344u) << k.bits;
        EXPECT_EQ(psx_read_half(0x80020104u), 0x5566u) << k.bits;
        EXPECT_EQ(psx_read_byte(0x80020207u), 0x77u) << k.bits;
        psx_write_word(0x80020000u, 0);
        psx_write_word(0x80020104u, 0);
        psx_write_word(0x80020204u, 0);
    }
    diag_set_links(nullptr);
}

}  // namespace
