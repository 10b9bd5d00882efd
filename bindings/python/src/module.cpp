// The Python module kelp._kelp: numpy arrays in and out, the checks of
// everything Python hands over, and the GIL released while rays are traced.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KeLP.h"
#include "batch.h"
#include "mesh.h"
#include "octree_pool.h"
#include "queries.h"
#include "usable_cores.h"

namespace py = pybind11;
using namespace kelp_python;

namespace {

// Equals 2 to the 27th, so a triangle's row number fits the int32_t ids of HitArrays. The
// constructor's error message spells the number out as text, so the two must change together.
constexpr int64_t kMostTriangles = 134217728;  // what the library declares at most
// The limit itself is refused: the constructor accepts 5000001 but not 5000000, and its message
// quotes the first accepted value as text.
constexpr int64_t kSmallestLimit = 5000000;

// The limit a new octree starts with, as the library sets it: what stats()
// reports before any query has made an octree.
int64_t library_default_limit() {
    // The octree is made and freed only to read its size_limit field, so no scene or pool takes
    // part in this.
    Octree *o = KeLP_initialize_octree();
    KeLP_SizeReport r{};
    KeLP_get_size_report(&r, o);
    KeLP_free(o);
    return r.size_limit;
}

// Writes a shape the way Python prints a tuple: "(5, 3)" for two dimensions, "(5,)" with the
// trailing comma for one, and "()" for a plain number.
std::string shape_text(const py::array &a) {
    std::string s = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (d) s += ", ";
        s += std::to_string(a.shape(d));
    }
    return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array &a) { return py::str(a.dtype()).cast<std::string>(); }

// An existing array is borrowed without a copy, whatever its type and layout, so that the Scene
// constructor can judge the caller's own memory. Other values, such as nested lists, are turned
// into a new array.
py::array as_array(const py::object &value) {
    if (py::isinstance<py::array>(value)) return py::reinterpret_borrow<py::array>(value);
    return py::array::ensure(value);
}

// The rows argument is only the letter shown in the message. Zero rows pass when the shape is (0,
// 3), but an empty list converts to shape (0,) and is refused.
void require_rows_of_three(const py::array &a, const char *name, const char *rows) {
    if (a.ndim() != 2 || a.shape(1) != 3)
        throw py::value_error(std::string(name) + " must have shape (" + rows + ", 3), got " +
                              shape_text(a));
}

// A query's own array of 3-vectors, as C-ordered doubles (converted if need be).
py::array_t<double> query_rows(const py::object &value, const char *name) {
    // forcecast lets integers and float32 through as doubles, and c_style packs strided or
    // transposed input. An array that already fits is used as it is, so the result may share the
    // caller's memory.
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
    // ensure() reports a failed conversion with a null array, not an exception, so this test must
    // come before the shape is read.
    if (!a) {
        PyErr_Clear();
        throw py::value_error(std::string(name) + " must be an array of numbers");
    }
    require_rows_of_three(a, name, "N");
    return a;
}

