/*
 * Turns a mesh file, read through assimp, into the arrays of a Scene. load_mesh_here drives it: it
 * tests the path and the PLY header, reads, post-processes down to triangles, checks their number
 * against the limit, and only then passes materials, vertices and triangles to a SceneBuilder. A
 * refusal returns false with a one-line error, while running out of memory leaves as
 * std::bad_alloc.
 */
#include "mesh_loader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace render {
namespace {

// The library numbers at most 134217728 surfaces; one goes to the placeholder.
constexpr size_t kMaxTriangles = 134217727;

// The cast matters where char is signed: bytes of non-ASCII names would be negative, and
// std::tolower is undefined for those.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Matches a word anywhere in the name, ignoring case, so "glass" finds "Window_Glass01". Empty
// words are skipped because they would be found in every name.
bool named_transparent(const std::string &name, const std::vector<std::string> &words) {
    std::string n = lower(name);
    for (const std::string &w : words)
        if (!w.empty() && n.find(lower(w)) != std::string::npos) return true;
    return false;
}

// A property that the file lacks, or whose value is out of range, leaves the default of Material
// in place.
Material convert_material(const aiMaterial &am, const std::vector<std::string> &words) {
    Material m;
    aiString name;
    if (am.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) m.name = name.C_Str();
    aiColor3D c(0.7f, 0.7f, 0.7f);
    if (am.Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS) m.colour = Vec3(c.r, c.g, c.b);
    float opacity = 1.0f;
    if (am.Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS && opacity >= 0.0f && opacity < 1.0f)
        m.opacity = opacity;
    // The words are consulted only when the file's own opacity has not made the material
    // transparent, so an opacity of 0.3 in the file is kept even for a material named "glass".
    if (!m.transparent() && named_transparent(m.name, words)) m.opacity = kNamedGlassOpacity;
    aiColor3D s(0, 0, 0);
    // Specular is a single number here, the mean of the three channels: (0.9, 0.6, 0.3) gives 0.6.
    // Clamping keeps over-bright files within 0 to 1.
    if (am.Get(AI_MATKEY_COLOR_SPECULAR, s) == AI_SUCCESS)
        m.specular = std::clamp((s.r + s.g + s.b) / 3.0, 0.0, 1.0);
    float shininess = 0;
    if (am.Get(AI_MATKEY_SHININESS, shininess) == AI_SUCCESS && shininess > 1.0f)
        m.shininess = std::min(shininess, 1000.0f);
    return m;
}

bool check_readable(const std::string &path, std::string &error) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
        error = "cannot open mesh file '" + path +
                "': " + (ec ? ec.message() : std::string(std::strerror(ENOENT)));
        return false;
    }
    // Directories need their own test, since on Linux fopen can open one for reading and only a
    // later read would fail.
    if (std::filesystem::is_directory(st)) {
        error = "cannot open mesh file '" + path + "': it is a directory";
        return false;
    }
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open mesh file '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    return true;
}

// assimp 5.2 loops for ever on a PLY header that never ends.
bool ply_header_ends(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // At most the first 1 MiB is searched, so a PLY file whose header ends beyond that is refused
    // as well. The resize trims the buffer to what was really read.
    std::string head(1 << 20, '\0');
    head.resize(std::fread(&head[0], 1, head.size(), f));
    std::fclose(f);
    // Other formats pass at once, and so does an empty or very short file, which is left for
    // assimp to judge.
    if (head.compare(0, 3, "ply") != 0 && head.compare(0, 3, "PLY") != 0) return true;
    return head.find("end_header") != std::string::npos;
}

// assimp turns every exception, in reading and in post-processing alike,
// into its what() text. Running out of memory is not the file's fault: it
// goes on as the exception it was.
bool ran_out_of_memory(const Assimp::Importer &importer) {
    // Only the text of the exception survives, so it is compared with what the standard exceptions
    // say of themselves.
    std::string why = importer.GetErrorString();
    return why == std::bad_alloc().what() || why == std::bad_array_new_length().what();
}

}  // namespace

