// How many cores this process may run on: the one rule for every host here
// that spreads work over threads (kelp-render, the Python module) and for
// their tests. Header only, so that a build without kelp-render (the pip
// build of the module) has it too.
#pragma once

#include <algorithm>
#include <thread>

#include <sched.h>

namespace kelp_host {

// The CPUs of the process's affinity mask (what taskset or a container
// grants), else the machine's; at least 1.
inline int usable_cores() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace kelp_host
