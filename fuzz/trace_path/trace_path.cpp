// Fuzz target for the whole trace path: the input's bytes make a small scene
// (see fuzz_scene.h), the octree's parameters and a run of host operations
// (see session.h), and every answer is checked against the header's
// promises and, where the input is well formed, against brute force
// (brute_force.h). A disagreement that no tolerance explains aborts with
// the scene, the parameters and the ray printed for a reproducer.
//
// Faults already known are stepped around unless let in by name: see
// known_faults.h. corpus/ holds one named input for each of them (they pass
// while the class is stepped around, and fail once it is let in) and, in
// corpus/found/, the smallest set of inputs from long runs that keeps their
// coverage.
#include <cstddef>
#include <cstdint>

#include "byte_reader.h"
#include "fuzz_scene.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    trace_fuzz::ByteReader in(data, size);
    trace_fuzz::FuzzScene scene = trace_fuzz::read_scene(in);
    trace_fuzz::Session session(scene, in);
    session.run();
    return 0;
}
