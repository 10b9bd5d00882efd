/*
 * Connects the host's untyped triangle arrays to the library by choosing, at run time, code
 * compiled for the element types a Mesh names. vertex_callback picks one of eight readers, from
 * two vertex types and four index types, so no type is tested while rays are traced. The readers
 * use the indices unchecked, so first_bad_triangle has to have passed the mesh first.
 */
#include "mesh.h"

#include <type_traits>

namespace kelp_python {

namespace {

// Offsets are computed in 64 bits, since three times an int row or index may not fit in an int.
// Floats are widened to double without loss.
template <class Vertex, class Index>
void read_vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]) {
    const auto *mesh = static_cast<const Mesh *>(user_data);
    const Index *corner = static_cast<const Index *>(mesh->triangles) + 3 * int64_t(surface);
    const Vertex *vertices = static_cast<const Vertex *>(mesh->vertices);
    double *points[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) {
        const Vertex *v = vertices + 3 * int64_t(corner[k]);
        for (int a = 0; a < 3; ++a) points[k][a] = double(v[a]);
    }
}

template <class Vertex>
KeLP_vertex_fn for_index(IndexType index) {
    switch (index) {
        case IndexType::i32: return read_vertices<Vertex, int32_t>;
        case IndexType::i64: return read_vertices<Vertex, int64_t>;
        case IndexType::u32: return read_vertices<Vertex, uint32_t>;
        case IndexType::u64: return read_vertices<Vertex, uint64_t>;
    }
    return nullptr;
}

// Stops at the first bad row. With no vertices, any triangle is bad; with no triangles, the answer
// is -1.
template <class Index>
int64_t first_bad_row(const Mesh &mesh) {
    const Index *t = static_cast<const Index *>(mesh.triangles);
    const int64_t rows = mesh.triangle_count;
    for (int64_t row = 0; row < rows; ++row) {
        for (int k = 0; k < 3; ++k) {
            const Index i = t[3 * row + k];
            if constexpr (std::is_signed_v<Index>) {
                if (i < 0) return row;
            }
            // Comparing as unsigned 64-bit keeps a huge u64 index, such as 2^63, from turning
            // negative and passing. Negative signed indices have already been caught above.
            if (uint64_t(i) >= uint64_t(mesh.vertex_count)) return row;
        }
    }
    return -1;
}

}  // namespace

KeLP_vertex_fn vertex_callback(const Mesh &mesh) {
    return mesh.vertex_type == VertexType::f32 ? for_index<float>(mesh.index_type)
                                               : for_index<double>(mesh.index_type);
}

int64_t first_bad_triangle(const Mesh &mesh) {
    switch (mesh.index_type) {
        case IndexType::i32: return first_bad_row<int32_t>(mesh);
        case IndexType::i64: return first_bad_row<int64_t>(mesh);
        case IndexType::u32: return first_bad_row<uint32_t>(mesh);
        case IndexType::u64: return first_bad_row<uint64_t>(mesh);
    }
    return -1;
}

}  // namespace kelp_python
