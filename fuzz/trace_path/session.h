// One fuzz input played against the library: an octree over the input's
// scene, locked with the input's parameters, then a run of operations as a
// host may issue them (rays of every query kind, written into the record
// directly or through KeLP_set_ray_direction, retraced with their cached
// cell or traced onward from a hit; unlock, new parameters and relock;
// dropped records and evicted memblocks; a new filter), every answer
// checked against what the header promises and, where the input is well
// formed, against brute force.
#pragma once

#include <cstdio>
#include <string>

#include "KeLP.h"
#include "brute_force.h"
#include "byte_reader.h"
#include "fuzz_scene.h"

namespace trace_fuzz {

struct Settings {
    int threshold = 0;  // as passed; 0 leaves the automatic choice
    int max_depth = 0;  // as passed; 0 leaves the default
    int size_limit = 30000000;
    int cost_weight = 0;
    bool memory_mode = false;
    bool centre = false;
    double centre_xyz[3] = {0, 0, 0};
    double tangent = 0;
    unsigned seed = 1;
};

enum class Query { kNearest, kNearestNoRecord, kShadow, kMulti, kVisibility };

class Session {
  public:
    Session(FuzzScene &scene, ByteReader &in);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void run();

  private:
    void apply_settings();
    void lock();
    void relock();
    void poke_memory();
    void burst();
    void add_facet();
    bool within_budget() const;

    // A new ray, or the previous one again, or onward from the last hit.
    void trace_new_ray();
    void retrace_previous();
    void trace_from_last_hit();
    void read_direction(Ray &ray, const double target[3], bool have_target);
    void read_target(double p[3]);
    double read_limit(const Ray &ray, const double target[3], bool have_target);

    // One query on `ray`, with every check.
    void query(Ray &ray, Query kind, double limit);
    void query_nearest(Ray &ray, bool with_record);
    void query_shadow(Ray &ray, double distance);
    void query_multi(Ray &ray);
    void query_visibility(const double from[3], const double to[3]);
    void query_unlocked(Ray &ray, Query kind, double limit);

    // Whether a ray may be traced at all, and whether its answer can be
    // compared with brute force.
    bool traceable(const Ray &ray) const;
    bool far_from_grid(const Ray &ray) const;
    bool comparable(const Ray &ray, double limit) const;
    bool must_miss(const Ray &ray) const;

    void check_hit_record(const Ray &ray, const Ray &rec, double limit) const;
    void check_slots(const Ray &ray, const Ray *slots, int n, int count) const;

    // The multi-hit callback: checks what it is handed and answers as the
    // input says (verdict_mode_).
    static int classify(Ray *hit);
    int verdict(int surface);

    [[noreturn]] void fail(const Ray &ray, const char *query, double limit,
                           const std::string &what) const;
    void describe(const Ray &ray, const char *query, double limit) const;
    void print_setup() const;

    FuzzScene &scene_;
    ByteReader &in_;
    BruteForce oracle_;
    Settings settings_;
    Octree *octree_ = nullptr;
    int locks_ = 0;
    long rays_ = 0;         // traced by this input
    bool culling_ = false;  // a tangent set at some time: culled cells hide surfaces
    bool far_scene_ = false;
    double distance_in_extents_ = 0;  // how far the grid lies from 0, in its largest extents
    Ray previous_{};
    bool have_previous_ = false;
    Ray last_hit_{};
    bool have_hit_ = false;
    FILE *sink_ = nullptr;
    bool verbose_ = false;  // KELP_TRACE_FUZZ_VERBOSE set: every query is printed

    // The multi-hit query under way.
    enum class Verdicts { kPassAll, kStopAll, kIgnoreAll, kBySurface, kScripted };
    Verdicts verdict_mode_ = Verdicts::kPassAll;
    int by_surface_[16] = {};
    uint8_t script_[16] = {};
    int script_pos_ = 0;
    const Ray *multi_ray_ = nullptr;
};

}  // namespace trace_fuzz
