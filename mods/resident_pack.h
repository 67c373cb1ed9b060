// The resident pack: chosen files of the running disc held in memory as the effective disc of
// the committed mod plan presents them, with the blobs a producer derives from them, kept in a
// per-title cache folder between runs. Offered to hosts and plugins; nothing in the program
// prepares a pack itself. Plain C interface: every function accepts null packs and buffers.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PSXResidentPack;
struct PSXResidentSink;

// Called once per file while a pack is built; `bytes` (the file's whole sectors) and `sink` live
// only during the call. Non-zero for success; store derived bytes with psx_resident_emit.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t size,
                                   int stock, void* user);

struct PSXResidentFileSpec {
    const char* path;          // ISO 9660 path on the disc
    uint32_t stock_size;       // length on the original disc, 0 when not declared
    const char* stock_sha256;  // 64 lowercase hex digits over the whole sectors, or null
};

// A request. Its layout is part of the interface: callers compiled elsewhere fill it.
struct PSXResidentSpec {
    uint32_t struct_size;  // at least sizeof(PSXResidentSpec)
    const char* title;     // one folder name: no ".", "/", ":" or backslash
    const char* format;    // letters, digits, "-", "." and "_"
    const PSXResidentFileSpec* files;
    uint32_t file_count;
    uint32_t mode;            // 0 a changed file is held as modified; 1 it fails the build
    uint32_t max_file_bytes;  // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void* derive_user;
    uint32_t keep_packs;  // older cache files of the format kept; 0: 3
};
static_assert(sizeof(PSXResidentSpec) == 72, "PSXResidentSpec is a binary interface");
static_assert(offsetof(PSXResidentSpec, derive) == 48, "PSXResidentSpec is a binary interface");

struct PSXResidentRange {
    uint32_t start;
    uint32_t end;  // exclusive
};

// The pack for the request (from the cache, or built from the disc and cached), owned by the
// status record of its title and format: valid until the next valid request of that pair. Null
// for an invalid request or a failed build.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
// Inside a derive callback only: stores `len` bytes derived from `file`. 1 stored, 0 refused.
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const uint8_t* tag, const void* data,
                      uint32_t len);

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* length, uint32_t* size);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// The `bytes` bytes that start at sector `lba`, when one file holds all of them.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    uint8_t* tag, uint32_t* size);
// 1 when the SHA-256 of the guest bytes of the ranges, in order, is `sha256` (lowercase hex).
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* sha256);

// Notes one serving event in the ring of the last 8,192; answers `served` as 0 or 1.
int psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
// The status records as a JSON array, and the events of frames first..last (the newest `max`)
// as {"total","capacity","entries"}. 0, with `buf` untouched, when the text does not fit.
int psx_resident_status_json(char* buf, uint32_t capacity);
int psx_resident_events_json(char* buf, uint32_t capacity, uint64_t first_frame, uint64_t last_frame, uint32_t max);

}  // extern "C"
