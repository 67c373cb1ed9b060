// Crash-safe file replacement and the small file-system queries around it. A replaced file
// always holds either its old or its new contents: the data goes to a temporary file in the
// same folder, is flushed to disk, and is renamed over the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes `size` bytes to `path` atomically. 0 on success; -1 on failure, with the old file
// (if any) untouched and no temporary file left behind. `error` (may be null, `error_size`
// bytes) receives a short reason on failure.
int psx_file_replace(const char* path, const void* data, size_t size, char* error, size_t error_size);

// Like psx_file_replace, and `backup_path` then holds what `path` held before (when `path`
// existed). `path` is never moved away: it holds the old or the new contents at every moment.
// On failure both files are unchanged and no temporary file is left; a backup that cannot
// take its new name after `path` was replaced keeps its older contents (still 0).
int psx_file_replace_keep_backup(const char* path, const char* backup_path, const void* data, size_t size, char* error,
                                 size_t error_size);

// Opens a new file for binary writing: only when nothing of that name exists, and never through
// a link (an existing file or link of that name is a failure, never overwritten or followed).
// Null on failure, with errno set.
std::FILE* psx_file_create_new(const char* path);

// Creates one directory; 0 when it was created or already exists as a directory.
int psx_make_dir(const char* path);

// Modification time of a file in seconds since the epoch; 0 on success, -1 when the status
// cannot be read.
int psx_file_mtime(const char* path, int64_t* seconds);

// Calls fn with the name (not the path) of every regular file in dir; -1 when the folder
// cannot be read.
int psx_dir_list_files(const char* dir, void (*fn)(const char* name, void* user), void* user);

// Moves a file within one file system; fails (-1) instead of replacing an existing target.
int psx_file_move(const char* from, const char* to);

// Gives a finished file its final name unless that name exists: 0 moved, 1 the target exists
// (nothing moved, `from` left), -1 another failure (`from` left).
int psx_file_publish_new(const char* from, const char* to);

// Creates `path` and every missing parent with mode 0700 (folders that exist are left as they
// are). 0 on success; -1 with `error` (may be null) set to the system's text otherwise.
int psx_make_dirs_private(const char* path, std::string* error);

// 1 when `path` is a regular file owned by this user that neither group nor others may write.
int psx_file_private_regular(const char* path);

// What `path` names, its last component not followed: 0 nothing, 1 a regular file, 2 a folder,
// 3 a link or anything else, -1 when its status cannot be read.
int psx_path_kind_nofollow(const char* path);

// A folder only this user may change: `path` made with mode 0700 when missing; -1 with `error`
// (may be null) set when it is a link, not a folder, another user's, or writable by others.
int psx_private_dir_prepare(const char* path, std::string* error);

// Flushes a stdio stream and forces its data to disk. 0 on success, -1 otherwise.
int psx_file_sync(std::FILE* f);

// Renames `from` over `to` (replacing an existing file) and flushes the folder entry, so the
// new name survives a power loss. 0 on success; -1 with errno set otherwise.
int psx_file_rename_durable(const char* from, const char* to);
