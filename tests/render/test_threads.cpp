// Octrees of the same triangles, each traced on its own thread, all at the
// same time. Every octree was locked after the same srand seed, so each
// thread must give bit for bit the answers of a pass on one thread; and
// under ThreadSanitizer no two threads may share scratch memory (the
// free-chunk list, the subdivision work area).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KeLP.h"
#include "host_scene.h"
#include "streams.h"

namespace {

using kelp_test::HostScene;

constexpr unsigned kGridSeed = 7;
constexpr int kRays = 2000;

// Odd surfaces let multi-hit rays pass, even ones stop them.
int pass_odd(Ray *hit) { return hit->hit_surface & 1; }

// Every thread reads the one soup at once, so it keeps no log.
HostScene make_soup(unsigned seed, int n) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1), small(-0.02, 0.02);
    HostScene s;
    s.log_asked = false;
    for (int i = 0; i < n; ++i) {
        double c[3] = {unit(rng), unit(rng), unit(rng)};
        for (kelp_test::Point &p : s.triangles.emplace_back())
            for (int a = 0; a < 3; ++a) p[a] = c[a] + small(rng);
    }
    return s;
}

struct Probe {
    double origin[3], dir[3], to[3];
};

std::vector<Probe> make_probes(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> box(-0.2, 1.2), sym(-1, 1);
    std::vector<Probe> probes(kRays);
    for (Probe &p : probes) {
        double l;
        do {
            for (int k = 0; k < 3; ++k) p.dir[k] = sym(rng);
            l = std::sqrt(p.dir[0] * p.dir[0] + p.dir[1] * p.dir[1] + p.dir[2] * p.dir[2]);
        } while (l < 0.1);
        for (int k = 0; k < 3; ++k) {
            p.dir[k] /= l;
            p.origin[k] = box(rng);
            p.to[k] = box(rng);
        }
    }
    return probes;
}

enum class Mode { plain, limited, saving };

Octree *make_octree(HostScene &soup, Mode mode) {
    Octree *o = KeLP_initialize_octree();
    KeLP_set_surface_threshold(8, o);
    if (mode != Mode::plain) KeLP_set_parameters(5000001, 0, o);
    if (mode == Mode::saving) KeLPMEMORY_set(o);
    soup.declare(o);
    std::srand(kGridSeed);
    KeLP_lock_octree(o);
    return o;
}

// Everything each query answers, in one flat list to compare.
std::vector<double> trace_all(Octree *o, const std::vector<Probe> &probes) {
    std::vector<double> answers;
    Ray ray, result, slots[4];
    for (const Probe &p : probes) {
        std::memcpy(ray.origin, p.origin, sizeof ray.origin);
        KeLP_set_ray_direction(&ray, p.dir[0], p.dir[1], p.dir[2]);
        ray.max_distance = 1e20;
        ray.ignored_surface = -1;
        ray.octree = o;
        ray.cell_state = -1;
        if (KeLP_ray_trace(&ray, &result)) {
            answers.push_back(result.hit_surface);
            answers.push_back(result.hit_distance);
        } else {
            answers.push_back(-1);
        }
        answers.push_back(KeLP_shadow_trace(&ray, 0.5));
        ray.max_distance = 0.3;
        answers.push_back(KeLP_ray_trace(&ray, nullptr));
        ray.max_distance = 1e20;
        int n = KeLP_multiray_trace(&ray, slots, 4, pass_odd);
        answers.push_back(n);
        for (int i = 0; i < n; ++i) {
            answers.push_back(slots[i].hit_surface);
            answers.push_back(slots[i].hit_distance);
        }
        double from[3], to[3];
        std::memcpy(from, p.origin, sizeof from);
        std::memcpy(to, p.to, sizeof to);
        answers.push_back(KeLP_visibility(from, 0, to, 0, o));
    }
    return answers;
}

std::vector<double> box_of(Octree *o) {
    std::vector<double> box(6);
    KeLP_get_bounding_box(box.data(), o);
    return box;
}

// The record arena's size in the size report.
double record_megabytes(Octree *o) {
    kelp_test::Capture report;
    kelp_test::StreamScope reporting{report.file(), KeLP_WARNING, KeLP_ERROR};
    KeLP_print_size(report.file(), o);
    const std::string text = report.text();
    size_t line = text.find("compressible data 1");
    return line == std::string::npos ? -1 : std::atof(text.c_str() + text.find(':', line) + 1);
}

TEST(RenderThreads, OctreesOnSeveralThreadsAnswerAsOne) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    HostScene soup = make_soup(seed, 90000);
    std::vector<Probe> probes = make_probes(seed + 1);
    kelp_test::StreamScope no_reports{nullptr, KeLP_WARNING, KeLP_ERROR};

    const Mode modes[] = {Mode::plain, Mode::limited, Mode::saving};
    std::vector<double> expected[3], expected_box[3];
    double records[3];
    int compressions = 0;
    for (int m = 0; m < 3; ++m) {
        Octree *o = make_octree(soup, modes[m]);
        expected_box[m] = box_of(o);
        {
            kelp_test::Capture log;
            kelp_test::StreamScope logging{log.file(), KeLP_WARNING, KeLP_ERROR};
            expected[m] = trace_all(o, probes);
            compressions += kelp_test::count_compressions(log.text());
        }
        records[m] = record_megabytes(o);
        KeLP_free(o);
    }
    // The limits had work to do: records dropped, sub-trees compressed.
    EXPECT_GT(records[0], 5.0);
    EXPECT_LT(records[1], records[0]);
    EXPECT_GT(compressions, 0);

    // Created and locked here, one after another, then handed out.
    const int kThreads = 6;
    std::vector<Octree *> octrees;
    for (int t = 0; t < kThreads; ++t) {
        octrees.push_back(make_octree(soup, modes[t % 3]));
        EXPECT_EQ(box_of(octrees.back()), expected_box[t % 3])
            << "octree " << t << " has another grid";
    }
    std::vector<std::vector<double>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            got[t] = trace_all(octrees[t], probes);
            // Unlock and free on the thread that traced: the chunks its
            // arenas gave back sit on this thread's free list.
            KeLP_unlock_octree(octrees[t]);
            KeLP_free(octrees[t]);
        });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(got[t] == expected[t % 3]) << "thread " << t;
}

}  // namespace
