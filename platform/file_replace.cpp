#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void set_error(char* error, size_t error_size, const char* what, int err) {
    if (error && error_size) std::snprintf(error, error_size, "%s: %s", what, std::strerror(err));
}

int write_all(int fd, const unsigned char* p, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

// Flushes the directory entry of `path` so the rename itself survives a power loss.
void sync_parent_dir(const char* path) {
    const char* slash = std::strrchr(path, '/');
    char dir[4096];
    if (!slash) {
        std::strcpy(dir, ".");
    } else {
        size_t len = slash == path ? 1 : (size_t)(slash - path);
        if (len >= sizeof(dir)) return;
        std::memcpy(dir, path, len);
        dir[len] = '\0';
    }
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes `data` to a new temporary file beside `path`, flushed to disk. Returns its name
// (malloc'd) or null with `what`/`err` set; a failed attempt leaves no temporary file.
char* write_temp(const char* path, const void* data, size_t size, const char** what, int* err) {
    size_t plen = std::strlen(path);
    char* tmp = static_cast<char*>(std::malloc(plen + 16));  // ".tmp.ffff.ffff"
    if (!tmp) {
        *what = "out of memory";
        *err = ENOMEM;
        return nullptr;
    }
    std::memcpy(tmp, path, plen);
    // The name is made here rather than by mkstemp so the file is born with the mode it
    // keeps: the old file's, or the usual 0644 that the kernel narrows by the umask. The
    // process umask itself is never touched: other threads create files meanwhile.
    struct stat st;
    const bool had_old = ::stat(path, &st) == 0;
    const mode_t mode = had_old ? (mode_t)(st.st_mode & 07777) : (mode_t)0644;
    static std::atomic<unsigned> s_serial{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        unsigned serial = ++s_serial;
        std::snprintf(tmp + plen, 16, ".tmp.%x.%x", (unsigned)::getpid() & 0xFFFF, serial & 0xFFFF);
        fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, had_old ? 0600 : mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *what = "cannot create temporary file";
        *err = errno;
        std::free(tmp);
        return nullptr;
    }
    if (had_old) ::fchmod(fd, mode);
    *what = nullptr;
    if (write_all(fd, static_cast<const unsigned char*>(data), size) != 0) {
        *what = "write failed";
        *err = errno;
    } else if (::fsync(fd) != 0) {
        *what = "fsync failed";
        *err = errno;
    }
    if (::close(fd) != 0 && !*what) {
        *what = "close failed";
        *err = errno;
    }
    if (*what) {
        ::unlink(tmp);
        std::free(tmp);
        return nullptr;
    }
    return tmp;
}

// Whole contents of a regular file; false when it cannot be read.
bool read_whole(const char* path, std::string* out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, (size_t)n);
    }
    ::close(fd);
    return true;
}

}  // namespace

int psx_file_replace(const char* path, const void* data, size_t size, char* error, size_t error_size) {
    if (!path || !*path || (!data && size)) {
        set_error(error, error_size, "invalid arguments", EINVAL);
        return -1;
    }
    const char* what = nullptr;
    int err = 0;
    char* tmp = write_temp(path, data, size, &what, &err);
    if (!tmp) {
        set_error(error, error_size, what, err);
        return -1;
    }
    if (::rename(tmp, path) != 0) {
        err = errno;
        ::unlink(tmp);
        std::free(tmp);
        set_error(error, error_size, "rename failed", err);
        return -1;
    }
    std::free(tmp);
    sync_parent_dir(path);
    return 0;
}

