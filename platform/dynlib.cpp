#include "platform/dynlib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

void set_error(char* error, size_t size, const char* text) {
    if (!error || size == 0) return;
    std::snprintf(error, size, "%s", text ? text : "unknown error");
}

bool writable_by_others(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

int psx_dynlib_open_checked(const char* path, char* error, size_t error_size) {
    if (!path || !*path) {
        set_error(error, error_size, "empty path");
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, error_size, std::strerror(errno));
        return -1;
    }
    struct stat st {};
    const char* why = nullptr;
    if (fstat(fd, &st) != 0) {
        why = "cannot read the file's status";
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != geteuid()) {
        why = "not owned by this user";
    } else if (writable_by_others(st.st_mode)) {
        why = "writable by group or others";
    } else {
        std::string dir(path);
        const size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
        struct stat ds {};
        if (stat(dir.c_str(), &ds) != 0) {
            why = "cannot read the folder's status";
        } else if (writable_by_others(ds.st_mode)) {
            why = "folder writable by group or others";
        }
    }
    if (why) {
        close(fd);
        set_error(error, error_size, why);
        return -1;
    }
    return fd;
}

void psx_dynlib_close_fd(int fd) {
    if (fd >= 0) close(fd);
}

namespace {

std::mutex s_map_mutex;
std::string s_link_dir;  // private folder (mode 0700) for the one-use names below
uint64_t s_link_seq = 0;
struct LinkDirCleanup {
    ~LinkDirCleanup() {
        if (!s_link_dir.empty()) rmdir(s_link_dir.c_str());
    }
} s_link_dir_cleanup;

}  // namespace

// The loader knows objects by the name they were opened with, and descriptor numbers are
// reused: mapping "/proc/self/fd/N" twice would hand back the first library. So every mapping
// gets a name of its own, a link in a private folder to the checked descriptor, removed again
// once the library is mapped.
void* psx_dynlib_map_fd(int fd, char* error, size_t error_size) {
    std::lock_guard<std::mutex> lock(s_map_mutex);
    if (s_link_dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/morvex-dl-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            set_error(error, error_size, std::strerror(errno));
            return nullptr;
        }
        s_link_dir = tmpl;
    }
    char target[64];
    std::snprintf(target, sizeof target, "/proc/self/fd/%d", fd);
    const std::string link = s_link_dir + "/" + std::to_string(getpid()) + "-" + std::to_string(++s_link_seq) + ".so";
    if (symlink(target, link.c_str()) != 0) {
        set_error(error, error_size, std::strerror(errno));
        return nullptr;
    }
    void* lib = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) set_error(error, error_size, dlerror());
    unlink(link.c_str());
    return lib;
}

void* psx_dynlib_open(const char* path, char* error, size_t error_size) {
    const int fd = psx_dynlib_open_checked(path, error, error_size);
    if (fd < 0) return nullptr;
    void* lib = psx_dynlib_map_fd(fd, error, error_size);
    close(fd);
    return lib;
}

void* psx_dynlib_symbol(void* lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

void psx_dynlib_close(void* lib) {
    if (lib) dlclose(lib);
}

namespace {

// Symbols in a GNU hash table: one past the highest index any chain reaches.
size_t gnu_hash_symbol_count(const uint32_t* table) {
    const uint32_t nbuckets = table[0];
    const uint32_t symoffset = table[1];
    const uint32_t bloom_size = table[2];
    const uint32_t* buckets =
        reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint64_t*>(table + 4) + bloom_size);
    const uint32_t* chains = buckets + nbuckets;
    uint32_t last = 0;
    for (uint32_t b = 0; b < nbuckets; ++b)
        if (buckets[b] > last) last = buckets[b];
    if (last < symoffset) return symoffset;
    while ((chains[last - symoffset] & 1u) == 0) ++last;
    return last + 1;
}

}  // namespace

int psx_dynlib_exports(void* lib, void (*fn)(const char* name, void* address, void* user), void* user) {
    if (!lib) return -1;
    struct link_map* map = nullptr;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return -1;
    const ElfW(Sym)* symtab = nullptr;
    const char* strtab = nullptr;
    const uint32_t* hash = nullptr;
    const uint32_t* gnu_hash = nullptr;
    const ElfW(Addr) base = map->l_addr;
    auto fix = [base](ElfW(Addr) p) { return p < base ? p + base : p; };
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB:
            symtab = reinterpret_cast<const ElfW(Sym)*>(fix(d->d_un.d_ptr));
            break;
        case DT_STRTAB:
            strtab = reinterpret_cast<const char*>(fix(d->d_un.d_ptr));
            break;
        case DT_HASH:
            hash = reinterpret_cast<const uint32_t*>(fix(d->d_un.d_ptr));
            break;
        case DT_GNU_HASH:
            gnu_hash = reinterpret_cast<const uint32_t*>(fix(d->d_un.d_ptr));
            break;
        default:
            break;
        }
    }
    if (!symtab || !strtab || (!hash && !gnu_hash)) return -1;
    const size_t count = hash ? hash[1] : gnu_hash_symbol_count(gnu_hash);
    int seen = 0;
    for (size_t i = 1; i < count; ++i) {
        const ElfW(Sym)& s = symtab[i];
        if (s.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(s.st_info) != STT_FUNC) continue;
        if (ELF64_ST_BIND(s.st_info) == STB_LOCAL) continue;
        ++seen;
        if (fn) fn(strtab + s.st_name, reinterpret_cast<void*>(base + s.st_value), user);
    }
    return seen;
}

int psx_dynlib_canonical_path(const char* path, char* out, size_t capacity) {
    if (!path || !out || capacity == 0) return 0;
    char* resolved = realpath(path, nullptr);
    if (!resolved) return 0;
    const size_t n = std::strlen(resolved);
    const int ok = n < capacity && n <= 1023;
    if (ok) std::memcpy(out, resolved, n + 1);
    std::free(resolved);
    return ok;
}

int psx_dynlib_canonical_fd(int fd, char* out, size_t capacity) {
    if (fd < 0 || !out || capacity == 0) return 0;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    char buf[1024];
    const ssize_t n = readlink(proc, buf, sizeof buf - 1);
    if (n <= 0 || static_cast<size_t>(n) >= capacity || buf[0] != '/') return 0;
    std::memcpy(out, buf, static_cast<size_t>(n));
    out[n] = '\0';
    return 1;
}

int psx_dir_list(const char* dir, void (*fn)(const char* name, int is_dir, void* user), void* user) {
    DIR* d = opendir(dir);
    if (!d) return -1;
    std::string base(dir);
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        int is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = stat((base + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        fn(e->d_name, is_dir, user);
    }
    closedir(d);
    return 0;
}

uint64_t psx_file_mtime_ns(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

int psx_path_exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

int psx_file_is_regular(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int psx_file_remove_if_owned(const char* path) {
    struct stat st {};
    if (!path || lstat(path, &st) != 0 || st.st_uid != getuid() || S_ISDIR(st.st_mode)) return 0;
    return unlink(path) == 0 ? 1 : 0;
}

void psx_make_dirs_private(const char* file_path) {
    if (!file_path) return;
    const std::string p = file_path;
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == '/') mkdir(p.substr(0, i).c_str(), 0700);  // existing folders are kept as they are
}

int psx_file_touch(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}
