// An in-memory stream for capturing what the library writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelp_test {

class Capture {
  public:
    Capture() : file_(open_memstream(&buf_, &len_)) {}
    ~Capture() {
        std::fclose(file_);
        std::free(buf_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    FILE *file() const { return file_; }
    // Everything written so far.
    std::string text() {
        std::fflush(file_);
        return std::string(buf_, len_);
    }
    // The text written since the last take().
    std::string take() {
        std::fflush(file_);
        std::string t(buf_ + taken_, len_ - taken_);
        taken_ = len_;
        return t;
    }

  private:
    char *buf_ = nullptr;
    size_t len_ = 0;
    size_t taken_ = 0;
    FILE *file_;
};

}  // namespace kelp_test
