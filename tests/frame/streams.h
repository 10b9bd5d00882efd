// Capturing the library's three diagnostic streams in tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KeLP.h"

namespace kelp_test {

// An in-memory stream whose text can be read back at any time.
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

// Points KeLP_VERBOSE, KeLP_WARNING and KeLP_ERROR at three captures for
// its lifetime and puts the previous streams back afterwards.
class CapturedStreams {
 public:
    CapturedStreams()
        : saved_verbose_(KeLP_VERBOSE), saved_warning_(KeLP_WARNING), saved_error_(KeLP_ERROR) {
        KeLP_VERBOSE = verbose.file();
        KeLP_WARNING = warning.file();
        KeLP_ERROR = error.file();
    }
    ~CapturedStreams() {
        KeLP_VERBOSE = saved_verbose_;
        KeLP_WARNING = saved_warning_;
        KeLP_ERROR = saved_error_;
    }
    CapturedStreams(const CapturedStreams &) = delete;
    CapturedStreams &operator=(const CapturedStreams &) = delete;

    Capture verbose, warning, error;

 private:
    FILE *saved_verbose_, *saved_warning_, *saved_error_;
};

inline std::string warning_text(const std::string &call, const std::string &reason) {
    return "WARNING : in " + call + "\n    " + reason + "\n";
}

inline std::string error_text(const std::string &call) {
    return "ERROR : in " + call + "\n    Octree not initialized.\n";
}

}  // namespace kelp_test
