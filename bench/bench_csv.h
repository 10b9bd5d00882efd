// Figures of a benchmark run as CSV, one figure a line, so that a script can
// build tables and plots from them:
//
//   scene,triangles,library,threads,measure,value
//   Terrain_1M,1000000,KeLP_packed,1,primary_rays_per_s,412345.6
//
// Each line is written and flushed at once: a run that stops early keeps the
// figures it made.
#pragma once

#include <cstdio>
#include <string>

namespace kelp_bench {

class CsvLog {
  public:
    // No file (nothing written) when `path` is null or empty.
    explicit CsvLog(const char *path) {
        if (path && *path) file_ = std::fopen(path, "w");
        if (file_) std::fputs("scene,triangles,library,threads,measure,value\n", file_);
    }
    CsvLog(const CsvLog &) = delete;
    CsvLog &operator=(const CsvLog &) = delete;
    ~CsvLog() {
        if (file_) std::fclose(file_);
    }
    bool open() const { return file_ != nullptr; }

    void add(const std::string &scene, long long triangles, const std::string &library, int threads,
             const std::string &measure, double value) {
        if (!file_) return;
        std::fprintf(file_, "%s,%lld,%s,%d,%s,%.6g\n", scene.c_str(), triangles, library.c_str(),
                     threads, measure.c_str(), value);
        std::fflush(file_);
    }

  private:
    std::FILE *file_ = nullptr;
};

}  // namespace kelp_bench