// The value of an integer argument (anything with __index__, numpy's
// integers too), clamped to the range of long long; TypeError for others.
long long integer_argument(const py::object &value, const char *name) {
    // A float such as 2.0 has no __index__ and is refused here, rather than being cut down to an
    // integer without notice.
    if (!PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an integer, got " + Py_TYPE(value.ptr())->tp_name);
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    // A value too large for long long sets overflow and raises no Python error. For example 10**30
    // gives overflow 1 and comes back as the largest long long, which the callers' range checks
    // then refuse or cap.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    return overflow > 0 ? std::numeric_limits<long long>::max()
                        : overflow < 0 ? std::numeric_limits<long long>::min() : v;
}

// Error messages print the caller's own object through this, so an integer that was clamped for
// the check still shows its full digits.
std::string text_of(const py::object &value) { return py::str(value).cast<std::string>(); }

int thread_count(const py::object &threads) {
    if (threads.is_none()) return kelp_host::usable_cores();
    const long long n = integer_argument(threads, "threads");
    if (n < 1) throw py::value_error("threads must be at least 1, got " + text_of(threads));
    // A request above 1024 is lowered, not refused: threads=5000 gives 1024. This is only an upper
    // bound, since run_batch starts fewer workers for a small batch.
    return int(std::min<long long>(n, 1024));
}

// Calls progress(rows newly done) and turns Ctrl-C into KeyboardInterrupt;
// never throws into the batch, which must join its threads.
class Watch {
public:
    explicit Watch(py::object progress) : progress_(std::move(progress)) {}
    // The function returned keeps a pointer to this Watch, so the Watch must outlive the batch
    // that calls it. run() ensures that by holding both in one scope.
    Supervisor supervisor() {
        return [this](int64_t done) {
            // The batch runs with the GIL released, so it is taken again before any Python object
            // is touched. It is declared outside the try block so that it is still held while a
            // caught exception is stored or destroyed.
            py::gil_scoped_acquire gil;
            try {
                // Progress receives differences, not totals: reports of 512 and then 1280 rows
                // finished become calls with 512 and 768. A report with no new rows makes no call,
                // but signals are still checked below.
                if (!progress_.is_none() && done > reported_) {
                    progress_(done - reported_);
                    // Moved on only after the callable has returned, so rows whose report raised
                    // an error are not counted as reported.
                    reported_ = done;
                }
                // Python runs its signal handlers only when asked to from the main thread. Without
                // this call Ctrl-C would wait until the whole batch had ended.
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            } catch (py::error_already_set &e) {
                // run_batch goes on calling the supervisor while its workers finish their last
                // chunks, so a second error can arrive after the stop. The first one is kept, as
                // it is what stopped the batch.
                if (!error_) error_.emplace(std::move(e));
                return false;
            }
            return true;
        };
    }
    // Raises what stopped the batch, if anything did.
    void raise_if_stopped(bool completed) {
        // The stored error is tested before completed, because run_batch ignores the answer to its
        // final report. An exception raised there leaves completed true and must still reach the
        // caller.
        if (error_) {
            py::error_already_set e = std::move(*error_);
            error_.reset();
            throw e;
        }
        if (!completed) throw std::runtime_error("the batch was stopped");
    }

private:
    py::object progress_;
    int64_t reported_ = 0;
    std::optional<py::error_already_set> error_;
};

// The arrays of a query's hits, rows of the given leading shape, and the
// dict they are returned in.
struct HitArrays {
    py::array_t<double> t, points, normals, barycentrics;
    py::array_t<int32_t> ids;
    // The vector is taken by value because the body extends it: {N} becomes {N, 3} for the vector
    // columns, and {N, K} becomes {N, K, 3}. The distances and ids are built first, from the shape
    // without the 3.
    explicit HitArrays(std::vector<py::ssize_t> rows) : t(rows), ids(rows) {
        rows.push_back(3);
        points = py::array_t<double>(rows);
        normals = py::array_t<double>(rows);
        barycentrics = py::array_t<double>(rows);
    }
    // Hands out raw pointers so that workers can write results without the GIL. They stay valid
    // only while this HitArrays, or a dict made from it, keeps the arrays alive.
    HitRows columns() {
        return {t.mutable_data(), ids.mutable_data(), points.mutable_data(), normals.mutable_data(),
                barycentrics.mutable_data()};
    }
    // The dict takes references to the same arrays, so no hit data is copied.
    py::dict as_dict() const {
        py::dict d;
        d["t_hit"] = t;
        d["primitive_ids"] = ids;
        d["points"] = points;
        d["normals"] = normals;
        d["barycentrics"] = barycentrics;
        return d;
    }
};

// Ties one mesh to a pool of octrees. The constructor checks the arrays once and then builds the
// pool. Each query converts its input and allocates its output under the GIL, then passes a batch
// to run(), which releases the GIL, takes the scene's lock and traces. Results are returned only
// if run() did not throw, so a stopped batch never hands back partly filled arrays.
class Scene {
public:
    Scene(const py::object &vertices, const py::object &triangles, const py::object &size_limit,
          bool memory_saving, const py::object &threshold, bool packed)
        : vertices_(as_array(vertices)), triangles_(as_array(triangles)) {
        require_rows_of_three(vertices_, "vertices", "V");
        require_rows_of_three(triangles_, "triangles", "F");
        Mesh mesh{};
        // These tests compare element types and convert nothing, so an integer vertex array is
        // refused instead of being copied. The type found here selects how the raw memory is read
        // later.
        if (py::isinstance<py::array_t<double>>(vertices_)) {
            mesh.vertex_type = VertexType::f64;
        } else if (py::isinstance<py::array_t<float>>(vertices_)) {
            mesh.vertex_type = VertexType::f32;
        } else {
            throw py::value_error("vertices must be float64 or float32, got " + dtype_text(vertices_));
        }
        if (py::isinstance<py::array_t<int32_t>>(triangles_)) {
            mesh.index_type = IndexType::i32;
        } else if (py::isinstance<py::array_t<int64_t>>(triangles_)) {
            mesh.index_type = IndexType::i64;
        } else if (py::isinstance<py::array_t<uint32_t>>(triangles_)) {
            mesh.index_type = IndexType::u32;
        } else if (py::isinstance<py::array_t<uint64_t>>(triangles_)) {
            mesh.index_type = IndexType::u64;
        } else {
            throw py::value_error("triangles must be int32, int64, uint32 or uint64, got " +
                                  dtype_text(triangles_));
        }
        const auto contiguous = py::array::c_style;
        // The mesh is passed on as bare pointers with no strides, so a transposed array or a slice
        // with a step would be read at the wrong places.
        if (!(vertices_.flags() & contiguous))
            throw py::value_error("vertices must be C-contiguous (np.ascontiguousarray gives a copy that is)");
        if (!(triangles_.flags() & contiguous))
            throw py::value_error("triangles must be C-contiguous (np.ascontiguousarray gives a copy that is)");
        mesh.vertices = vertices_.data();
        mesh.triangles = triangles_.data();
        mesh.vertex_count = vertices_.shape(0);
        mesh.triangle_count = triangles_.shape(0);
        if (mesh.triangle_count > kMostTriangles)
            throw py::value_error("a scene holds at most 134217728 triangles, got " +
                                  std::to_string(mesh.triangle_count));
        // This reads the index memory directly, so it has to follow the type, shape and contiguity
        // checks. With no vertices every triangle row is bad; with no triangles the result is -1
        // and the scene is accepted.
        const int64_t bad = first_bad_triangle(mesh);
        if (bad >= 0) {
            throw py::value_error("triangles row " + std::to_string(bad) + " " +
                                  py::str(triangles_[py::int_(bad)]).cast<std::string>() +
                                  " has an index outside 0 to " +
                                  std::to_string(mesh.vertex_count - 1));
        }

        // Minus one marks a limit the caller did not give, which stats() relies on. Zero cannot
        // serve for that, since it is a valid request for no limit.
        settings_.size_limit = -1;
        if (!size_limit.is_none()) {
            const long long limit = integer_argument(size_limit, "size_limit");
            if (limit < 0 || (limit > 0 && limit <= kSmallestLimit) ||
                limit > std::numeric_limits<int>::max())
                throw py::value_error("size_limit must be 0 (no limit) or from 5000001 to 2147483647 bytes, got " +
                                      text_of(size_limit));
            settings_.size_limit = limit;
        }
        settings_.memory_saving = memory_saving;
        // Zero means not given here; it cannot be confused with a caller's value, as those start
        // at 5.
        settings_.threshold = 0;
        if (!threshold.is_none()) {
            const long long t = integer_argument(threshold, "threshold");
            if (t < 5 || t > std::numeric_limits<int>::max())
                throw py::value_error("threshold must be at least 5, got " + text_of(threshold));
            settings_.threshold = int(t);
        }
        settings_.packed = packed;
        // Built last, so a failed check above leaves no pool behind.
        pool_ = std::make_unique<OctreePool>(mesh, settings_);
    }

    py::dict cast_rays(const py::object &origins, const py::object &directions,
                       const py::object &max_distance, const py::object &threads,
                       const py::object &progress) {
        // The rays hold pointers into the arrays owned by q, so q must stay in scope until run()
        // returns.
        Query q(origins, directions, max_distance);
        HitArrays hits({py::ssize_t(q.rays.count)});
        const HitRows out = hits.columns();
        // Read before run(), because looking at a Python argument needs the GIL and the batch runs
        // without it.
        const int workers = thread_count(threads);
        run(progress, [&](const Supervisor &s) {
            return kelp_python::cast_rays(*pool_, q.rays, out, workers, s);
        });
        return hits.as_dict();
    }

    py::array_t<bool> occluded(const py::object &origins, const py::object &directions,
                               const py::object &max_distance, const py::object &threads,
                               const py::object &progress) {
        Query q(origins, directions, max_distance);
        py::array_t<bool> out(q.rays.count);
        bool *o = out.mutable_data();
        const int workers = thread_count(threads);
        run(progress, [&](const Supervisor &s) {
            return kelp_python::occluded(*pool_, q.rays, o, workers, s);
        });
        return out;
    }

    py::array_t<bool> visible(const py::object &points_a, const py::object &points_b,
                              const py::object &threads, const py::object &progress) {
        auto a = query_rows(points_a, "points_a");
        auto b = query_rows(points_b, "points_b");
        // Rows are paired one to one with no broadcasting, so a single point against many has to
        // be repeated by the caller.
        if (a.shape(0) != b.shape(0))
            throw py::value_error("points_a and points_b must have the same number of rows, got " +
                                  std::to_string(a.shape(0)) + " and " + std::to_string(b.shape(0)));
        py::array_t<bool> out(a.shape(0));
        bool *o = out.mutable_data();
        const int workers = thread_count(threads);
        const py::ssize_t rows = a.shape(0);
        run(progress, [&](const Supervisor &s) {
            // data() only reads a pointer from the array, so it can be called here without the
            // GIL; a and b outlive the batch.
            return kelp_python::visible(*pool_, a.data(), b.data(), rows, o, workers, s);
        });
        return out;
    }

    py::dict all_hits(const py::object &origins, const py::object &directions, long max_hits,
                      const py::object &max_distance, const py::object &threads,
                      const py::object &progress) {
        if (max_hits < 1 || max_hits > 1000000)
            throw py::value_error("max_hits must be from 1 to 1000000, got " + std::to_string(max_hits));
        Query q(origins, directions, max_distance);
        const py::ssize_t n = q.rays.count;
        py::array_t<int32_t> counts(n);
        // Space for max_hits hits is allocated for every ray, however few it meets. One slot takes
        // 84 bytes over the five arrays (8 + 4 + 3 x 24), so 1000 rays with max_hits 100 need 8.4
        // MB.
        HitArrays hits({n, py::ssize_t(max_hits)});
        const MultiHitRows out{int(max_hits), counts.mutable_data(), hits.columns()};
        const int workers = thread_count(threads);
        run(progress, [&](const Supervisor &s) {
            return kelp_python::all_hits(*pool_, q.rays, out, workers, s);
        });
        py::dict d = hits.as_dict();
        d["counts"] = counts;
        return d;
    }

    py::dict stats() {
        // stats() takes the same lock as a query, so a call from a progress callable would
        // otherwise wait on its own thread for ever.
        refuse_reentry();
        std::vector<KeLP_SizeReport> reports;
        {
            // The GIL goes before the lock is requested, since the query holding the lock needs
            // the GIL for its supervisor. Plain C reports are gathered here, and the Python dicts
            // are built once the GIL is back.
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> hold(busy_);
            for (Octree *o : pool_->made()) {
                KeLP_SizeReport r;
                KeLP_get_size_report(&r, o);
                reports.push_back(r);
            }
        }
        py::list each;
        long long bytes = 0, records = 0, nodes = 0, packed = 0, masks = 0, limit = 0;
        for (const KeLP_SizeReport &r : reports) {
            py::dict one;
            one["bytes"] = r.total;
            one["records"] = r.records;
            one["nodes"] = r.nodes;
            one["packed"] = r.packed;
            one["masks"] = r.masks;
            one["limit"] = r.size_limit;
            one["memblocks"] = r.memblocks;
            one["locked"] = bool(r.locked);
            each.append(one);
            bytes += r.total;
            records += r.records;
            nodes += r.nodes;
            packed += r.packed;
            masks += r.masks;
            // The sizes are summed but the limit is not, as it applies to each octree: two octrees
            // limited to 2000000000 bytes still report 2000000000.
            limit = std::max(limit, r.size_limit);
        }
        if (reports.empty())
            limit = settings_.size_limit >= 0 ? settings_.size_limit : library_default_limit();
        py::dict d;
        d["octrees"] = py::int_(reports.size());
        d["bytes"] = bytes;
        d["records"] = records;
        d["nodes"] = nodes;
        d["packed"] = packed;
        d["masks"] = masks;
        d["limit"] = limit;
        d["per_octree"] = each;
        return d;
    }

    // Returns the array the scene reads from, not a copy: the caller's own object if an array was
    // given, or the converted one otherwise.
    const py::array &vertices() const { return vertices_; }
    const py::array &triangles() const { return triangles_; }

private:
    // The rows of one ray query, converted and checked.
    struct Query {
        py::array_t<double> origins, directions;
        // Of the type ensure() gives, so that a failed conversion stays null
        // for the check below (assigning it to another array_t throws).
        py::array_t<double, py::array::c_style | py::array::forcecast> limits;
        RayRows rays{};
        Query(const py::object &o, const py::object &d, const py::object &max_distance)
            : origins(query_rows(o, "origins")), directions(query_rows(d, "directions")) {
            if (origins.shape(0) != directions.shape(0))
                throw py::value_error("origins and directions must have the same number of rows, got " +
                                      std::to_string(origins.shape(0)) + " and " +
                                      std::to_string(directions.shape(0)));
            // None is no limit, as the default; numpy would make it NaN, a miss.
            const py::object limit =
                max_distance.is_none() ? py::float_(std::numeric_limits<double>::infinity()) : max_distance;
            limits = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(limit);
            if (!limits) {
                PyErr_Clear();
                throw py::value_error("max_distance must be a number or an array of numbers");
            }
            // A plain number becomes an array of no dimensions, and that one value serves every
            // ray. A list of one number does not count as shared: [2.0] with five rays is refused
            // with shape (1,).
            const bool shared = limits.ndim() == 0;
            if (!shared && !(limits.ndim() == 1 && limits.shape(0) == origins.shape(0)))
                throw py::value_error("max_distance must be a number or have shape (N,) = (" +
                                      std::to_string(origins.shape(0)) + ",), got " + shape_text(limits));
            rays = {origins.data(), directions.data(), limits.data(), shared, origins.shape(0)};
        }
    };

    // The progress callable and signal handlers run on the querying thread
    // while it holds the scene: a call from them would wait for itself.
    void refuse_reentry() const {
        // A default thread id matches no running thread, so an idle scene passes. Another thread's
        // query also passes and then waits its turn at busy_.
        if (querying_thread_.load() == std::this_thread::get_id())
            throw std::runtime_error(
                "this scene is running a query on this thread: a progress callable or signal "
                "handler may not call the scene whose batch it watches");
    }

    template <class Batch>
    void run(const py::object &progress, Batch batch) {
        refuse_reentry();
        Watch watch(progress);
        bool completed;
        {
            // The order matters: a thread that waited for busy_ with the GIL in hand would block
            // the running query's supervisor, and neither could go on. At the end of the block the
            // lock is released first and the GIL taken back after it.
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> hold(busy_);
            querying_thread_ = std::this_thread::get_id();
            completed = batch(watch.supervisor());
            // Cleared while busy_ is still held; after the unlock, this could wipe out the id that
            // the next query had just stored.
            querying_thread_ = std::thread::id();
        }
        // Outside the block, because raising a Python exception needs the GIL.
        watch.raise_if_stopped(completed);
    }

    py::array vertices_, triangles_;  // the host's arrays, read in place
    OctreeSettings settings_{};
    // Declared after the arrays, so it is destroyed before them and the octrees never outlast the
    // memory they read.
    std::unique_ptr<OctreePool> pool_;
    std::mutex busy_;  // one query at a time per scene: each octree takes one caller
    std::atomic<std::thread::id> querying_thread_{};  // the thread holding busy_, if any
};

}  // namespace