bool load_mesh_here(const std::string &path, const std::vector<std::string> &transparent_words,
                    Scene &scene, std::string &error) {
    if (!check_readable(path, error)) return false;
    if (!ply_header_ends(path)) {
        error = "cannot read mesh file '" + path + "': its PLY header has no end_header";
        return false;
    }

    // The importer owns the aiScene that the pointer below refers to, so it has to outlive the
    // copying into scene.
    Assimp::Importer importer;
    // Points and lines have no area for a ray to hit: leave them out.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // Files without normals get smooth ones, but creases sharper than this
    // keep a hard edge (a cube stays a cube).
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 60.0f);
    // Memory exhaustion is tested first, because it must be thrown and not end up as an error text
    // about the file. Returning false lets the callers return the result directly.
    auto cannot_read = [&] {
        if (ran_out_of_memory(importer)) throw std::bad_alloc();
        std::string why = importer.GetErrorString();
        if (why.empty()) why = "not a mesh file assimp can read";
        error = "cannot read mesh file '" + path + "': " + why;
        return false;
    };
    // Read first, process after: a file without a single polygon is then
    // told apart from one the post-processing chokes on.
    const aiScene *in = importer.ReadFile(path, 0);
    if (!in) return cannot_read();
    // One face with three or more corners is enough to go on, and the loops stop there. A pure
    // point cloud is turned away here with its own message.
    bool polygons = false;
    for (unsigned i = 0; i < in->mNumMeshes && !polygons; ++i)
        for (unsigned f = 0; f < in->mMeshes[i]->mNumFaces && !polygons; ++f)
            polygons = in->mMeshes[i]->mFaces[f].mNumIndices >= 3;
    if (!polygons) {
        error = "mesh file '" + path + "' has no triangles";
        return false;
    }
    in = importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                      aiProcess_GenSmoothNormals | aiProcess_PreTransformVertices |
                                      aiProcess_SortByPType);
    if (!in || (in->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) return cannot_read();

    // Counted ahead of the copying, so that the limit is enforced before any large array is
    // reserved, and in size_t, so that the sum over many meshes does not overflow an int.
    size_t faces = 0;
    for (unsigned i = 0; i < in->mNumMeshes; ++i)
        for (unsigned f = 0; f < in->mMeshes[i]->mNumFaces; ++f)
            if (in->mMeshes[i]->mFaces[f].mNumIndices == 3) ++faces;
    if (faces == 0) {
        error = "mesh file '" + path + "' has no triangles";
        return false;
    }
    if (faces > kMaxTriangles) {
        error = "mesh file '" + path + "' has " + std::to_string(faces) +
                " triangles, more than the library takes (" + std::to_string(kMaxTriangles) + ")";
        return false;
    }

    SceneBuilder b(scene);
    scene.description = path;
    scene.positions.reserve(3 * faces);
    // The extra entry leaves room for the placeholder surface: a cube of 12 triangles reserves 39
    // corners and 13 material numbers.
    scene.corners.reserve(3 * (faces + 1));
    scene.material_of.reserve(faces + 1);
    // Material numbers of the file, shifted past the builder's grey.
    std::vector<int> material(in->mNumMaterials, 0);
    // Materials from index 65535 on are not converted; their entries stay 0, the builder's grey,
    // so their triangles still get a valid number.
    for (unsigned i = 0; i < in->mNumMaterials && i < 65535; ++i)
        material[i] = b.add_material(convert_material(*in->mMaterials[i], transparent_words));

    for (unsigned i = 0; i < in->mNumMeshes; ++i) {
        const aiMesh &mesh = *in->mMeshes[i];
        // Face indices count from 0 within each mesh, while the scene has one vertex list. If 8
        // vertices are already there, index 2 of this mesh becomes 10.
        int first = b.vertex_count();
        for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
            Vec3 p(mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z);
            Vec3 n;
            if (mesh.mNormals) n = Vec3(mesh.mNormals[v].x, mesh.mNormals[v].y, mesh.mNormals[v].z);
            b.add_vertex(p, &n);
        }
        int mat = mesh.mMaterialIndex < material.size() ? material[mesh.mMaterialIndex] : 0;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace &face = mesh.mFaces[f];
            if (face.mNumIndices != 3) continue;
            b.add_triangle(first + static_cast<int>(face.mIndices[0]),
                           first + static_cast<int>(face.mIndices[1]),
                           first + static_cast<int>(face.mIndices[2]), mat);
        }
    }
    // This can only be known after the copying, so scene is already partly filled when false is
    // returned here and must not be used.
    if (scene.bounds.empty()) {
        error = "mesh file '" + path + "' has no triangle with finite coordinates";
        return false;
    }
    return true;
}

}  // namespace render
