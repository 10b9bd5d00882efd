// kelp_array_host: a plain host of the C interface over the same arrays the
// Python module takes, read from raw files. The module's tests compare its
// answers with this host's bit for bit, and its benchmark compares speeds.
//
//   kelp_array_host cast|occluded|visible|all_hits DIR [options]
//
// DIR holds vertices.f64 (V x 3 doubles), triangles.i32 (F x 3 ints) and
// origins.f64 and directions.f64 (N x 3), or points_a.f64 and points_b.f64
// for visible. The answers go back into DIR: t.f64, ids.i32, points.f64,
// normals.f64 and barycentrics.f64 (cast); occluded.u8; visible.u8;
// counts.i32, t.f64 and ids.i32 (all_hits, N x max-hits). A line of JSON on
// standard output gives the timings.
//
// Options: --threads N (one octree each, locked one after another after
// srand(1)), --layout packed|default, --size-limit BYTES, --memory-saving,
// --threshold T, --max-hits K, --max-distance D, --passes P (the batch is
// traced P times; the answers are the last pass's), --first R (only: the
// seconds from the arrays to the first R answers on one octree).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "KeLP.h"
#include "../src/ray_setup.h"

namespace {

// Whole raw files are loaded into flat arrays, the rows are traced through KeLP octrees, and the
// answers go back to raw files with a JSON line of timings. main parses the options, loads the
// arrays, sizes the answer vectors and then has make_octree build one octree per worker. The
// workers share the input arrays and one Answers, and trace_rows writes just the rows it was
// given, so no lock is needed. The answers must be sized before tracing starts, and the workers
// joined before anything is written or freed.
template <class T>
std::vector<T> read_file(const std::string &path) {
    std::vector<T> data;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "kelp_array_host: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // Integer division drops a trailing partial element: 25 bytes read as doubles give 3 values.
    data.resize(size_t(bytes) / sizeof(T));
    // An empty file skips fread, since an empty vector may have no buffer to pass, and comes back
    // as an empty array.
    if (!data.empty() && std::fread(data.data(), sizeof(T), data.size(), f) != data.size()) {
        std::fprintf(stderr, "kelp_array_host: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
    return data;
}

// The bytes are written in the machine's own layout with no header, so a reader has to know the
// element type and row width. An empty vector leaves an empty file, and a failure ends the process
// with status 1.
template <class T>
void write_file(const std::string &path, const std::vector<T> &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || (!data.empty() && std::fwrite(data.data(), sizeof(T), data.size(), f) != data.size())) {
        std::fprintf(stderr, "kelp_array_host: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// Every octree gets the address of the same Arrays as its user data. It has to outlive the octrees
// and stay unchanged while they may still call read_vertices.
struct Arrays {
    std::vector<double> vertices;
    std::vector<int32_t> triangles;
};

// Surface s owns three consecutive indices, and each index picks three consecutive doubles:
// surface 2 reads indices 6 to 8, and vertex 5 is doubles 15 to 17. The indices must lie within
// the vertex array. Widening to size_t before multiplying keeps the offsets from overflowing an
// int.
void read_vertices(int s, void *user, double p0[3], double p1[3], double p2[3]) {
    const auto *a = static_cast<const Arrays *>(user);
    const int32_t *t = a->triangles.data() + 3 * size_t(s);
    double *p[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) p[k][c] = a->vertices[3 * size_t(t[k]) + c];
}

enum class Query { cast, occluded, visible, all_hits };

// The defaults of size_limit (-1), threshold (0) and first (0) mean "not asked for". A size limit
// of 0 is a real value and is passed on.
struct Options {
    std::string query, dir;
    Query kind = Query::cast;  // the query, decided once and not per row
    int threads = 1;
    bool packed = true;
    long long size_limit = -1;
    bool memory_saving = false;
    int threshold = 0;
    int max_hits = 1;
    double max_distance = std::numeric_limits<double>::infinity();
    int passes = 1;
    long first = 0;
};

// The settings go in before the surfaces are declared and the octree is locked. The state of rand
// is shared by the whole process, so reseeding before each lock starts every octree from the same
// sequence; this holds only while octrees are made one after another.
Octree *make_octree(Arrays &arrays, const Options &o) {
    Octree *octree = KeLP_initialize_octree();
    if (o.size_limit >= 0) KeLP_set_parameters(int(o.size_limit), 0, octree);
    if (o.memory_saving) KeLPMEMORY_set(octree);
    if (o.threshold > 0) KeLP_set_surface_threshold(o.threshold, octree);
    KeLP_set_packed_leaves(o.packed, octree);
    KeLPX_define_external_data(read_vertices, nullptr, &arrays, int(arrays.triangles.size() / 3),
                               octree);
    std::srand(1);
    KeLP_lock_octree(octree);
    return octree;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The answers of every query, row by row.
struct Answers {
    std::vector<double> t, points, normals, barycentrics;
    std::vector<int32_t> ids, counts;
    // Bytes rather than vector<bool>, which packs bits: workers can then write neighbouring rows
    // at the same time without touching the same memory.
    std::vector<uint8_t> flags;
};

// Answers rows begin up to, but not including, end. For the visible query, origins and directions
// hold the two end points of each row instead. An octree may be in use by one call at a time here,
// which main ensures by giving each worker its own.
void trace_rows(const Options &o, Octree *octree, const std::vector<double> &origins,
                const std::vector<double> &directions, size_t begin, size_t end, Answers &a) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int k = o.max_hits;
    // The slots are reused from row to row, so entries past the current row's hit count may be
    // left over from an earlier row and must not be read.
    std::vector<Ray> slots(o.kind == Query::all_hits ? size_t(k) : 0);
    // One ray and one result for all the rows, as the module keeps them:
    // start_ray sets every field a trace reads.
    Ray ray{}, hit{};
    for (size_t i = begin; i < end; ++i) {
        if (o.kind == Query::visible) {
            double from[3], to[3];
            bool finite = true;
            for (int c = 0; c < 3; ++c) {
                from[c] = origins[3 * i + c];
                to[c] = directions[3 * i + c];
                finite = finite && std::isfinite(from[c]) && std::isfinite(to[c]);
            }
            // A zero from KeLP_visibility is stored as 1. A row with a NaN or infinite coordinate
            // is stored as 0 without asking the library.
            a.flags[i] = finite && KeLP_visibility(from, 0, to, 0, octree) == 0;
            continue;
        }
        double unit[3];
        // unit is only handed to start_ray once unit_direction has accepted the row. A row that
        // either helper turns down is not traced and gets the same answer as a miss.
        const bool traced = kelp_python::unit_direction(&directions[3 * i], unit) &&
                            kelp_python::start_ray(ray, octree, &origins[3 * i], unit, o.max_distance);
        if (o.kind == Query::cast) {
            // hit keeps its contents between rows, so its fields are read only when this row found
            // something; a miss is written as infinity, -1 and NaN.
            const bool found = traced && KeLP_ray_trace(&ray, &hit);
            a.t[i] = found ? hit.hit_distance : inf;
            a.ids[i] = found ? hit.hit_surface : -1;
            for (int c = 0; c < 3; ++c) {
                a.points[3 * i + c] = found ? hit.origin[c] : nan;
                a.normals[3 * i + c] = found ? hit.hit_normal[c] : nan;
                a.barycentrics[3 * i + c] = found ? hit.hit_barycentric[c] : nan;
            }
        } else if (o.kind == Query::occluded) {
            a.flags[i] = traced && KeLP_shadow_trace(&ray, o.max_distance);
        } else {
            const int found = traced ? KeLP_multiray_trace(&ray, slots.data(), k, kelp_python::pass_through) : 0;
            a.counts[i] = found;
            // Each row fills all k places, padding after the hits. With k = 4 and 2 hits, row 3
            // owns places 12 to 15: 12 and 13 take the hits, 14 and 15 get infinity and -1.
            for (int j = 0; j < k; ++j) {
                a.t[i * k + j] = j < found ? slots[j].hit_distance : inf;
                a.ids[i * k + j] = j < found ? slots[j].hit_surface : -1;
            }
        }
    }
}

Options parse(int argc, char **argv) {
    Options o;
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelp_array_host cast|occluded|visible|all_hits DIR [options]\n");
        std::exit(2);
    }
    o.query = argv[1];
    o.dir = argv[2];
    if (o.query == "cast") o.kind = Query::cast;
    else if (o.query == "occluded") o.kind = Query::occluded;
    else if (o.query == "visible") o.kind = Query::visible;
    else if (o.query == "all_hits") o.kind = Query::all_hits;
    else {
        std::fprintf(stderr, "kelp_array_host: unknown query %s\n", o.query.c_str());
        std::exit(2);
    }
    for (int i = 3; i < argc; ++i) {
        const std::string name = argv[i];
        // Taking a value advances i, so the loop does not go on to treat that value as an option
        // name.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kelp_array_host: %s needs a value\n", name.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // atoi gives 0 for text that is not a number, and the lower bound turns this into one
        // thread.
        if (name == "--threads") o.threads = std::max(1, std::atoi(value()));
        else if (name == "--layout") o.packed = std::strcmp(value(), "default") != 0;
        else if (name == "--size-limit") o.size_limit = std::atoll(value());
        else if (name == "--memory-saving") o.memory_saving = true;
        else if (name == "--threshold") o.threshold = std::atoi(value());
        else if (name == "--max-hits") o.max_hits = std::max(1, std::atoi(value()));
        else if (name == "--max-distance") o.max_distance = std::strtod(value(), nullptr);
        else if (name == "--passes") o.passes = std::max(1, std::atoi(value()));
        else if (name == "--first") o.first = std::atol(value());
        else {
            std::fprintf(stderr, "kelp_array_host: unknown option %s\n", name.c_str());
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parse(argc, argv);
    KeLP_VERBOSE = nullptr;
    KeLP_WARNING = stderr;
    KeLP_ERROR = stderr;
    Arrays arrays{read_file<double>(o.dir + "/vertices.f64"), read_file<int32_t>(o.dir + "/triangles.i32")};
    const bool pairs = o.kind == Query::visible;
    const std::vector<double> origins = read_file<double>(o.dir + (pairs ? "/points_a.f64" : "/origins.f64"));
    const std::vector<double> directions =
        read_file<double>(o.dir + (pairs ? "/points_b.f64" : "/directions.f64"));
    // The row count comes from the first array alone; the second must hold at least as many rows.
    const size_t rows = origins.size() / 3;
    const size_t k = size_t(o.max_hits);

    Answers a;
    if (o.kind == Query::cast) {
        a.t.resize(rows);
        a.ids.resize(rows);
        a.points.resize(3 * rows);
        a.normals.resize(3 * rows);
        a.barycentrics.resize(3 * rows);
    } else if (o.kind == Query::all_hits) {
        a.counts.resize(rows);
        a.t.resize(rows * k);
        a.ids.resize(rows * k);
    } else {
        a.flags.resize(rows);
    }

    // The clock covers building the octree as well as tracing, on this thread alone. This mode
    // returns before any answer file is written.
    if (o.first > 0) {
        const auto t0 = std::chrono::steady_clock::now();
        Octree *octree = make_octree(arrays, o);
        trace_rows(o, octree, origins, directions, 0, std::min<size_t>(rows, size_t(o.first)), a);
        const double seconds = seconds_since(t0);
        std::printf("{\"query\": \"%s\", \"first\": %ld, \"seconds_to_first\": %.6f}\n", o.query.c_str(),
                    o.first, seconds);
        KeLP_free(octree);
        return 0;
    }

    std::vector<Octree *> octrees;
    const auto t0 = std::chrono::steady_clock::now();
    // lock_seconds is the total for all the octrees, not the time for one.
    for (int i = 0; i < o.threads; ++i) octrees.push_back(make_octree(arrays, o));
    const double lock_seconds = seconds_since(t0);
    std::vector<double> pass_seconds;
    // The octrees are kept from pass to pass, so later passes find the cells that earlier ones
    // built. Each pass overwrites the answers of the one before.
    for (int p = 0; p < o.passes; ++p) {
        std::atomic<size_t> next{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < o.threads; ++w) {
            // w is captured by value because the loop changes it while workers are starting. The
            // references stay valid because the join comes before next and the other locals go
            // away.
            workers.emplace_back([&, w] {
                for (;;) {
                    // Each fetch_add hands a block of 256 rows to one worker. With 600 rows the
                    // blocks start at 0, 256 and 512, the last one cut to 88 rows; a worker that
                    // draws 768 or more stops.
                    const size_t begin = next.fetch_add(256);
                    if (begin >= rows) break;
                    trace_rows(o, octrees[w], origins, directions, begin, std::min(rows, begin + 256), a);
                }
            });
        }
        for (std::thread &t : workers) t.join();
        pass_seconds.push_back(seconds_since(start));
    }
    long long octree_bytes = 0;
    for (Octree *octree : octrees) {
        KeLP_SizeReport r;
        KeLP_get_size_report(&r, octree);
        octree_bytes += r.total;
    }
    struct rusage usage;
    // Peak memory is read before the files are written. Linux reports ru_maxrss in kilobytes,
    // hence the factor of 1024 when it is printed.
    getrusage(RUSAGE_SELF, &usage);

    const std::string d = o.dir + "/";
    if (o.kind == Query::cast) {
        write_file(d + "t.f64", a.t);
        write_file(d + "ids.i32", a.ids);
        write_file(d + "points.f64", a.points);
        write_file(d + "normals.f64", a.normals);
        write_file(d + "barycentrics.f64", a.barycentrics);
    } else if (o.kind == Query::all_hits) {
        write_file(d + "counts.i32", a.counts);
        write_file(d + "t.f64", a.t);
        write_file(d + "ids.i32", a.ids);
    } else {
        // The query's name doubles as the file name, which is why the text is kept beside the
        // enum.
        write_file(d + o.query + ".u8", a.flags);
    }
    std::printf("{\"query\": \"%s\", \"rays\": %zu, \"threads\": %d, \"lock_seconds\": %.6f, "
                "\"pass_seconds\": [", o.query.c_str(), rows, o.threads, lock_seconds);
    // The separator goes before every entry but the first, which keeps the JSON array valid for
    // any number of passes.
    for (size_t p = 0; p < pass_seconds.size(); ++p)
        std::printf("%s%.6f", p ? ", " : "", pass_seconds[p]);
    std::printf("], \"octree_bytes\": %lld, \"peak_rss_bytes\": %lld}\n", octree_bytes,
                (long long)usage.ru_maxrss * 1024);
    for (Octree *octree : octrees) KeLP_free(octree);
    return 0;
}
