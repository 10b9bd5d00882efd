// The packed layout against the default one, which is the oracle: two
// octrees over the same scene, one per layout, traced with the same rays by
// all four queries, and every output compared bit for bit: return values,
// the traced ray, result records, multi-hit slots, the order of the host's
// filter and classify calls, and (without a size limit, where records are
// built and dropped alike) the order of the vertex callbacks. On the oracle
// scenes, on one far from the coordinate origin, and on benchmark-like
// scenes with camera, shadow and random rays, with and without a small size
// limit, in both memory modes.
#include <array>
#include <cstring>
#include <sstream>
#include <string>

#include "octree/cells.h"
#include "octree/compress.h"
#include "octree/memblock.h"
#include "packed_kernels.h"
#include "trace/packed_leaf.h"
#include "trace_fixture.h"

using namespace kelp_test;

namespace {

uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A host scene that also logs every surface its filter is asked about; the
// filter refuses one surface in five.
struct LoggedScene : HostScene {
    std::vector<int> filtered;
    static int filter(int surface, void *user_data) {
        auto *scene = static_cast<LoggedScene *>(static_cast<HostScene *>(user_data));
        scene->filtered.push_back(surface);
        return mix(static_cast<uint64_t>(surface)) % 5 != 0;
    }
};

// What the classify callback heard, and what it answers: by surface, stop,
// pass or ignore.
std::vector<std::pair<int, double>> *classify_log = nullptr;
int classify_by_surface(Ray *hit) {
    classify_log->push_back({hit->hit_surface, hit->hit_distance});
    return static_cast<int>(mix(static_cast<uint64_t>(hit->hit_surface) + 7) % 3);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every field of two records, bit for bit; each names its own octree.
std::string ray_difference(const Ray &a, const Ray &b, const Octree *oa, const Octree *ob) {
    std::ostringstream out;
    auto doubles = [&](const char *name, const double *x, const double *y, int n) {
        for (int k = 0; k < n; ++k)
            if (!same_bits(x[k], y[k]))
                out << name << "[" << k << "] " << x[k] << " vs " << y[k] << "; ";
    };
    auto ints = [&](const char *name, const int *x, const int *y, int n) {
        for (int k = 0; k < n; ++k)
            if (x[k] != y[k]) out << name << "[" << k << "] " << x[k] << " vs " << y[k] << "; ";
    };
    doubles("origin", a.origin, b.origin, 3);
    doubles("direction", a.direction, b.direction, 3);
    doubles("hit_normal", a.hit_normal, b.hit_normal, 3);
    doubles("hit_barycentric", a.hit_barycentric, b.hit_barycentric, 3);
    doubles("min_distance", &a.min_distance, &b.min_distance, 1);
    doubles("max_distance", &a.max_distance, &b.max_distance, 1);
    doubles("hit_distance", &a.hit_distance, &b.hit_distance, 1);
    ints("ignored_surface", &a.ignored_surface, &b.ignored_surface, 1);
    ints("hit_surface", &a.hit_surface, &b.hit_surface, 1);
    if ((a.octree == oa) != (b.octree == ob)) out << "octree; ";
    ints("cell", a.cell, b.cell, 3);
    ints("cell_digits", a.cell_digits, b.cell_digits, 3);
    ints("cell_state", &a.cell_state, &b.cell_state, 1);
    ints("hits", &a.hits, &b.hits, 1);
    doubles("cell_fraction", a.cell_fraction, b.cell_fraction, 3);
    return out.str();
}

struct Setup {
    int threshold = 0;
    int max_depth = 0;
    int size_limit = 0;
    bool memory_saving = false;
    bool filter = false;
    unsigned seed = 1;
    // The records are never dropped in either layout (no limit, or one the
    // octree stays under): the vertex callback is then asked alike.
    bool records_kept = false;
};

// One scene, one octree per layout (0 default, 1 packed), each with its own
// copy of the scene so that the callbacks' logs stay apart.
class Layouts {
  public:
    Layouts(const HostScene &scene, const Setup &setup) : setup_(setup) {
        for (int k = 0; k < 2; ++k) {
            scene_[k].triangles = scene.triangles;
            Octree *o = KeLP_initialize_octree();
            if (setup.threshold) KeLP_set_surface_threshold(setup.threshold, o);
            if (setup.max_depth) KeLP_set_max_depth(setup.max_depth, o);
            KeLP_set_parameters(setup.size_limit, 0, o);
            if (setup.memory_saving) KeLPMEMORY_set(o);
            if (k == 1) KeLP_set_packed_leaves(1, o);
            scene_[k].declare(o, setup.filter ? &LoggedScene::filter : nullptr);
            std::srand(setup.seed);
            KeLP_lock_octree(o);
            octree_[k] = o;
        }
    }
    ~Layouts() {
        for (Octree *o : octree_) KeLP_free(o);
    }
    Layouts(const Layouts &) = delete;
    Layouts &operator=(const Layouts &) = delete;

    Octree *octree(int k) const { return octree_[k]; }
    long rays() const { return rays_; }
    long hits() const { return hits_; }

    // The same ray through both layouts, by every query. max_distance is
    // also the shadow distance; n the multi-hit slots. kIgnoreNearest:
    // the ray ignores the surface it would hit first.
    static constexpr int kIgnoreNearest = -2;
    ::testing::AssertionResult trace(const double o[3], const double d[3], double max_distance,
                                     int ignored, int n) {
        if (ignored == kIgnoreNearest) {  // found in both, which both octrees see
            for (int k = 1; k >= 0; --k) {
                Ray probe = make_ray(octree_[k], o, d, max_distance), hit{};
                ignored = KeLP_ray_trace(&probe, &hit) ? hit.hit_surface : -1;
            }
            if (auto r = logs_agree("the ray ignoring its nearest hit"); !r) return r;
        }
        ++rays_;
        Ray ray[2], result[2];
        int answer[2];
        auto start = [&](int k) {
            ray[k] = make_ray(octree_[k], o, d, max_distance, ignored);
            std::memset(&result[k], 0, sizeof(Ray));
        };
        auto compare = [&](const char *query) -> ::testing::AssertionResult {
            if (answer[0] != answer[1])
                return ::testing::AssertionFailure()
                       << query << " answers " << answer[0] << " vs " << answer[1];
            std::string diff = ray_difference(ray[0], ray[1], octree_[0], octree_[1]);
            if (!diff.empty()) return ::testing::AssertionFailure() << query << " ray: " << diff;
            diff = ray_difference(result[0], result[1], octree_[0], octree_[1]);
            if (!diff.empty()) return ::testing::AssertionFailure() << query << " result: " << diff;
            return logs_agree(query);
        };
        for (int k = 0; k < 2; ++k) start(k), answer[k] = KeLP_ray_trace(&ray[k], &result[k]);
        if (auto r = compare("KeLP_ray_trace"); !r) return r;
        hits_ += answer[0];
        for (int k = 0; k < 2; ++k) start(k), answer[k] = KeLP_ray_trace(&ray[k], nullptr);
        if (auto r = compare("KeLP_ray_trace without result"); !r) return r;
        for (int k = 0; k < 2; ++k)
            start(k), answer[k] = KeLP_shadow_trace(&ray[k], std::fmin(max_distance, 1e300));
        if (auto r = compare("KeLP_shadow_trace"); !r) return r;

        std::vector<Ray> slots[2];
        std::vector<std::pair<int, double>> heard[2];
        for (int k = 0; k < 2; ++k) {
            start(k);
            slots[k].assign(static_cast<size_t>(n), Ray{});
            classify_log = &heard[k];
            answer[k] = KeLP_multiray_trace(&ray[k], slots[k].data(), n, &classify_by_surface);
        }
        classify_log = nullptr;
        if (auto r = compare("KeLP_multiray_trace"); !r) return r;
        if (heard[0].size() != heard[1].size())
            return ::testing::AssertionFailure()
                   << "classify heard " << heard[0].size() << " hits vs " << heard[1].size();
        for (size_t i = 0; i < heard[0].size(); ++i)
            if (heard[0][i].first != heard[1][i].first ||
                !same_bits(heard[0][i].second, heard[1][i].second))
                return ::testing::AssertionFailure() << "classify call " << i << " differs";
        for (int i = 0; i < n; ++i) {
            std::string diff =
                ray_difference(slots[0][static_cast<size_t>(i)], slots[1][static_cast<size_t>(i)],
                               octree_[0], octree_[1]);
            if (!diff.empty())
                return ::testing::AssertionFailure() << "multi-hit slot " << i << ": " << diff;
        }

        if (max_distance < 1e6) {
            double to[3];
            for (int a = 0; a < 3; ++a) to[a] = o[a] + max_distance * ray[0].direction[a];
            for (int k = 0; k < 2; ++k)
                answer[k] = KeLP_visibility(const_cast<double *>(o), 0, to, 0, octree_[k]);
            if (answer[0] != answer[1])
                return ::testing::AssertionFailure()
                       << "KeLP_visibility answers " << answer[0] << " vs " << answer[1];
            if (auto r = logs_agree("KeLP_visibility"); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }

    // One query only: a primary ray with its result, then a shadow ray from
    // the hit to `light`, as a renderer traces them.
    ::testing::AssertionResult primary_and_shadow(const double o[3], const double d[3],
                                                  const double light[3]) {
        ++rays_;
        Ray ray[2], result[2];
        int answer[2];
        for (int k = 0; k < 2; ++k) {
            ray[k] = make_ray(octree_[k], o, d);
            std::memset(&result[k], 0, sizeof(Ray));
            answer[k] = KeLP_ray_trace(&ray[k], &result[k]);
        }
        if (answer[0] != answer[1] ||
            !ray_difference(result[0], result[1], octree_[0], octree_[1]).empty())
            return ::testing::AssertionFailure()
                   << "primary ray: " << answer[0] << " vs " << answer[1] << ", "
                   << ray_difference(result[0], result[1], octree_[0], octree_[1]);
        if (!answer[0]) return logs_agree("primary ray");
        ++hits_;
        double to_light[3], length = 0;
        for (int a = 0; a < 3; ++a) {
            to_light[a] = light[a] - result[0].origin[a];
            length += to_light[a] * to_light[a];
        }
        length = std::sqrt(length);
        for (int k = 0; k < 2; ++k) {
            KeLP_set_ray_direction(&result[k], to_light[0], to_light[1], to_light[2]);
            answer[k] = KeLP_shadow_trace(&result[k], length);
        }
        if (answer[0] != answer[1] ||
            !ray_difference(result[0], result[1], octree_[0], octree_[1]).empty())
            return ::testing::AssertionFailure()
                   << "shadow ray: " << answer[0] << " vs " << answer[1];
        return logs_agree("shadow ray");
    }

  private:
    ::testing::AssertionResult logs_agree(const char *query) {
        if (scene_[0].filtered != scene_[1].filtered)
            return ::testing::AssertionFailure()
                   << query << ": the filter was asked " << scene_[0].filtered.size()
                   << " times vs " << scene_[1].filtered.size() << ", or in another order";
        // Records are built on first need and kept until a drop; when the
        // default layout drops them, the packed one may drop them at other
        // rays.
        if ((setup_.size_limit == 0 || setup_.records_kept) && scene_[0].asked != scene_[1].asked)
            return ::testing::AssertionFailure()
                   << query << ": the vertex callback was asked " << scene_[0].asked.size()
                   << " times vs " << scene_[1].asked.size() << ", or in another order";
        for (LoggedScene &s : scene_) {
            s.filtered.clear();
            s.asked.clear();
        }
        return ::testing::AssertionSuccess();
    }

    Setup setup_;
    LoggedScene scene_[2];
    Octree *octree_[2];
    long rays_ = 0, hits_ = 0;
};

// The oracle scenes of test_oracle.cpp, some with a filter.
struct OracleScene {
    const char *name;
    int kind;  // 0 soup, 1 terrain, 2 flat
    double box[3];
    Setup setup;
};
const OracleScene kOracleScenes[] = {
    {"soup_cube_auto", 0, {10, 10, 10}, {.seed = 11}},
    {"soup_cube_t5_filter", 0, {10, 10, 10}, {.threshold = 5, .filter = true, .seed = 12}},
    {"soup_long_t20_d20", 0, {40, 5, 3}, {.threshold = 20, .max_depth = 20, .seed = 13}},
    {"soup_cube_t5_d6", 0, {10, 10, 10}, {.threshold = 5, .max_depth = 6, .seed = 14}},
    {"terrain_t8", 1, {10, 10, 2}, {.threshold = 8, .seed = 15}},
    {"terrain_auto_d28_filter", 1, {10, 10, 2}, {.max_depth = 28, .filter = true, .seed = 16}},
    {"flat_t6", 2, {10, 10, 0}, {.threshold = 6, .seed = 17}},
};

void PrintTo(const OracleScene &s, std::ostream *os) { *os << s.name; }

class PackedLayout : public ::testing::TestWithParam<OracleScene> {
  protected:
    QuietStreams quiet;
};

// Rays from inside and from outside the box, some short, some ignoring a
// surface, each through both layouts by every query.
void trace_oracle_scene(const OracleScene &c, bool every_leaf_packed) {
    std::mt19937_64 rng(c.setup.seed);
    HostScene scene = c.kind == 0   ? random_soup(rng, 3000, c.box, 0.3)
                      : c.kind == 1 ? terrain(rng, 36, c.box[0], c.box[2])
                                    : terrain(rng, 30, c.box[0], 0.0);
    Layouts layouts(scene, c.setup);
    const double extent = std::max({c.box[0], c.box[1], c.box[2]});
    for (int i = 0; i < 2500; ++i) {
        double o[3], d[3];
        std::normal_distribution<double> g;
        if (i % 2) {
            for (int a = 0; a < 3; ++a)
                o[a] = uniform(rng, -0.05 * extent, c.box[a] + 0.05 * extent);
            for (double &x : d) x = g(rng);
        } else {  // from outside, at a point of the box
            double target[3];
            for (int a = 0; a < 3; ++a) {
                target[a] = uniform(rng, 0, c.box[a]);
                o[a] = target[a] + 3 * extent * g(rng);
                d[a] = target[a] - o[a];
            }
        }
        if (i % 7 == 0) d[i % 3] *= 1e-7;  // nearly in a plane of the grid
        if (i % 4 == 1) {
            // At a corner or an edge of a triangle, where neighbours meet and
            // the tolerances decide.
            const Triangle &t = scene.triangles[rng() % scene.triangles.size()];
            const double k = i % 8 == 1 ? 0.0 : uniform(rng, 0, 1);
            for (int a = 0; a < 3; ++a) d[a] = t[0][a] + k * (t[1][a] - t[0][a]) - o[a];
        }
        const double max_distance = i % 3 == 0 ? uniform(rng, 0, 2 * extent) : 1e20;
        const int ignored = i % 5 == 0   ? static_cast<int>(rng() % scene.triangles.size())
                            : i % 5 == 1 ? Layouts::kIgnoreNearest
                                         : -1;
        const int n = std::vector<int>{1, 2, 5, 64}[static_cast<size_t>(i % 4)];
        ASSERT_TRUE(layouts.trace(o, d, max_distance, ignored, n)) << "ray " << i;
    }
    EXPECT_GT(layouts.hits(), layouts.rays() / 4);
    EXPECT_EQ(layouts.octree(0)->packed_arena, nullptr) << "the default layout packs nothing";
    if (every_leaf_packed) {
        EXPECT_NE(layouts.octree(1)->packed_arena, nullptr) << "nothing packed";
    }
}

// The oracle scenes through each kernel this CPU runs: the baseline ones
// decide for a CPU without AVX2 what the wide one decides here.
TEST_P(PackedLayout, AnswersAsTheDefaultLayoutOnTheOracleScenes) {
    const OracleScene &c = GetParam();
    {
        SCOPED_TRACE("as the library packs");
        trace_oracle_scene(c, false);
        if (HasFatalFailure()) return;
    }
    // Every leaf packed, down to one surface.
    for (const PackedKernel &kernel : packed_kernels_here()) {
        SCOPED_TRACE(kernel.name);
        PackedKernelScope with{kernel.filter, 1};
        trace_oracle_scene(c, true);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, PackedLayout, ::testing::ValuesIn(kOracleScenes),
                         [](const ::testing::TestParamInfo<OracleScene> &info) {
                             return std::string(info.param.name);
                         });

// Far from the coordinate origin the blocks' floats are taken relative to
// the leaf; the answers stay the default layout's.
TEST(PackedLayoutFar, AnswersAsTheDefaultLayoutFarFromTheOrigin) {
    QuietStreams quiet;
    for (const PackedKernel &kernel : packed_kernels_here())
        for (double offset : {1e4, 1e7, 3e8}) {
            SCOPED_TRACE(testing::Message() << kernel.name << ", offset " << offset);
            PackedKernelScope with{kernel.filter, 1};
            std::mt19937_64 rng(33);
            const double box[3] = {1.46, 1.2, 0.9};
            HostScene scene = random_soup(rng, 4000, box, 0.02);
            for (Triangle &t : scene.triangles)
                for (Point &p : t)
                    for (double &c : p) c += offset;
            Layouts layouts(scene, {.threshold = 6, .seed = 33});
            for (int i = 0; i < 1500; ++i) {
                double o[3], d[3];
                for (int a = 0; a < 3; ++a) {
                    o[a] = offset + uniform(rng, -0.2, box[a] + 0.2);
                    d[a] = uniform(rng, -1, 1);
                }
                if (i % 5 == 0) d[i % 3] *= 1e-5;
                ASSERT_TRUE(layouts.trace(o, d, i % 2 ? 1e20 : uniform(rng, 0, 2), -1, 3))
                    << "ray " << i;
            }
            EXPECT_GT(layouts.hits(), 300);
        }
}

// The blocks have an arena of their own, counted in the octree's size; the
// size report shows them on a line of their own, part of "compressible data
// 1", which the default layout's report has not; a drop of the records
// empties it too, and the next rays pack the leaves again.
TEST(PackedLayoutMemory, BlocksGoWithTheRecordsAndTheSizeReportShowsThem) {
    QuietStreams quiet;
    std::mt19937_64 rng(8);
    const double box[3] = {10, 10, 10};
    HostScene scene = random_soup(rng, 3000, box, 0.3);
    PackedKernelScope every_leaf{nullptr, 1};
    Layouts layouts(scene, {.threshold = 8, .seed = 8});
    Octree *packed = layouts.octree(1), *plain = layouts.octree(0);
    auto trace_some = [&] {
        std::mt19937_64 rays(9);
        for (int i = 0; i < 300; ++i) {
            double o[3] = {-5, uniform(rays, 0, 10), uniform(rays, 0, 10)}, d[3] = {1, 0.01, 0.02};
            ASSERT_TRUE(layouts.trace(o, d, 1e20, -1, 2)) << "ray " << i;
        }
    };
    trace_some();
    ASSERT_NE(packed->packed_arena, nullptr);
    const int64_t blocks = packed->packed_arena->total_bytes;
    ASSERT_GT(blocks, 16);
    // The same records and tree in both: the blocks on top, and the masks
    // of the sub-cell tables in the tables' arenas (a chunk more at most).
    EXPECT_EQ(packed->record_arena->total_bytes, plain->record_arena->total_bytes);
    const int64_t tables = packed->memory.memblocks[0]->arena->total_bytes -
                           plain->memory.memblocks[0]->arena->total_bytes;
    EXPECT_GE(tables, 0);
    EXPECT_LE(tables, kelp::subcell_mask_bytes(packed) + 4 * kelp::kChunkWords);
    EXPECT_EQ(KeLP_print_size(nullptr, packed), KeLP_print_size(nullptr, plain) + blocks + tables);

    auto report = [](Octree *o) {
        Capture text;
        StreamScope to{text.file()};
        KeLP_print_size(stdout, o);
        return text.take();
    };
    auto line_of = [](const std::string &text, const char *name) {
        size_t at = text.find(name);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    char figure[64];
    std::snprintf(figure, sizeof figure, "        packed leaves   : %.2f MB", blocks * 1e-6);
    const std::string with = report(packed), without = report(plain);
    EXPECT_EQ(line_of(with, "        packed leaves"), figure) << with;
    std::snprintf(figure, sizeof figure, "    compressible data 1 : %.2f MB",
                  (plain->record_arena->total_bytes + blocks) * 1e-6);
    EXPECT_EQ(line_of(with, "    compressible data 1"), figure) << with;
    EXPECT_EQ(line_of(with, "    compressible data 2"),
              line_of(without, "    compressible data 2"));
    EXPECT_EQ(without.find("packed leaves"), std::string::npos) << without;
    KeLP_SizeReport figures;
    KeLP_get_size_report(&figures, packed);
    EXPECT_EQ(figures.packed, blocks);
    EXPECT_EQ(figures.records, plain->record_arena->total_bytes + blocks);
    EXPECT_EQ(figures.masks, kelp::subcell_mask_bytes(packed));
    EXPECT_GT(figures.masks, 0);
    EXPECT_EQ(figures.locked, 1);

    // Emptied with the records: the report says 0, the next rays pack again.
    kelp::clear_surface_records(packed);
    EXPECT_EQ(packed->packed_arena->total_bytes, 16);
    EXPECT_EQ(line_of(report(packed), "        packed leaves"),
              "        packed leaves   : 0.00 MB");
    kelp::clear_surface_records(plain);
    trace_some();
    EXPECT_GT(packed->packed_arena->total_bytes, 16);
}

// A terrain and a soup like the benchmarks' (smooth hills; small triangles
// in random order), seen by a camera with a light, and random rays.
HostScene hills(int side) {
    HostScene s;
    auto height = [](double x, double y) {
        auto bump = [](double t) {
            t -= std::floor(t);
            return 16 * t * t * (1 - t) * (1 - t);
        };
        return 0.1 * bump(3 * x) * bump(2 * y) + 0.02 * bump(11 * x + 7 * y);
    };
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            double x0 = double(i) / side, y0 = double(j) / side, e = 1.0 / side;
            double a[3] = {x0, y0, height(x0, y0)}, b[3] = {x0 + e, y0, height(x0 + e, y0)},
                   c[3] = {x0 + e, y0 + e, height(x0 + e, y0 + e)},
                   d[3] = {x0, y0 + e, height(x0, y0 + e)};
            s.add(a, b, c);
            s.add(a, c, d);
        }
    return s;
}

// Small triangles at random in the unit cube, edges about the spacing of
// their centres, in random order.
HostScene soup(std::mt19937_64 &rng, int n) {
    HostScene s;
    const double edge = 1.5 * std::cbrt(1.0 / n);
    for (int i = 0; i < n; ++i) {
        double c[3], p[3][3];
        for (double &x : c) x = uniform(rng, 0, 1);
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a) p[v][a] = c[a] + edge * uniform(rng, -0.5, 0.5);
        s.add(p[0], p[1], p[2]);
    }
    return s;
}

// Under a limit that the default layout stays under, the blocks take only
// the room left: the records are never dropped (the vertex callback is asked
// alike in both layouts), and the octree stays within its limit.
TEST(PackedLayoutMemory, BlocksTakeTheRoomTheLimitLeavesAndNeverDropTheRecords) {
    QuietStreams quiet;
    HostScene scene = hills(230);  // 105,800 triangles: over 10 MB of records
    auto rays = [&](Layouts *layouts, Octree *alone) {
        std::mt19937_64 rng(4);
        for (int i = 0; i < 12000; ++i) {
            double o[3] = {uniform(rng, 0, 1), uniform(rng, 0, 1), 0.5};
            double d[3] = {uniform(rng, -0.3, 0.3), uniform(rng, -0.3, 0.3), -1};
            if (layouts) {
                ASSERT_TRUE(layouts->trace(o, d, 1e20, -1, 2)) << "ray " << i;
            } else {
                Ray r = make_ray(alone, o, d), hit{};
                KeLP_ray_trace(&r, &hit);
            }
        }
    };
    // What the default layout holds after these rays, and a limit 2 MB above
    // (the threshold set, so that the limit does not choose another tree).
    Octree *probe = make_octree(scene, {.threshold = 12, .seed = 3});
    rays(nullptr, probe);
    const int limit = KeLP_print_size(nullptr, probe) + 2000000;
    KeLP_free(probe);

    Layouts layouts(scene, {.threshold = 12, .size_limit = limit, .seed = 3, .records_kept = true});
    rays(&layouts, nullptr);
    EXPECT_EQ(layouts.octree(0)->memory.record_generation, 0u);
    ASSERT_NE(layouts.octree(1)->packed_arena, nullptr);
    EXPECT_GT(layouts.octree(1)->packed_arena->total_bytes, 200000)
        << "few leaves were packed; blocks dropped alone "
        << layouts.octree(1)->memory.record_generation << " times";
    EXPECT_LE(KeLP_print_size(nullptr, layouts.octree(1)), limit);
}

// Once the blocks have filled the room the limit leaves, rays that meet
// nothing new keep them. The memory check drops every block as soon as the
// octree is over its limit, so blocks must stop short of it by the whole
// chunk a block opens, not by the block's own bytes: a few bytes over, and
// the same rays would pack every leaf again after each check.
TEST(PackedLayoutMemory, BlocksThatFillTheRoomStayWhileTheSameRaysRepeat) {
    QuietStreams quiet;
    HostScene scene = hills(230);
    auto rays = [](Octree *o) {
        std::mt19937_64 rng(5);
        for (int i = 0; i < 12000; ++i) {
            double org[3] = {uniform(rng, 0, 1), uniform(rng, 0, 1), 0.5};
            double d[3] = {uniform(rng, -0.3, 0.3), uniform(rng, -0.3, 0.3), -1};
            Ray r = make_ray(o, org, d), hit{};
            KeLP_ray_trace(&r, &hit);
        }
    };
    // The default layout's size after these rays, and 400 KB of room above
    // it: less than the blocks of the leaves the rays meet twice.
    Octree *plain = make_octree(scene, {.threshold = 12, .seed = 3});
    rays(plain);
    const int limit = KeLP_print_size(nullptr, plain) + 400000;
    KeLP_free(plain);

    Octree *packed = KeLP_initialize_octree();
    KeLP_set_surface_threshold(12, packed);
    KeLP_set_parameters(limit, 0, packed);
    KeLP_set_packed_leaves(1, packed);
    scene.declare(packed, nullptr);
    std::srand(3);
    KeLP_lock_octree(packed);
    rays(packed);
    rays(packed);  // the leaves met twice are packed by now, as far as the room goes
    ASSERT_NE(packed->packed_arena, nullptr);
    const int full = KeLP_print_size(nullptr, packed);
    ASSERT_GT(full, limit - 2 * 4 * kelp::kChunkWords) << "the blocks did not fill the room";
    EXPECT_LE(full, limit);
    const uint32_t generation = packed->memory.record_generation;
    for (int pass = 0; pass < 3; ++pass) {
        rays(packed);
        EXPECT_EQ(packed->memory.record_generation, generation)
            << "the blocks were dropped on repeat " << pass;
        EXPECT_LE(KeLP_print_size(nullptr, packed), limit);
    }
    KeLP_free(packed);
}

// The packed index knows a leaf by the address of its list. A memblock
// emptied and rebuilt in another order gives those addresses to other
// leaves, so its eviction must take the blocks with it, even when the
// records stay: rays that rebuild the cells in a new order then meet no
// block of another leaf. (The trace fuzzer's packed build found this.)
TEST(PackedLayoutMemory, EvictedMemblocksTakeTheBlocksOfTheirLeaves) {
    QuietStreams quiet;
    HostScene scene = hills(100);  // 20,000 triangles; its larger top-level cells get memblocks
    Layouts layouts(scene, {.threshold = 300, .memory_saving = true, .seed = 9});
    std::mt19937_64 rng(9);
    std::vector<std::array<double, 6>> rays(3000);
    for (auto &r : rays) {
        r = {uniform(rng, 0, 1),      uniform(rng, 0, 1),      0.5,
             uniform(rng, -0.5, 0.5), uniform(rng, -0.5, 0.5), -1};
    }
    auto trace = [&](size_t i) { return layouts.trace(&rays[i][0], &rays[i][3], 1e20, -1, 2); };
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < rays.size(); ++i) ASSERT_TRUE(trace(i)) << "ray " << i;
    Octree *packed = layouts.octree(1);
    ASSERT_GT(packed->memory.memblock_count, 2);
    ASSERT_NE(packed->packed_arena, nullptr);
    ASSERT_GT(packed->packed_arena->total_bytes, kelp::kArenaHeaderBytes) << "nothing was packed";
    // Every memblock emptied, the records kept, then the cells rebuilt from
    // the last ray back.
    for (int k = 0; k < 2; ++k) {
        Octree *o = layouts.octree(k);
        for (int i = 1; i < o->memory.memblock_count; ++i)
            kelp::evict_memblock(o->memory.memblocks[i], o);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = rays.size(); i-- > 0;) ASSERT_TRUE(trace(i)) << "ray " << i;
}

// What the packed layout's sub-cell masks say, table by table.
struct MaskCensus {
    long tables = 0;
    long skipped = 0;   // clear bits: sub-cells the walk does not read
    std::string wrong;  // the first clear bit over a sub-cell that holds something
};

void census_of(const kelp::OctreeNode *node, MaskCensus &census) {
    ++census.tables;
    const uint64_t mask = kelp::subcell_mask(node);
    for (int i = 0; i < kelp::kSubcells; ++i) {
        const void *e = node->subcells[i];
        if (!((mask >> i) & 1)) {
            ++census.skipped;
            // Not built is empty only where the sub-cell's child is.
            const bool empty =
                kelp::is_not_built(e) ? !node->children[kelp::subcell_child(i)] : e == nullptr;
            if (!empty && census.wrong.empty())
                census.wrong = "a clear bit over sub-cell " + std::to_string(i);
        }
        if (e && !kelp::is_not_built(e) && !kelp::is_leaf(e))
            census_of(static_cast<const kelp::OctreeNode *>(e), census);
    }
}

MaskCensus census_of(Octree *octree) {
    MaskCensus census;
    void ****top = kelp::top_cell_table(octree);
    for (int x = 0; x < octree->grid.cells[0]; ++x)
        for (int y = 0; y < octree->grid.cells[1]; ++y)
            for (int z = 0; z < octree->grid.cells[2]; ++z) {
                const void *e = top[x][y][z];
                if (e && !kelp::is_not_built(e) && !kelp::is_leaf(e))
                    census_of(static_cast<const kelp::OctreeNode *>(e), census);
            }
    return census;
}

// The packed layout passes over the sub-cells its masks know empty without
// reading them. The rays that the masks could lead astray: along the walls
// between sub-cells (where a ray belongs to two of them), from inside empty
// sub-cells, short ones that end in one, and ones that cross long stretches
// of empty sub-cells; both layouts answer them alike, every clear bit lies
// over an empty sub-cell, and the size report shows the masks.
TEST(PackedLayoutMasks, EmptySubcellsAreSkippedWithTheSameAnswers) {
    QuietStreams quiet;
    struct Case {
        const char *name;
        int side;  // of the hills
        ::Setup setup;
    };
    // Under the small limits the records are dropped, and in memory-saving
    // mode memblocks are evicted, their anchors' tables not built again.
    const Case cases[] = {
        {"no limit", 120, {.threshold = 8, .seed = 21}},
        {"small limit", 300, {.size_limit = 5000001, .seed = 22}},
        {"small limit, memory saving",
         300,
         {.size_limit = 5000001, .memory_saving = true, .seed = 23}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(c.setup.seed);
        HostScene scene = hills(c.side);
        Layouts layouts(scene, c.setup);
        const kelp::GridGeometry &grid = layouts.octree(1)->grid;
        // A wall between sub-cells `level` levels below the grid cells.
        auto wall = [&](int a, int level) {
            const double step = grid.cell_size / std::pow(4.0, level);
            const long walls = static_cast<long>(grid.extent[a] / step);
            return grid.origin[a] + static_cast<double>(rng() % (walls + 1)) * step;
        };
        std::normal_distribution<double> g;
        for (int i = 0; i < 6000; ++i) {
            double o[3], d[3];
            const int a = static_cast<int>(rng() % 3), b = (a + 1) % 3;
            for (int k = 0; k < 3; ++k) o[k] = uniform(rng, 0, 1), d[k] = g(rng);
            o[2] = uniform(rng, 0, 0.2);  // near the hills, in and out of empty space
            switch (i % 6) {
            case 0:  // in a wall, along an axis
                o[a] = wall(a, 1 + i % 4);
                for (double &x : d) x = 0;
                d[b] = i % 12 ? 1 : -1;
                break;
            case 1:  // in a wall, slanting across the other walls
                o[a] = wall(a, 1 + i % 4);
                d[a] = 0;
                break;
            case 2:  // along the line where two walls meet
                o[a] = wall(a, 1 + i % 4);
                o[b] = wall(b, 1 + i % 3);
                d[a] = d[b] = 0;
                break;
            case 3:  // nearly in a wall: it crosses it once, far away
                o[a] = wall(a, 2);
                d[a] *= 1e-9;
                break;
            default:  // from anywhere, many of them in empty sub-cells
                break;
            }
            const double max_distance = i % 3 == 0 ? uniform(rng, 0, 0.05) : 1e20;
            ASSERT_TRUE(layouts.trace(o, d, max_distance, -1, i % 2 ? 3 : 1)) << "ray " << i;
        }
        EXPECT_GT(layouts.hits(), layouts.rays() / 5);

        const MaskCensus census = census_of(layouts.octree(1));
        EXPECT_EQ(census.wrong, "");
        EXPECT_GT(census.skipped, census.tables) << "the masks skip next to nothing";
        EXPECT_EQ(kelp::subcell_mask_bytes(layouts.octree(1)), 8 * census.tables);
        EXPECT_EQ(kelp::subcell_mask_bytes(layouts.octree(0)), 0);

        auto report = [](Octree *o) {
            Capture text;
            StreamScope to{text.file()};
            KeLP_print_size(stdout, o);
            return text.take();
        };
        char figure[64];
        std::snprintf(figure, sizeof figure, "  sub-cell masks        : %.2f MB\n",
                      8e-6 * census.tables);
        EXPECT_NE(report(layouts.octree(1)).find(figure), std::string::npos)
            << report(layouts.octree(1));
        EXPECT_EQ(report(layouts.octree(0)).find("masks"), std::string::npos);
    }
}

struct BenchScene {
    const char *name;
    bool soup;
    Setup setup;
};
const BenchScene kBenchScenes[] = {
    {"terrain_no_limit", false, {.seed = 5}},
    {"terrain_small_limit", false, {.size_limit = 5000001, .seed = 5}},
    {"terrain_small_limit_memory_saving",
     false,
     {.size_limit = 5000001, .memory_saving = true, .seed = 5}},
    {"soup_no_limit_filter", true, {.filter = true, .seed = 6}},
    {"soup_small_limit", true, {.size_limit = 5000001, .seed = 6}},
    {"soup_small_limit_memory_saving",
     true,
     {.size_limit = 5000001, .memory_saving = true, .seed = 6}},
};

void PrintTo(const BenchScene &s, std::ostream *os) { *os << s.name; }

class PackedLayoutBench : public ::testing::TestWithParam<BenchScene> {};

TEST_P(PackedLayoutBench, AnswersAsTheDefaultLayoutOnBenchmarkRays) {
    const BenchScene &c = GetParam();
    std::mt19937_64 rng(c.setup.seed);
    // 100,000 triangles or more: enough for the small limit to drop the records.
    HostScene scene = c.soup ? soup(rng, 100000) : hills(300);
    Capture log;
    StreamScope logging{log.file()};
    Layouts layouts(scene, c.setup);

    // The camera of bench/bench_trace.cpp, 256 x 256 pixels, and a light.
    const double mid = c.soup ? 0.5 : 0.06;
    const double eye[3] = {0.5, 0.5 - 1.1, mid + 0.8}, light[3] = {0.2, 0.3, 2.0};
    double f[3] = {0.5 - eye[0], 0.5 - eye[1], mid - eye[2]};
    double r[3] = {f[1], -f[0], 0},
           u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const int side = c.soup ? 160 : 256;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            double sx = ((x + 0.5) / side * 2 - 1) * 0.5, sy = ((y + 0.5) / side * 2 - 1) * 0.5;
            double d[3];
            for (int a = 0; a < 3; ++a) d[a] = f[a] + sx * r[a] * 1.5 + sy * u[a];
            ASSERT_TRUE(layouts.primary_and_shadow(eye, d, light)) << "pixel " << x << ", " << y;
        }
    // Random rays through the box, every query.
    for (int i = 0; i < 15000; ++i) {
        double o[3], d[3];
        std::normal_distribution<double> g;
        for (int a = 0; a < 3; ++a) o[a] = uniform(rng, 0, 1), d[a] = g(rng);
        const double max_distance = i % 3 == 0 ? uniform(rng, 0, 0.5) : 1e20;
        ASSERT_TRUE(layouts.trace(o, d, max_distance, -1, i % 2 ? 4 : 1)) << "random ray " << i;
    }
    EXPECT_GT(layouts.hits(), layouts.rays() / 4);
    if (c.setup.size_limit) {
        for (int k = 0; k < 2; ++k)
            EXPECT_GE(layouts.octree(k)->memory.record_generation, 2u)
                << (k ? "packed" : "default") << " layout: the records were seldom dropped";
        if (c.setup.memory_saving) {
            EXPECT_GE(count_compressions(log.text()), 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, PackedLayoutBench, ::testing::ValuesIn(kBenchScenes),
                         [](const ::testing::TestParamInfo<BenchScene> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
