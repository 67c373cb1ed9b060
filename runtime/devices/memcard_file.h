// Memory-card images: two raw 131,072-byte cards (slot 0 = card 1, slot 1 = card 2), each
// bound to a file. Every write of the file replaces it atomically, so a crash at any
// moment leaves either the old or the new card on disk.
#pragma once

#include <cstdint>

extern "C" {

constexpr uint32_t kMemcardBytes = 131072;
constexpr uint32_t kMemcardSectors = 1024;
constexpr uint32_t kMemcardPathMax = 511;  // longer paths are refused

struct MemcardOpenSpec {
    const char* path[2];  // explicit file per slot; null or empty uses the folder default
    int32_t enable[2];
};

struct MemcardSummary {
    int32_t exists;
    int32_t valid;
    int32_t used_entries;
    int32_t total_entries;
    uint8_t in_use[15];
    int64_t mtime;
    int64_t bytes_read;
};

void memcard_init_slots(const char* dir, const MemcardOpenSpec* spec);
void memcard_init(const char* dir);
bool memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t* dst);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t* src);
void memcard_flush(int slot);
void memcard_flush_all();

int memcard_debug_info(int slot, const char** path, uint8_t first_bytes[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* dst);

int memcard_export_raw(int slot, uint8_t* dst);
int memcard_import_raw(int slot, const uint8_t* src);
void memcard_format(uint8_t* image);
int memcard_format_file(const char* path);
int memcard_summary_path(const char* path, MemcardSummary* out);
int memcard_rebind_dir(const char* dir);
int memcard_rebind_paths(const char* path0, const char* path1);
int memcard_rebind_path(int slot, const char* path);
int memcard_reload_bound();
void memcard_ensure_dir(const char* dir);

}  // extern "C"
