// Capturing the library's three diagnostic streams in tests.
#pragma once

#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KeLP.h"

namespace kelp_test {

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
