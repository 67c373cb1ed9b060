#include <cstring>

#include "runtime/bus/bus_view.h"
#include "runtime/bus/store_fast.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/bus/bus_fixture.h"

using bus_test::Machine;

namespace {

int g_trace_heard;
uint32_t g_trace_last;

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

// CPU stores to the pages of the game text's reference image (the data and padding it holds
// beside the code) land in RAM and are counted, and the text guard hears each: the page is
// marked modified once a store's bytes differ from the image's. Where an observer is on or the
// interpreter ran the page, the store still reaches that observer.
TEST_F(StorePage, StoresIntoTheTextImageReachTheTextGuard) {
    uint8_t image[0x1000];
    for (uint32_t i = 0; i < sizeof image; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    auto image_word = [&](uint32_t at) {
        uint32_t w;
        std::memcpy(&w, image + at, 4);
        return w;
    };
    auto modified = [] { return ((dirty_ram_text_modified_bitmap_word(0x30u >> 5) >> (0x30u & 31u)) & 1u) != 0; };
    struct Row {
        uint32_t addr, value, width;
        bool exec_page, traced, modifies;
    } rows[] = {
        {0x80030100u, image_word(0x100), 4, false, false, false},               // the image's own word
        {0x80030200u, image_word(0x200) ^ 0x100u, 4, false, false, true},      // a word that differs
        {0xA0030402u, image_word(0x400) >> 16 & 0xFFFFu, 2, false, false, false},  // KSEG1, a halfword equal
        {0x00030403u, image[0x403] ^ 1u, 1, false, false, true},               // KUSEG, a byte that differs
        {0x80030600u, image_word(0x600) + 1u, 4, true, false, true},           // a page the interpreter ran
        {0x80030800u, image_word(0x800) ^ 1u, 4, false, true, true},           // a store trace armed
    };
    DiagLinks links{};
    links.parity_trace_note_write = [](uint32_t off, uint32_t width, uint32_t) {
        ++g_trace_heard;
        g_trace_last = off | width << 28;
    };
    diag_set_links(&links);
    for (const Row& r : rows) {
        dirty_ram_register_text_image(0x30000u, image, sizeof image);
        std::memcpy(g_psx_ram + 0x30000u, image, sizeof image);
        if (r.exec_page) g_dirty_ram_exec_page_bitmap[0x30000u >> 17] |= 1u << ((0x30000u >> 12) & 31);
        if (r.traced) bus_set_store_trace_bits(1, 1);
        g_trace_heard = 0;
        const uint64_t stores = g_guest_store_count;
        if (r.width == 4) psx_write_word(r.addr, r.value);
        if (r.width == 2) psx_write_half(r.addr, r.value);
        if (r.width == 1) psx_write_byte(r.addr, r.value);
        bus_set_store_trace_bits(1, 0);
        const uint32_t off = r.addr & 0x1FFFFFFFu;
        uint32_t got = 0;
        std::memcpy(&got, g_psx_ram + off, r.width);
        EXPECT_EQ(got, r.value) << std::hex << r.addr;
        EXPECT_EQ(g_guest_store_count, stores + 1) << std::hex << r.addr;
        EXPECT_EQ(modified(), r.modifies) << std::hex << r.addr;
        EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x30000u >> 17] >> ((0x30000u >> 12) & 31) & 1u, 0u) << std::hex << r.addr;
        EXPECT_EQ(g_trace_heard, r.traced ? 1 : 0) << std::hex << r.addr;
        if (r.traced) {
            EXPECT_EQ(g_trace_last, off | r.width << 28) << std::hex << r.addr;
        }
    }
    diag_set_links(nullptr);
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
