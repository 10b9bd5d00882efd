// The host's triangles as the binding sees them: two arrays it does not
// own, read in place by the library's vertex callback.
#ifndef KELP_PYTHON_MESH_H
#define KELP_PYTHON_MESH_H

#include <cstdint>

#include "KeLP.h"

namespace kelp_python {

enum class VertexType { f32, f64 };
enum class IndexType { i32, i64, u32, u64 };

struct Mesh {
    const void *vertices;   // vertex_count x 3, C order
    const void *triangles;  // triangle_count x 3, C order, every index < vertex_count
    int64_t vertex_count;
    int64_t triangle_count;
    VertexType vertex_type;
    IndexType index_type;
};

// The vertex callback that reads this mesh's element types; user_data is
// the Mesh.
KeLP_vertex_fn vertex_callback(const Mesh &mesh);

// The first row of triangles with an index outside 0 to vertex_count - 1,
// or -1 when every row is in range.
int64_t first_bad_triangle(const Mesh &mesh);

}  // namespace kelp_python

#endif
