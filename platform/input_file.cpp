#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

void fail(std::string* error, const char* shown, const std::string& reason) {
    if (error) *error = std::string(shown) + ": " + reason;
}

std::string too_large(uint64_t max_bytes) { return "is larger than " + std::to_string(max_bytes) + " bytes"; }

// The descriptor of a checked regular file, or -1 with status and error set.
int open_checked(const char* path, uint64_t max_bytes, const char* shown, PsxInputStatus* status, std::string* error,
                 uint64_t* size) {
    // O_NONBLOCK: opening a pipe without a writer, or a device waiting for carrier, returns at
    // once instead of sleeping in the kernel where no signal handler of ours can end the wait.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // A socket cannot be opened at all (ENXIO): it is refused like any other non-file.
        struct stat named{};
        if (err != ENOENT && err != ENOTDIR && ::stat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
            *status = PSX_INPUT_NOT_REGULAR;
            fail(error, shown, "is not a regular file");
            return -1;
        }
        *status = (err == ENOENT || err == ENOTDIR) ? PSX_INPUT_MISSING : PSX_INPUT_FAILED;
        fail(error, shown, std::string("cannot open: ") + std::strerror(err));
        return -1;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        *status = PSX_INPUT_FAILED;
        fail(error, shown, std::string("cannot open: ") + std::strerror(err));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        *status = PSX_INPUT_NOT_REGULAR;
        fail(error, shown, "is not a regular file");
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        *status = PSX_INPUT_TOO_LARGE;
        fail(error, shown, too_large(max_bytes));
        return -1;
    }
    // A regular file ignores the flag, but the stream above us should not see EAGAIN by surprise
    // should the file be swapped for something else on a file system that honours it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *size = static_cast<uint64_t>(st.st_size);
    *status = PSX_INPUT_OK;
    return fd;
}

}  // namespace

std::FILE* psx_input_file_open(const char* path, uint64_t max_bytes, const char* shown, PsxInputStatus* status,
                               std::string* error) {
    PsxInputStatus local = PSX_INPUT_OK;
    PsxInputStatus* st = status ? status : &local;
    if (!shown) shown = path;
    uint64_t size = 0;
    const int fd = open_checked(path, max_bytes, shown, st, error, &size);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int err = errno;
        ::close(fd);
        *st = PSX_INPUT_FAILED;
        fail(error, shown, std::string("cannot open: ") + std::strerror(err));
    }
    return f;
}

PsxInputStatus psx_input_file_read(const char* path, uint64_t max_bytes, const char* shown, std::string* out,
                                   std::string* error) {
    out->clear();
    if (!shown) shown = path;
    PsxInputStatus status = PSX_INPUT_OK;
    uint64_t size = 0;
    const int fd = open_checked(path, max_bytes, shown, &status, error, &size);
    if (fd < 0) return status;
    try {
        out->reserve(static_cast<size_t>(size));
    } catch (...) {
        // A size the stat reported but memory cannot hold; the read below grows as it goes.
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            out->clear();
            fail(error, shown, std::string("cannot read: ") + std::strerror(err));
            return PSX_INPUT_FAILED;
        }
        if (n == 0) break;
        if (out->size() + static_cast<uint64_t>(n) > max_bytes) {
            ::close(fd);
            out->clear();
            out->shrink_to_fit();
            fail(error, shown, too_large(max_bytes));
            return PSX_INPUT_TOO_LARGE;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return PSX_INPUT_OK;
}
