/*
 * Builds a shell command for the renderer, runs it and turns what it left on disk into values that
 * tests can compare. Output and errors go through temporary files in the scratch folder, which are
 * read whole and then removed. Pictures stay where the caller put them, to be decoded or compared
 * byte by byte. The text helpers pick figures out of the captured output and give -1 where they
 * find none. The mesh writer gathers vertices and faces separately, then writes the OBJ and its
 * MTL side by side.
 */
#include "render_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cctype>
#include <sstream>

#include "KeLP.h"

namespace render_test {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string scratch(const std::string &name) {
    const char *dir = std::getenv("KELP_TEST_TMP");
    return std::string(dir ? dir : ".") + "/" + name;
}

RunResult run_render(const std::string &args) {
    // The process id keeps test programs that share a folder apart, and the serial keeps the runs
    // within one program apart.
    static int serial = 0;
    std::string stem = scratch("run" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::string command = std::string("\"") + KELP_RENDER_EXE + "\" " + args + " >\"" + stem +
                          ".out\" 2>\"" + stem + ".err\"";
    int raw = std::system(command.c_str());
    RunResult r;
    // std::system returns a wait status, not the exit code, so it has to be unpacked; -1 means
    // that no child could be started.
    r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(stem + ".out");
    r.err = slurp(stem + ".err");
    std::remove((stem + ".out").c_str());
    std::remove((stem + ".err").c_str());
    return r;
}

bool read_picture(const std::string &path, Picture &picture) {
    Image *image = KeLPIMAGE_read(path.c_str());
    if (!image) return false;
    picture.width = image->width;
    picture.height = image->height;
    // The cast comes first so that the product is computed in size_t rather than int. The pixels
    // are copied because the image is freed on the next line.
    picture.rgb.assign(image->pixels,
                       image->pixels + static_cast<size_t>(image->width) * image->height * 3);
    KeLPIMAGE_deallocate(image);
    return true;
}

// Two missing or empty files do not count as the same, so a pair of failed runs cannot pass for
// identical pictures.
bool same_bytes(const std::string &a, const std::string &b) {
    std::string x = slurp(a), y = slurp(b);
    return !x.empty() && x == y;
}

// Finds the first " label" and walks back over digits and commas: in "  1,234 shadow" it stops
// before the 1 and yields 1234. A label with no figure right before it gives -1.
int64_t summary_count(const std::string &out, const std::string &label) {
    size_t at = out.find(" " + label);
    if (at == std::string::npos) return -1;
    size_t start = at;
    while (start > 0 &&
           (std::isdigit(static_cast<unsigned char>(out[start - 1])) || out[start - 1] == ','))
        --start;
    std::string digits;
    for (size_t i = start; i < at; ++i)
        if (out[i] != ',') digits += out[i];
    return digits.empty() ? -1 : std::stoll(digits);
}

double last_megabytes(const std::string &text, const std::string &label) {
    double v = -1;
    // Each later match overwrites v, so the last report wins. atof skips the blanks after the
    // colon and stops at the unit.
    for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
        size_t colon = text.find(':', at);
        if (colon != std::string::npos) v = std::atof(text.c_str() + colon + 1);
    }
    return v;
}

std::string write_test_mesh() {
    std::vector<std::array<double, 3>> v;
    std::ostringstream faces;
    auto face = [&](int a, int b, int c) {
        faces << "f " << a + 1 << ' ' << b + 1 << ' ' << c + 1 << '\n';
    };
    auto grid = [&](double size, double y, int n, double z0) {
        int base = static_cast<int>(v.size());
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                v.push_back({-size + 2 * size * i / n, y, z0 - size + 2 * size * j / n});
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Rows hold n + 1 vertices, so c lies one row beyond a. With n = 6, base = 0, j =
                // 2 and i = 1, a is 15 and c is 22.
                int a = base + j * (n + 1) + i, c = a + n + 1;
                face(a, c, a + 1);
                face(a + 1, c, c + 1);
            }
    };
    faces << "usemtl Floor\n";
    grid(4.0, 0.0, 6, 0.0);
    faces << "usemtl Red\n";
    {
        int base = static_cast<int>(v.size());
        for (int k = 0; k < 8; ++k)
            v.push_back(
                {-1.2 + (k & 1 ? 0.8 : -0.8), 0.8 + (k & 2 ? 0.8 : -0.8), (k & 4 ? 0.8 : -0.8)});
        // Bits 0, 1 and 2 of a corner's number choose its x, y and z side. Each row goes round one
        // side of the box, so a cut from its first to its third corner gives two triangles that
        // cover it.
        const int q[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                             {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (auto &f : q) {
            face(base + f[0], base + f[1], base + f[2]);
            face(base + f[0], base + f[2], base + f[3]);
        }
    }
    faces << "usemtl Glass\n";
    {
        const int nu = 16, nv = 10;
        int base = static_cast<int>(v.size());
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i < nu; ++i) {
                double th = M_PI * j / nv, ph = 2 * M_PI * i / nu;
                v.push_back({1.2 + std::sin(th) * std::cos(ph), 1.0 + std::cos(th),
                             0.3 + std::sin(th) * std::sin(ph)});
            }
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                // The modulo closes the ball: at i = 15, b is column 0 of the same row.
                int a = base + j * nu + i, b = base + j * nu + (i + 1) % nu, c = a + nu, d = b + nu;
                // All vertices of the first and last rows sit at a pole, so the triangle with two
                // corners there is left out.
                if (j > 0) face(a, b, c);
                if (j < nv - 1) face(b, d, c);
            }
    }
    faces << "usemtl Window_pane\n";
    grid(1.5, 2.2, 2, -2.5);

    std::string obj = scratch("test_scene.obj"), mtl = scratch("test_scene.mtl");
    std::ofstream m(mtl);
    m << "newmtl Floor\nKd 0.8 0.75 0.6\n"
      << "newmtl Red\nKd 0.8 0.1 0.1\nKs 0.5 0.5 0.5\nNs 40\n"
      << "newmtl Glass\nKd 0.7 0.9 1.0\nd 0.3\n"
      << "newmtl Window_pane\nKd 0.9 0.9 0.6\n";
    std::ofstream o(obj);
    o << "mtllib test_scene.mtl\n";
    // 17 significant digits bring every double back unchanged when it is read again.
    o.precision(17);
    for (auto &p : v) o << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    o << faces.str();
    return obj;
}

}  // namespace render_test
