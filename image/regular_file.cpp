#include "image/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelp {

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

RegularFile::~RegularFile() { close(); }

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

}  // namespace kelp