int psx_file_replace_keep_backup(const char* path, const char* backup_path, const void* data, size_t size, char* error,
                                 size_t error_size) {
    if (!path || !*path || !backup_path || !*backup_path || (!data && size)) {
        set_error(error, error_size, "invalid arguments", EINVAL);
        return -1;
    }
    const char* what = nullptr;
    int err = 0;
    // Both new files are complete on disk before either name changes, so the settings file
    // and its backup each hold a whole version at every moment.
    std::string old;
    char* bak_tmp = nullptr;
    struct stat st;
    if (::stat(path, &st) == 0) {
        if (!read_whole(path, &old)) {
            set_error(error, error_size, "cannot read the current file", errno);
            return -1;
        }
        bak_tmp = write_temp(backup_path, old.data(), old.size(), &what, &err);
        if (!bak_tmp) {
            set_error(error, error_size, what, err);
            return -1;
        }
    }
    char* tmp = write_temp(path, data, size, &what, &err);
    if (!tmp) {
        if (bak_tmp) ::unlink(bak_tmp);
        std::free(bak_tmp);
        set_error(error, error_size, what, err);
        return -1;
    }
    if (::rename(tmp, path) != 0) {
        err = errno;
        ::unlink(tmp);
        if (bak_tmp) ::unlink(bak_tmp);
        std::free(tmp);
        std::free(bak_tmp);
        set_error(error, error_size, "rename failed", err);
        return -1;
    }
    std::free(tmp);
    // The new contents are in place; a backup that cannot be renamed keeps its older version.
    if (bak_tmp && ::rename(bak_tmp, backup_path) != 0) ::unlink(bak_tmp);
    std::free(bak_tmp);
    sync_parent_dir(path);
    return 0;
}

std::FILE* psx_file_create_new(const char* path) {
    if (!path || !path[0]) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        ::unlink(path);
        errno = err;
    }
    return f;
}

int psx_make_dir(const char* path) {
    if (!path || !*path) return -1;
    if (::mkdir(path, 0777) == 0) return 0;
    struct stat st;
    if (errno == EEXIST && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return -1;
}

int psx_file_mtime(const char* path, int64_t* seconds) {
    struct stat st;
    if (!path || !seconds || ::stat(path, &st) != 0) return -1;
    *seconds = (int64_t)st.st_mtime;
    return 0;
}

int psx_dir_list_files(const char* dir, void (*fn)(const char* name, void* user), void* user) {
    if (!dir || !fn) return -1;
    DIR* d = ::opendir(dir);
    if (!d) return -1;
    std::string path;
    while (struct dirent* e = ::readdir(d)) {
        path = std::string(dir) + "/" + e->d_name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fn(e->d_name, user);
    }
    ::closedir(d);
    return 0;
}

int psx_file_move(const char* from, const char* to) {
    if (!from || !to) return -1;
    // A hard link refuses an existing target; the old name then goes.
    if (::link(from, to) != 0) return -1;
    if (::unlink(from) != 0) {
        ::unlink(to);
        return -1;
    }
    return 0;
}

int psx_file_publish_new(const char* from, const char* to) {
    if (!from || !to) return -1;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return 1;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link refuses an existing target too.
    if (::link(from, to) != 0) return errno == EEXIST ? 1 : -1;
    ::unlink(from);
    return 0;
}

int psx_make_dirs_private(const char* path, std::string* error) {
    if (!path || !*path) {
        if (error) *error = "empty path";
        return -1;
    }
    const std::string p(path);
    for (size_t at = 1; at <= p.size(); ++at) {
        if (at < p.size() && p[at] != '/') continue;
        const std::string part = p.substr(0, at);
        struct stat st;
        if (stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if (error) *error = std::strerror(ENOTDIR);
            return -1;
        }
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = std::strerror(errno);
            return -1;
        }
    }
    return 0;
}

int psx_file_private_regular(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

int psx_path_kind_nofollow(const char* path) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return errno == ENOENT ? 0 : -1;
    if (S_ISREG(st.st_mode)) return 1;
    if (S_ISDIR(st.st_mode)) return 2;
    return 3;
}

int psx_private_dir_prepare(const char* path, std::string* error) {
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return -1;
    };
    if (!path || !*path) return refuse("empty path");
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return refuse(std::strerror(errno));
    struct stat st;
    if (lstat(path, &st) != 0) return refuse(std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return refuse("it is a link");
    if (!S_ISDIR(st.st_mode)) return refuse("it is not a folder");
    if (st.st_uid != geteuid()) return refuse("it belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("others may write to it");
    return 0;
}

int psx_file_sync(std::FILE* f) {
    if (!f || std::fflush(f) != 0) return -1;
    return ::fsync(::fileno(f)) == 0 ? 0 : -1;
}

int psx_file_rename_durable(const char* from, const char* to) {
    if (!from || !to || ::rename(from, to) != 0) return -1;
    sync_parent_dir(to);
    return 0;
}
