// Benchmark threads pinned to chosen cores, so that figures taken on a shared
// machine come from the same cores run after run.
//
//   KELP_BENCH_CORE=10      the core of the one-thread figures (the main thread)
//   KELP_BENCH_CORES=0-7    the cores of the all-cores figures, one thread each
//
// Linux only; elsewhere, and where a variable is unset, threads are not
// pinned and the all-cores figures use every hardware thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace kelp_bench {

// "0-7", "0,2,4" or "0-3,8": the cores listed, in order; empty for a text
// that is not such a list.
inline std::vector<int> parse_cores(const std::string &text) {
    std::vector<int> cores;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        int first = 0, last = 0;
        char dash = 0;
        std::stringstream range(part);
        if (!(range >> first)) return {};
        if (range >> dash) {
            if (dash != '-' || !(range >> last) || last < first) return {};
        } else {
            last = first;
        }
        for (int c = first; c <= last; ++c) cores.push_back(c);
    }
    return cores;
}

// Pins the calling thread to `core`; false where that cannot be done.
inline bool pin_to_core(int core) {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
#else
    (void)core;
    return false;
#endif
}

// The cores of the all-cores figures: KELP_BENCH_CORES, or as many
// unpinned threads (-1) as the hardware has.
inline std::vector<int> all_cores() {
    if (const char *env = std::getenv("KELP_BENCH_CORES")) {
        std::vector<int> cores = parse_cores(env);
        if (cores.empty()) {
            std::fprintf(stderr, "KELP_BENCH_CORES: expected a list such as 0-7, got '%s'\n", env);
            std::exit(2);
        }
        return cores;
    }
    unsigned n = std::thread::hardware_concurrency();
    return std::vector<int>(n ? n : 1, -1);
}

// Runs body(0) ... body(n - 1) at once, thread i on cores[i], and returns
// when all are done.
inline void run_on_cores(const std::vector<int> &cores, const std::function<void(int)> &body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < static_cast<int>(cores.size()); ++i)
        threads.emplace_back([&, i] {
            if (cores[i] >= 0) pin_to_core(cores[i]);
            body(i);
        });
    for (std::thread &t : threads) t.join();
}

}  // namespace kelp_bench
