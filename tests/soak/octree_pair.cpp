/*
 * Builds two octrees over the same surfaces, puts each query to both and describes the first
 * difference between their answers. The limited octree is built first, because the reference
 * copies the surface threshold it ended up with. For each query the memory watch brackets the
 * limited octree's call alone, then the reference answers, and the two results are compared
 * exactly. An empty string means agreement, for the grids as well as for the answers.
 */
#include "octree_pair.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "frame/octree.h"

namespace kelp_soak {
namespace {

Octree *make_octree(const PairOptions &o, int size_limit, int threshold, bool packed_leaves) {
    Octree *octree = KeLP_initialize_octree();
    KeLP_set_parameters(size_limit, 0, octree);
    // A threshold of 0 leaves the choice to the library.
    if (threshold) KeLP_set_surface_threshold(threshold, octree);
    if (o.memory_saving) KeLPMEMORY_set(octree);
    if (packed_leaves) KeLP_set_packed_leaves(1, octree);
    KeLPX_define_external_data(o.vertex_fn, nullptr, o.user_data, o.surfaces, octree);
    // Locking draws on rand to place the grid's margins, so the seed is set again right before
    // each lock. Without that the second octree would continue the sequence and could get another
    // grid.
    std::srand(o.seed);
    KeLP_lock_octree(octree);
    return octree;
}

// A pure verdict, so that both octrees are asked alike: some surfaces stop
// the ray, some are seen through, some are ignored.
int classify(Ray *hit) {
    // Surface 5 gives 0, surface 6 gives 2, and 7, 8 and 9 give 1, which lets the ray go on.
    switch (hit->hit_surface % 5) {
    case 0:
        return 0;
    case 1:
        return 2;
    default:
        return 1;
    }
}

constexpr int kSlots = 8;

// One query's answer, in full.
struct Answer {
    int result = 0;
    int hits = 0;
    Ray record{};
    // Not cleared here, so only the first `result` entries may be read.
    Ray slots[kSlots];
};

Ray make_ray(Octree *octree, const Query &q) {
    Ray ray{};
    for (int a = 0; a < 3; ++a) ray.origin[a] = q.origin[a];
    KeLP_set_ray_direction(&ray, q.direction[0], q.direction[1], q.direction[2]);
    ray.max_distance = q.limit;
    ray.ignored_surface = -1;
    ray.octree = octree;
    ray.cell_state = -1;
    return ray;
}

Answer ask(Octree *octree, const Query &q) {
    Answer a;
    Ray ray = make_ray(octree, q);
    switch (q.kind) {
    case Kind::kNearest:
        a.result = KeLP_ray_trace(&ray, &a.record);
        break;
    case Kind::kNearestNoRecord:
        a.result = KeLP_ray_trace(&ray, nullptr);
        break;
    case Kind::kShadow:
        a.result = KeLP_shadow_trace(&ray, q.limit);
        break;
    case Kind::kVisibility: {
        double from[3], to[3];
        std::memcpy(from, q.origin, sizeof from);
        std::memcpy(to, q.to, sizeof to);
        a.result = KeLP_visibility(from, 0, to, 0, octree);
        // This query never traces `ray`, so its hit count is taken from the answer to give the
        // comparison a meaningful value.
        ray.hits = a.result;
        break;
    }
    default:
        a.result = KeLP_multiray_trace(&ray, a.slots, kSlots, &classify);
        break;
    }
    a.hits = ray.hits;
    return a;
}

bool same_hit(const Ray &x, const Ray &y) {
    // memcmp compares bits, so 0.0 and -0.0 count as different in these arrays.
    return std::memcmp(x.origin, y.origin, sizeof x.origin) == 0 &&
           std::memcmp(x.hit_normal, y.hit_normal, sizeof x.hit_normal) == 0 &&
           std::memcmp(x.hit_barycentric, y.hit_barycentric, sizeof x.hit_barycentric) == 0 &&
           x.hit_distance == y.hit_distance && x.hit_surface == y.hit_surface &&
           x.ignored_surface == y.ignored_surface && x.hits == y.hits;
}

}  // namespace

OctreePair::OctreePair(const PairOptions &o) {
    limited_ = make_octree(o, o.size_limit, 0, o.packed_leaves);
    // The same threshold as the limit led the limited octree to choose.
    reference_ = make_octree(o, 0, limited_->params.surface_threshold, false);
}

OctreePair::~OctreePair() {
    KeLP_free(limited_);
    KeLP_free(reference_);
}

std::string OctreePair::grid_difference() const {
    const kelp::GridGeometry &a = limited_->grid, &b = reference_->grid;
    for (int k = 0; k < 3; ++k)
        if (a.origin[k] != b.origin[k] || a.extent[k] != b.extent[k] || a.cells[k] != b.cells[k])
            return "grid origin, extent or cells differ";
    if (a.cell_size != b.cell_size || a.depth != b.depth || a.epsilon != b.epsilon)
        return "cell size, depth or epsilon differ";
    if (limited_->params.surface_threshold != reference_->params.surface_threshold)
        return "surface thresholds differ";
    return "";
}

std::string OctreePair::run(const Query &q, MemoryWatch &watch, double &limited_seconds,
                            double &reference_seconds) {
    using Clock = std::chrono::steady_clock;
    // The watch's own work stays outside both timed spans: before() runs ahead of t0, and after()
    // between t1 and t2.
    watch.before();
    auto t0 = Clock::now();
    const Answer x = ask(limited_, q);
    auto t1 = Clock::now();
    watch.after();
    auto t2 = Clock::now();
    const Answer y = ask(reference_, q);
    auto t3 = Clock::now();
    limited_seconds += std::chrono::duration<double>(t1 - t0).count();
    reference_seconds += std::chrono::duration<double>(t3 - t2).count();

    std::ostringstream why;
    why.precision(17);
    // Checked first, so the branches below can rely on both octrees having returned the same
    // result.
    if (x.result != y.result || x.hits != y.hits) {
        why << "result " << x.result << " (hits " << x.hits << ") against " << y.result << " (hits "
            << y.hits << ")";
    } else if (q.kind == Kind::kNearest && x.result && !same_hit(x.record, y.record)) {
        why << "hit surface " << x.record.hit_surface << " at " << x.record.hit_distance
            << " against " << y.record.hit_surface << " at " << y.record.hit_distance;
    } else if (q.kind == Kind::kMulti) {
        // x.result equals y.result here, so one bound serves both slot arrays.
        for (int k = 0; k < x.result; ++k)
            if (!same_hit(x.slots[k], y.slots[k])) {
                why << "slot " << k << ": surface " << x.slots[k].hit_surface << " at "
                    << x.slots[k].hit_distance << " against " << y.slots[k].hit_surface << " at "
                    << y.slots[k].hit_distance;
                break;
            }
    }
    // Nothing written to `why` means that no check above found a difference.
    if (why.tellp() == 0) return "";
    std::ostringstream out;
    // 17 significant digits restore a double exactly, so the failing ray can be replayed from the
    // message.
    out.precision(17);
    out << why.str() << "; origin " << q.origin[0] << " " << q.origin[1] << " " << q.origin[2]
        << " direction " << q.direction[0] << " " << q.direction[1] << " " << q.direction[2]
        << " limit " << q.limit;
    return out.str();
}

}  // namespace kelp_soak
