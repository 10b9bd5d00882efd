// What a user sees for bad options and bad files: one line on standard
// error, nothing on standard output, no picture, and the exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "mesh_loader.h"
#include "render_run.h"

namespace render_test {
namespace {

// The temporary stream closes at the end of the statement, so the bytes are in the file before any
// run reads it.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// One command line and how it must fail. In the tables below, status 2 goes with refused options
// and status 1 with files that cannot be read or written. The arguments pass through the shell, so
// paths in them carry their own quotes.
struct ErrorCase {
    std::string args;
    int status;
    std::string message;  // part of the one line on standard error
};

// Runs one case and checks status, both output streams and the absence of a picture. The checks
// are EXPECTs, so one failure hides neither the remaining checks nor the cases after it.
void expect_refused(const ErrorCase &c) {
    std::string bmp = scratch("never.bmp");
    // A picture left by an earlier run would otherwise fail the last check.
    std::remove(bmp.c_str());
    // The blank after -o matters: "--no-such-option" contains "-o" too, but followed by "p", so
    // that case still gets the default output.
    bool own_output = c.args.find("-o ") != std::string::npos;
    RunResult r = run_render(c.args + (own_output ? "" : " -o \"" + bmp + "\""));
    SCOPED_TRACE("kelp-render " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, which makes this a prefix test. It also
    // catches an empty error text, which the newline check below would let through, since both of
    // its sides are then npos.
    EXPECT_EQ(r.err.rfind("kelp-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first newline must be the last character, so a second line or a missing line end fails.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    std::ifstream picture(bmp);
    EXPECT_FALSE(picture.good()) << "a picture was written";
}

TEST(RenderErrors, BadOptionValues) {
    // Status 2 for "model.obj --mesh-memory -1" expects the option to be refused before the mesh
    // is opened, as no test here writes that file. The memory limit of 5000000 is refused, while
    // 5000001 is a limit that test_render_identical renders with.
    const ErrorCase cases[] = {
        {"--width 0", 2, "--width"},
        {"--height 20000", 2, "--height"},
        {"--width abc", 2, "--width"},
        {"--threads 0", 2, "--threads"},
        {"--fov 180", 2, "--fov: the field of view must lie above 0 and below 180 degrees"},
        {"--fov 0", 2, "--fov"},
        {"--eye 1,2", 2, "--eye: expected three numbers x,y,z, got '1,2'"},
        {"--target 1,2,x", 2, "--target: expected three numbers"},
        {"--eye 1,1,1 --target 1,1,1", 2, "--eye and --target must be different points"},
        // Finite points whose distance is not: every view direction would
        // come out zero or NaN, and each pixel's rays refused by the library.
        {"--detail 8 --width 96 --height 64 --quiet --eye 1e200,0,0", 2,
         "--eye: the camera at 1e+200,0,0 is too far from the point it looks at"},
        {"--detail 8 --eye -1e300,0,0 --target 1e300,0,0", 2, "is too far from"},
        {"--detail 8 --eye 1e-300,0,0 --target 0,0,0", 2,
         "--eye: the camera at 1e-300,0,0 is too close to the point it looks at (0,0,0)"},
        {"--detail 8 --target 1e200,0,0", 2, "--target: 1e+200,0,0 lies too far from the scene"},
        {"--ao -1", 2, "--ao"},
        {"--memory-limit 5000000", 2,
         "--memory-limit: 5000000 bytes is not a limit the library takes"},
        {"--memory-limit -3", 2, "--memory-limit"},
        {"--surface-threshold 4", 2, "--surface-threshold"},
        {"--layout fast", 2, "--layout"},
        {"model.obj --mesh-memory -1", 2, "--mesh-memory"},
        {"--mesh-memory 100", 2, "--mesh-memory: the built-in scene is not read from a file"},
        {"--up w", 2, "--up"},
        {"--verbose --quiet", 2, "excludes"},
        {"--no-such-option", 2, "--no-such-option"},
        {"-o picture.png", 2, "--output: the picture is written as a BMP file"},
    };
    for (const ErrorCase &c : cases) expect_refused(c);
}

TEST(RenderErrors, BadFiles) {
    // An empty name gives the scratch folder itself with a trailing slash, used below both as a
    // mesh and as an output path.
    std::string dir = scratch("");
    // This file and the next hold valid vertices but no faces, so the complaint must be about
    // triangles, not about reading.
    write_file(scratch("points_only.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    write_file(scratch("lines_only.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n");
    // The explicit length of 24 takes in the zero byte that ends the literal.
    write_file(scratch("not_a_mesh.stl"), std::string("\x13\x37 not a mesh at all \xff\xfe", 24));
    // A binary PLY cut short after its header: assimp crashes on it.
    write_file(scratch("cut_short.ply"),
               "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
               "property float y\nproperty float z\nelement face 1\n"
               "property list uchar int vertex_indices\nend_header\n\x01\x02");
    // ... and loops for ever on one whose header never ends.
    write_file(scratch("endless_header.ply"),
               "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n");
    // Headers that claim a billion vertices in a few bytes: the reader
    // would allocate 12 GB for them before finding the file too short.
    const std::string lying_header =
        "element vertex 1000000000\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // The same false claim in both PLY encodings: the binary file ends right after its header,
    // while the ASCII one goes on with three vertices and one triangle.
    write_file(scratch("lying_binary.ply"),
               "ply\nformat binary_little_endian 1.0\n" + lying_header);
    write_file(scratch("lying_ascii.ply"),
               "ply\nformat ascii 1.0\n" + lying_header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    std::string missing = scratch("missing.obj");
    // Makes sure that the file really is absent, whatever an earlier run left in the folder.
    std::remove(missing.c_str());

    // Two cases pin down which complaint comes first or which status applies: points_only.obj has
    // no triangles, yet with --detail the option error and status 2 win. An output in a folder
    // that does not exist gives status 1, but an output that is itself a folder gives status 2.
    const ErrorCase cases[] = {
        {"\"" + missing + "\"", 1,
         "cannot open mesh file '" + missing + "': No such file or directory"},
        {"\"" + dir + "\"", 1, "it is a directory"},
        {"\"" + scratch("points_only.obj") + "\"", 1, "has no triangles"},
        {"\"" + scratch("lines_only.obj") + "\"", 1, "has no triangles"},
        {"\"" + scratch("not_a_mesh.stl") + "\"", 1, "cannot read mesh file"},
        {"\"" + scratch("cut_short.ply") + "\"", 1, "cannot read mesh file"},
        {"\"" + scratch("endless_header.ply") + "\"", 1, "cannot read mesh file"},
        {"\"" + scratch("points_only.obj") + "\" --detail 10", 2, "--detail"},
        {"--detail 8 -o \"" + scratch("no_such_folder/p.bmp") + "\"", 1, "cannot write picture"},
        {"--detail 8 -o \"" + dir + "\"", 2, "--output"},
    };
    for (const ErrorCase &c : cases) expect_refused(c);

    const char *lying[] = {"lying_binary.ply", "lying_ascii.ply"};
    // Without a budget nothing would stop the reader from trying the huge allocation. A plain
    // return keeps the results of the cases above, where GTEST_SKIP would report the whole test as
    // skipped.
    if (!render::kReaderHasBudget) {
        std::printf("lying PLY headers not tried: this build's mesh reader has no budget\n");
        return;
    }
    // No --mesh-memory is passed, so the 2000 MB in the message is the default budget, well below
    // the 12 GB that the headers claim.
    for (const char *name : lying)
        expect_refused(
            {"\"" + scratch(name) + "\"", 1,
             "cannot read mesh file '" + scratch(name) +
                 "': it needs more than the 2000 MB of memory the mesh reader may take"});
}

// Help is the one run here that must succeed and write to standard output, so it does not go
// through expect_refused. The search is for plain substrings, and "Exit status" stands for the
// text on exit codes rather than an option.
TEST(RenderErrors, HelpExplainsTheOptions) {
    RunResult r = run_render("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *option : {"--output", "--width", "--height", "--threads", "--eye", "--target",
                               "--fov", "--ao", "--memory-limit", "--memory-saving",
                               "--mesh-memory", "--layout", "--verbose", "--quiet", "Exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace render_test
