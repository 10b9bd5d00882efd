// The library's three diagnostic streams in tests: set for a scope, silenced
// or captured, and put back afterwards; and reading what they were sent.
#pragma once

#include "capture.h"

#include <cstdio>
#include <string>

#include "KeLP.h"

namespace kelp_test {

// Points KeLP_VERBOSE, KeLP_WARNING and KeLP_ERROR at the given files for
// its lifetime (null silences a channel) and puts the previous streams back
// afterwards.
class StreamScope {
  public:
    explicit StreamScope(FILE *verbose, FILE *warning = nullptr, FILE *error = nullptr)
        : saved_verbose_(KeLP_VERBOSE), saved_warning_(KeLP_WARNING), saved_error_(KeLP_ERROR) {
        KeLP_VERBOSE = verbose;
        KeLP_WARNING = warning;
        KeLP_ERROR = error;
    }
    ~StreamScope() {
        KeLP_VERBOSE = saved_verbose_;
        KeLP_WARNING = saved_warning_;
        KeLP_ERROR = saved_error_;
    }
    StreamScope(const StreamScope &) = delete;
    StreamScope &operator=(const StreamScope &) = delete;

  private:
    FILE *saved_verbose_, *saved_warning_, *saved_error_;
};

// Silences the library's reports for its lifetime.
struct QuietStreams : StreamScope {
    QuietStreams() : StreamScope(nullptr) {}
};

// The three streams, each into a capture of its own, for its lifetime.
class CapturedStreams {
  public:
    Capture verbose, warning, error;

  private:
    StreamScope scope_{verbose.file(), warning.file(), error.file()};
};

inline std::string warning_text(const std::string &call, const std::string &reason) {
    return "WARNING : in " + call + "\n    " + reason + "\n";
}

inline std::string error_text(const std::string &call) {
    return "ERROR : in " + call + "\n    Octree not initialized.\n";
}

// How many compressions a verbose log reports.
inline int count_compressions(const std::string &log) {
    int n = 0;
    for (size_t at = log.find("before compression"); at != std::string::npos;
         at = log.find("before compression", at + 1))
        ++n;
    return n;
}

}  // namespace kelp_test
