/*
 * Prints the figures of a finished run to standard output as an aligned table. The caller gathers
 * everything in RunFigures beforehand, except the peak memory, which is asked of the system while
 * printing. Large counts pass through a helper that adds thousands separators.
 */
#include "summary.h"

#include <sys/resource.h>

#include <cstdio>

namespace render {
namespace {

// 1234567 -> "1,234,567"
std::string grouped(uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes wherever a multiple of three digits remains, except at the front: 1234567
        // gets one before index 1 and one before index 4.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

// A high-water mark for the whole process: memory freed earlier, such as octrees already released,
// still counts in it.
int64_t peak_memory_bytes() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<int64_t>(u.ru_maxrss) * 1024;  // Linux reports kilobytes
}

void print_summary(const RunFigures &f) {
    const RayCounts &r = f.rays;
    std::printf("kelp-render: %s\n", f.scene.c_str());
    std::printf("  triangles       : %s, %s in %.3f s\n", grouped(f.triangles).c_str(),
                f.scene_read ? "read" : "generated", f.scene_seconds);
    std::printf("  picture         : %d x %d pixels\n", f.width, f.height);
    std::printf("  threads         : %d, each with its own octree", f.threads);
    // Explains a thread count below the one asked for; otherwise the line ends after the octree
    // note.
    if (f.threads_asked > f.threads)
        std::printf(" (of %d: at most one per core and one per tile)", f.threads_asked);
    std::printf("\n");
    std::printf("  lock time       : %.3f s for %d octree%s\n", f.lock_seconds, f.threads,
                f.threads > 1 ? "s" : "");
    std::printf("  render time     : %.3f s\n", f.render_seconds);
    std::printf("  rays            : %s primary (KeLP_ray_trace)\n", grouped(r.primary).c_str());
    std::printf("                    %s shadow (KeLP_shadow_trace)\n", grouped(r.shadow).c_str());
    std::printf("                    %s visibility (KeLP_visibility)\n",
                grouped(r.visibility).c_str());
    std::printf("                    %s transparency (KeLP_multiray_trace)\n",
                grouped(r.transparency).c_str());
    std::printf("                    %s ambient occlusion (KeLP_ray_trace, no result)\n",
                grouped(r.occlusion).c_str());
    std::printf("                    %s in all\n", grouped(r.total()).c_str());
    // A render time of zero gives a rate of 0 instead of a division by zero.
    double rate = f.render_seconds > 0 ? r.total() / f.render_seconds : 0;
    std::printf("  rays per second : %.2f million\n", rate * 1e-6);
    // Decimal megabytes: 2,500,000 bytes print as 2.50 MB.
    std::printf("  octree memory   : %.2f MB in all octrees (KeLP_print_size)\n",
                f.octree_bytes * 1e-6);
    std::printf("  peak memory     : %.2f MB resident\n", peak_memory_bytes() * 1e-6);
    std::printf("picture written to %s\n", f.picture.c_str());
}

}  // namespace render
