// Guest memory map and CPU memory access: main RAM, scratchpad, BIOS ROM, the address
// decoder and every CPU load and store with the bookkeeping other modules rely on.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    PSX_RAM_STORAGE = 8u * 1024 * 1024,  // storage is always 8 MB
    PSX_RAM_2MB = 2u * 1024 * 1024,
    PSX_SCRATCHPAD_SIZE = 1024,
    PSX_BIOS_SIZE = 512u * 1024,
    PSX_CACHE_CTRL_ADDR = 0xFFFE0130u,
    PSX_D44_OFFSET = 0x79D44u,  // the RAM word whose stores are recorded in the d44 ring
};

// Shared: guest memory: every load and store of compiled code indexes it directly.
extern uint8_t* g_psx_ram;       // host address of guest RAM
extern uint32_t g_psx_ram_size;  // RAM in use: 2 MB (default) or 8 MB
extern uint32_t g_psx_ram_mask;  // g_psx_ram_size - 1
extern uint8_t psx_ram[PSX_RAM_STORAGE];
// Shared: guest memory: every load and store of compiled code indexes it directly.
extern uint8_t psx_scratchpad[PSX_SCRATCHPAD_SIZE];
extern uint8_t psx_bios_rom[PSX_BIOS_SIZE];
extern uint32_t psx_cache_ctrl;  // word at 0xFFFE0130

// Bookkeeping counters.
// Shared: tested by every store of compiled code while the host stores on the guest's behalf.
extern int g_host_store_depth;
// Shared: counted per store by compiled code; the checkpoint, probes and render passes compare it.
extern uint64_t g_guest_store_count;
// Shared: read by the fast store inlined in compiled code (cache isolation).
extern uint32_t* g_memory_sr_ptr;  // COP0 SR of the CPU whose stores the bus takes (cache isolation)
// The DMA controller's transfer in progress. Shared: the controller (runtime/devices/dma.h)
// writes it, the bus tests it on every store and names it in its records.
// Shared: tested by every store of compiled code while the DMA controller moves data.
extern int32_t g_dma_exec_depth;  // > 0 while the controller moves data
// Where the transfer is, one record: the controller moves it per word, the bus names it in its
// store records and the machine's checkpoint saves and restores it whole.
struct PsxDmaTransfer {
    int32_t ch;             // channel being moved, -1 when none
    uint32_t madr;          // address of the word being moved
    uint32_t bcr;           // the channel's block control at the start
    uint32_t initiator_pc;  // guest store pc that started the transfer
};
// Shared: the DMA transfer in flight: moved per word by the controller, named by the bus in its records.
extern PsxDmaTransfer g_dma_transfer;

// Non-zero while a diagnostic wants to see every RAM store (the parity trace, the card-data
// write check): compiled code then takes the bus for every store.
extern uint32_t g_psx_store_traces;  // shared: tested by the fast store inlined in compiled code
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;

// Applies the RAM-size request, clears memory and bookkeeping and loads the BIOS image.
// Ends the program with status 1 when the file is missing or shorter than 512 KB.
void memory_init(const char* bios_path);

// CPU loads and stores (the six callbacks of the CPU record). Narrow loads return the
// value zero-extended; narrow stores use the low 16 or 8 bits.
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);

// Called with each byte psx_write_byte stores to the TTY port, once the store is done (null:
// none). A harness that reads the guest's TTY watches it here rather than in a byte writer of
// its own, so that the CPU record keeps the bus's writer and RAM stores their direct path.
enum { PSX_TTY_TRANSMIT = 0x1F802023 };  // the expansion-2 serial transmit register
typedef void (*PsxTtyObserver)(uint32_t c);
extern PsxTtyObserver g_psx_tty_observer;

// The decoder without the CPU-level hooks.
uint32_t psx_read_word_raw(uint32_t address);
uint32_t psx_read_half_raw(uint32_t address);
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);

// Stores made by host code (mods, savestates, exception entry): never blocked by cache
// isolation.
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);

uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);

// Side-effect-free word read of RAM, scratchpad or ROM. Returns 1 when mapped.
int psx_peek_word(uint32_t address, uint32_t* out);

uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
uint32_t memory_get_ram_bytes(void);
int psx_ram_8mb_active(void);
void psx_ram_apply_size_request(void);
void psx_ram_reset_size_request(void);
int psx_mod_set_main_ram_8mb(int flag);
void memory_clear_low_boot_scratch(void);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
uint32_t memory_get_bios_checksum(void);

// Watch of the game word at RAM 0x79D44.
struct PsxD44Record {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t pc;
    uint32_t dma_depth;
    uint32_t dma_channel;
    uint32_t dma_base;
    uint32_t dma_bcr;
    uint32_t frame;
};
extern uint64_t g_d44_seq;
extern PsxD44Record g_d44_ring[32];
void d44_note(uint32_t old_value, uint32_t new_value);

// True when the SCPH-1001 image is active and the RAM word at ram_off still equals the
// ROM word at rom_off (the storing code is BIOS code copied unchanged).
int scph1001_relocated_store(uint32_t pc, uint32_t ram_off, uint32_t rom_off);

// RAM and scratchpad snapshot sections.
uint32_t memory_ram_snapshot_bytes(void);
void memory_ram_snapshot_write(uint8_t* dst);
int memory_ram_snapshot_read(const uint8_t* src, uint32_t len);
uint32_t memory_scratchpad_snapshot_bytes(void);
void memory_scratchpad_snapshot_write(uint8_t* dst);
int memory_scratchpad_snapshot_read(const uint8_t* src, uint32_t len);

}  // extern "C"
