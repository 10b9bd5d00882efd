// The scene a fuzz input describes: the host's triangles, read through the
// vertex callback, and the host's surface filter.
//
// Coordinates come from one byte each, most often a point of a lattice of
// eighths (which gives shared vertices, coplanar and axis-aligned faces),
// placed by a frame (scale and offset) so that a scene can be tiny, huge or
// far from the coordinate origin; or a lattice point moved by a few units of
// the last place; or a special value (NaN, infinities, the largest and
// smallest doubles, powers of ten); or eight raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_reader.h"

namespace trace_fuzz {

struct Triangle {
    double p[3][3];
};

// Where lattice coordinates land: offset + scale x lattice value, per axis.
struct Frame {
    double scale = 1.0;
    double offset[3] = {0, 0, 0};
};

// How the surface filter answers.
enum class FilterMode {
    kNone,     // no filter declared
    kMask,     // a pure function of the surface: bit s % 64 of `mask`
    kChaotic,  // answers that change from call to call
};

struct FuzzScene {
    Frame frame;
    std::vector<Triangle> triangles;
    std::string made_by;      // the generator, for the reproducer
    bool soup_alone = false;  // a generated soup and nothing else: splits separate it

    FilterMode filter_mode = FilterMode::kNone;
    uint64_t mask = ~0ull;
    uint32_t chaos = 0;
    long filter_calls = 0;
    long vertex_calls = 0;  // the library's splits ask for vertices: a measure of its work

    static void vertex(int s, void *user, double p0[3], double p1[3], double p2[3]);
    static int filter(int s, void *user);
    // The pure filter's answer, as the oracle applies it.
    bool passes(int s) const {
        return filter_mode != FilterMode::kMask || ((mask >> (s % 64)) & 1);
    }
};

// One coordinate along `axis`, in the frame.
double read_coordinate(ByteReader &in, const Frame &frame, int axis);

// The frame, the triangles and the filter.
FuzzScene read_scene(ByteReader &in);

}  // namespace trace_fuzz
