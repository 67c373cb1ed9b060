// Shared libraries of generated code: checked opening, symbols, the export walk, canonical
// paths and folder listing. Every library the runtime maps is code it runs, so the checked open
// refuses files another user could have planted or changed.
#pragma once

#include <cstddef>
#include <cstdint>

// Platform names of the cache layout.
#define PSX_DYNLIB_SUFFIX ".so"
#define PSX_DYNLIB_ARCH_ABI "linux-x64"

// Opens `path` without following a final link and checks it: a regular file owned by this
// user, writable by nobody else, in a folder writable by nobody else. Answers the open
// descriptor, or -1 with a reason in `error` (may be null).
int psx_dynlib_open_checked(const char* path, char* error, size_t error_size);
void psx_dynlib_close_fd(int fd);

// Maps the library behind a descriptor of psx_dynlib_open_checked (now-binding, local symbols).
// Null on failure, with the loader's text in `error`.
void* psx_dynlib_map_fd(int fd, char* error, size_t error_size);
// psx_dynlib_open_checked + psx_dynlib_map_fd; the descriptor is closed either way.
void* psx_dynlib_open(const char* path, char* error, size_t error_size);
void* psx_dynlib_symbol(void* lib, const char* name);
void psx_dynlib_close(void* lib);

// Calls fn once per defined function symbol of the library's dynamic symbol table, in table
// order. Answers the number of symbols seen, or -1 when the library has no symbol table.
int psx_dynlib_exports(void* lib, void (*fn)(const char* name, void* address, void* user), void* user);

// Canonical absolute path of a path (links resolved) or of an open descriptor. 1 on success, 0
// when it cannot be resolved or does not fit `capacity`.
int psx_dynlib_canonical_path(const char* path, char* out, size_t capacity);
int psx_dynlib_canonical_fd(int fd, char* out, size_t capacity);

// Calls fn with the name of every entry of `dir` (not "." or ".."), with is_dir set for
// folders. -1 when the folder cannot be read.
int psx_dir_list(const char* dir, void (*fn)(const char* name, int is_dir, void* user), void* user);
// Modification time of a file in nanoseconds; 0 when it cannot be read.
uint64_t psx_file_mtime_ns(const char* path);
// 1 when `path` names an existing file or folder.
int psx_path_exists(const char* path);
// 1 when `path` names an existing regular file (links followed).
int psx_file_is_regular(const char* path);
// Removes `path` when it is a file or link owned by this user; 1 when removed.
int psx_file_remove_if_owned(const char* path);
// Creates every missing folder on a file path (not the file itself) with owner-only access.
void psx_make_dirs_private(const char* file_path);
// Creates an empty file (kept when it exists); 0 on success.
int psx_file_touch(const char* path);
