// Faults of the kernel that this fuzzer knows of and, until each is mended,
// steps around, so that a run reports what is not known yet.
//
// Every class is avoided unless the environment variable
// KELP_TRACE_FUZZ_LET_IN names it: a comma-separated list of the names
// below, or "all". Once a class is mended, its entry here and its one use
// in the harness go, and the inputs of the corpus that reach it are then
// traced and compared like any other.
//
//   far_origin          An origin far outside the grid (in cells, so a
//                       long hand-written direction counts too): the entry
//                       no longer overflows, but from some 1e15 extents
//                       away the ray's own coordinates cannot place it on
//                       the scene, and brute force and walk then differ by
//                       rounding alone. A ray whose origin, or the point
//                       where it reaches the grid's last near face, lies
//                       more than 2^29 cells away on an axis is not traced.
//   deep_overlap        Surfaces that no split separates (copies of one
//                       face, a bundle of long slivers thinner than the
//                       finest cell) are split down to the depth limit in
//                       every cell a ray along them crosses: 8 slivers
//                       1e-6 apart and 1000 long cost one ray 2.6 s and
//                       578 MB at max depth 22, four times more for every
//                       two levels. A max depth above 14 is lowered to 14,
//                       except for a generated soup alone (which separates).
//   start_window        min_distance holds only in the first leaf: when the
//                       ray leaves that leaf before min_distance (an origin
//                       near a cell wall, leaves thinner than epsilon, a
//                       long hand-written direction), the next leaf's
//                       window starts at its wall and a hit nearer than
//                       min_distance counts. Hits below min_distance make
//                       an answer uncertain, and are not checked against it.
//   far_scene           A scene far from the coordinate origin relative to
//                       its size keeps too few digits of its own geometry:
//                       fuzzing found misses and wrong nearest hits from
//                       about 1.7e14 of the grid's extents on, where a
//                       coordinate has some hundred steps across the grid.
//                       Rays in a grid farther than kFarSceneExtents of its
//                       extents from 0 are traced, not compared.
#pragma once

namespace trace_fuzz {

enum class Known {
    kFarOrigin,
    kFarScene,
    kDeepOverlap,
    kStartWindow,
};

// Whether the harness steps around class k in this run.
bool avoided(Known k);

// How far from 0, in its largest extents, a grid may lie and still be
// compared while far_scene is avoided.
constexpr double kFarSceneExtents = 1e13;
// The deepest octree built while deep_overlap is avoided.
constexpr int kOverlapDepth = 14;

}  // namespace trace_fuzz
