#include "image/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelp {

#ifdef _WIN32

// The C runtime's own calls: a FIFO or device name is refused by the stat
// checks before it is opened, and the 64-bit forms reach any offset.
RegularFile::RegularFile(const char *name) {
    struct _stat64 info;
    if (!name || ::_stat64(name, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return;
    int fd = ::_open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return;
    if (::_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG || info.st_size < 0) {
        ::_close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(info.st_size);
}

void RegularFile::close() {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = -1;
}

bool RegularFile::read_at(uint64_t offset, void *bytes, size_t count) const {
    if (fd_ < 0 || offset > uint64_t(LLONG_MAX)) return false;
    if (::_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) return false;
    uint8_t *out = static_cast<uint8_t *>(bytes);
    while (count > 0) {
        const unsigned chunk = count > (1u << 30) ? (1u << 30) : static_cast<unsigned>(count);
        int got = ::_read(fd_, out, chunk);
        if (got <= 0) return false;
        out += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

#else

static_assert(sizeof(off_t) >= 8, "offsets beyond 4 GiB");

RegularFile::RegularFile(const char *name) {
    // The name is looked at first, so that no device is even opened; the
    // open cannot wait (a FIFO put under the name meanwhile opens at once
    // with O_NONBLOCK, which changes nothing for a regular file), and what
    // was opened is checked again.
    struct stat info;
    if (!name || ::stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return;
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(info.st_size);
}

void RegularFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RegularFile::read_at(uint64_t offset, void *bytes, size_t count) const {
    if (fd_ < 0) return false;
    uint8_t *out = static_cast<uint8_t *>(bytes);
    while (count > 0) {
        // A read may deliver less than asked (Linux stops near 2 GiB).
        ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

#endif

RegularFile::~RegularFile() { close(); }

}  // namespace kelp