// Runs once at import. The output streams set here belong to the library as a whole, so they apply
// to all scenes in the process.
PYBIND11_MODULE(_kelp, m) {
    m.doc() = "libKeLP ray queries over numpy arrays (see the kelp package)";
    // Reports of locks and compressions stay quiet; refusals, which the
    // module's checks should make impossible, still show.
    KeLP_VERBOSE = nullptr;
    KeLP_WARNING = stderr;
    KeLP_ERROR = stderr;
    m.attr("library_version") = py::str(std::to_string(KELP_VERSION_MAJOR) + "." +
                                        std::to_string(KELP_VERSION_MINOR) + "." +
                                        std::to_string(KELP_VERSION_PATCH));
    m.def("usable_cores", &kelp_host::usable_cores, "The cores this process may run on.");
    // No binding releases the GIL by itself, as the methods need it to convert arguments and build
    // results; run() and stats() release it around the work in between. The infinite default of
    // max_distance gives the same result as passing None.
    py::class_<Scene>(m, "Scene")
        .def(py::init<const py::object &, const py::object &, const py::object &, bool,
                      const py::object &, bool>(),
             py::arg("vertices"), py::arg("triangles"), py::kw_only(),
             py::arg("size_limit") = py::none(), py::arg("memory_saving") = false,
             py::arg("threshold") = py::none(), py::arg("packed") = true)
        .def("cast_rays", &Scene::cast_rays, py::arg("origins"), py::arg("directions"),
             py::arg("max_distance") = std::numeric_limits<double>::infinity(), py::kw_only(),
             py::arg("threads") = py::none(), py::arg("progress") = py::none())
        .def("occluded", &Scene::occluded, py::arg("origins"), py::arg("directions"),
             py::arg("max_distance") = std::numeric_limits<double>::infinity(), py::kw_only(),
             py::arg("threads") = py::none(), py::arg("progress") = py::none())
        .def("visible", &Scene::visible, py::arg("points_a"), py::arg("points_b"), py::kw_only(),
             py::arg("threads") = py::none(), py::arg("progress") = py::none())
        .def("all_hits", &Scene::all_hits, py::arg("origins"), py::arg("directions"),
             py::arg("max_hits"), py::arg("max_distance") = std::numeric_limits<double>::infinity(),
             py::kw_only(), py::arg("threads") = py::none(), py::arg("progress") = py::none())
        .def("stats", &Scene::stats)
        .def_property_readonly("vertices", &Scene::vertices)
        .def_property_readonly("triangles", &Scene::triangles);
}
