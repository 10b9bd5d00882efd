// A regular file opened for reading at any offset. Whatever else a name may
// lead to (a folder, a FIFO, a device, a socket) is refused without waiting
// on it: opening a FIFO that has no writer blocks until one comes, and a
// device may never end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp {

class RegularFile {
  public:
    explicit RegularFile(const char *name);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool is_open() const { return fd_ >= 0; }
    // The size when the file was opened.
    uint64_t size() const { return size_; }
    // Reads exactly `count` bytes from `offset`; false when a read fails or
    // the file ends first (it may have shrunk since it was opened).
    bool read_at(uint64_t offset, void *bytes, size_t count) const;
    void close();

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace kelp
