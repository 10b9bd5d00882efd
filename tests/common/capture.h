// A stream for capturing what the library writes: in memory where the C
// runtime has memory streams, a temporary file where it has not (Windows).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <process.h>

#include <atomic>
#endif

namespace kelp_test {

class Capture {
  public:
#ifdef _WIN32
    // msvcrt's tmpfile() picks names that another process may take at the
    // same moment: the name here is this process's own, and "D" deletes the
    // file when it is closed.
    Capture() : file_(std::fopen(unique_name().c_str(), "w+bD")) {}
    ~Capture() { std::fclose(file_); }
#else
    Capture() : file_(open_memstream(&buf_, &len_)) {}
    ~Capture() {
        std::fclose(file_);
        std::free(buf_);
    }
#endif
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    FILE *file() const { return file_; }
    // Everything written so far.
    std::string text() { return contents(); }
    // The text written since the last take().
    std::string take() {
        std::string all = contents();
        std::string t = all.substr(taken_);
        taken_ = all.size();
        return t;
    }

  private:
#ifdef _WIN32
    static std::string unique_name() {
        static std::atomic<int> counter{0};
        const char *dir = std::getenv("KELP_TEST_TMP");
        return std::string(dir && *dir ? dir : ".") + "/kelp_capture_" + std::to_string(_getpid()) +
               "_" + std::to_string(counter++) + ".txt";
    }
#endif
    std::string contents() {
        std::fflush(file_);
#ifdef _WIN32
        long end = std::ftell(file_);
        std::string all(end > 0 ? static_cast<size_t>(end) : 0, '\0');
        std::rewind(file_);
        all.resize(std::fread(&all[0], 1, all.size(), file_));
        std::fseek(file_, end, SEEK_SET);
        return all;
#else
        return std::string(buf_, len_);
#endif
    }

#ifndef _WIN32
    char *buf_ = nullptr;
    size_t len_ = 0;
#endif
    size_t taken_ = 0;
    FILE *file_;
};

}  // namespace kelp_test
