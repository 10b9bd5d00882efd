// A triangle mesh read from a file with assimp and held by the host, handed
// to the library through the vertex callback.
#pragma once

#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "KeLP.h"

namespace kelp_bench {

struct MeshScene {
    std::vector<double> xyz;
    std::vector<unsigned> index;
    int surface_count() const { return static_cast<int>(index.size() / 3); }
    static void vertex(int s, void *user, double p0[3], double p1[3], double p2[3]) {
        const auto *m = static_cast<const MeshScene *>(user);
        double *p[3] = {p0, p1, p2};
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a)
                p[v][a] = m->xyz[3 * m->index[3 * static_cast<size_t>(s) + v] + a];
    }
    void declare(Octree *o) {
        KeLPX_define_external_data(&vertex, nullptr, this, surface_count(), o);
    }
    // False when the file cannot be read or holds no triangle.
    bool load(const std::string &path) {
        Assimp::Importer importer;
        const aiScene *scene =
            importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        if (!scene) return false;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            const aiMesh *mesh = scene->mMeshes[m];
            unsigned base = static_cast<unsigned>(xyz.size() / 3);
            for (unsigned v = 0; v < mesh->mNumVertices; ++v)
                for (int a = 0; a < 3; ++a) xyz.push_back(mesh->mVertices[v][a]);
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                if (mesh->mFaces[f].mNumIndices == 3)
                    for (int k = 0; k < 3; ++k) index.push_back(base + mesh->mFaces[f].mIndices[k]);
        }
        return !index.empty();
    }
};

}  // namespace kelp_bench
