/*
 * Turns the bytes of one input into a run of operations on a KeLP octree and aborts the process on
 * the first answer that breaks a rule or disagrees with brute force. The constructor sets up and
 * locks the octree, then run() reads one opcode after another: it traces rays, relocks, or
 * disturbs the library's memory between rays. Rays built by the readers go to query(), or to
 * query_visibility() for a pair of points; both check the record rules first and then ask the
 * oracle, if comparable() admits the ray. The multi-ray callback carries no session pointer, so it
 * relies on active_session and on multi_ray_ being set before the trace. Bytes are consumed in a
 * fixed order, so moving a read changes what a stored input means.
 */
#include "session.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "frame/octree.h"
#include "known_faults.h"
#include "octree/compress.h"
#include "octree/memblock.h"

namespace trace_fuzz {
namespace {

// A burst counts as one operation here; its rays are bounded by the ray budget instead.
constexpr int kMaxOperations = 160;
// Vertices the library may ask for before an input stops issuing
// operations: about a second of splitting. Surfaces that no split
// separates (deep_overlap) make every new ray split all the way down, and
// a run of such rays would otherwise keep one input busy for minutes.
constexpr long kVertexBudget = 2000000;
// Rays one input may trace, bursts included: enough to reach the memory
// check (every 1000th ray) many times over, few enough that an input stays
// well under a second.
constexpr long kRayBudget = 20000;
// A grid so far from 0 that its coordinates cannot tell its cells apart
// puts every surface in every leaf, and each ray then tests them all; its
// rays are traced but not compared, and this many of them reach every path.
constexpr long kFarSceneRayBudget = 50;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Brute force tests every triangle per ray: a burst compares only as many
// rays as keep one input within a few milliseconds.
constexpr long kBurstTests = 500000;

// Set by the constructor and cleared by the destructor. classify() finds its session here, so a
// thread can have one live Session at a time.
thread_local Session *active_session = nullptr;

// How many queries were traced, asked of brute force, settled by it (no
// tolerance in play) and settled on a hit: printed at exit when
// KELP_TRACE_FUZZ_STATS is set, to see what a corpus exercises.
struct Tally {
    long traced = 0, asked = 0, settled = 0, hits = 0;
    // Runs with static destruction, so a run ended by fail() prints no tally: std::abort runs no
    // static destructors.
    ~Tally() {
        if (std::getenv("KELP_TRACE_FUZZ_STATS"))
            std::fprintf(
                stderr, "trace_path: %ld queries traced, %ld compared, %ld settled, %ld on a hit\n",
                traced, asked, settled, hits);
    }
};
Tally tally;

// An ambiguous query adds to asked alone; a settled miss adds to asked and settled; a settled hit
// adds to all three.
void note_settled(bool ambiguous, bool hit) {
    ++tally.asked;
    if (ambiguous) return;
    ++tally.settled;
    if (hit) ++tally.hits;
}

bool finite3(const double v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Direction components from the edge of the walk's rule for "moving".
const double kSmallComponents[8] = {0, 1e-7, -5e-7, 1e-6, -1e-6, 1.0000001e-6, 1e-5, 0x1p-30};

// Barycentric weights at the edges and corners of a triangle, and just
// outside them.
const double kWeights[8] = {0, 1, 0.5, 1.0 / 3, 1e-7, -1e-7, 1 + 1e-7, 0.25};

// The first byte is a bit set saying which settings follow; a clear bit reads nothing and keeps
// the default from Settings. The seed is read whatever the bits say.
Settings read_settings(ByteReader &in) {
    Settings s;
    const uint8_t b = in.u8();
    if (b & 1) s.threshold = in.u8();       // below 5 is refused
    if (b & 2) s.max_depth = in.u8() % 32;  // outside 5 to 28 is refused
    if (b & 4) {
        static const int kLimits[7] = {0, -1, 5000000, 5000001, 30000000, 1 << 30, INT_MAX};
        uint8_t k = in.u8() % 8;
        // k from 0 to 6 takes a table entry and 7 takes four raw bytes, so a limit can also be
        // negative or arbitrary.
        s.size_limit = k < 7 ? kLimits[k] : static_cast<int>(in.u32());
    }
    // The signed byte gives weights from -128000 to 127000 in steps of 1000.
    if (b & 8) s.cost_weight = static_cast<int8_t>(in.u8()) * 1000;
    s.memory_mode = (b & 16) != 0;
    if (b & 32) {
        s.centre = true;
        // A default Frame, not the scene's, places the centre: this function is given no scene.
        Frame plain;
        for (double &c : s.centre_xyz) c = read_coordinate(in, plain, 0);
        static const double kTangents[7] = {1e-6, 1e-3, 0.01, 0.1, 1, 0, -1};
        uint8_t k = in.u8() % 8;
        s.tangent = k < 7 ? kTangents[k] : in.f64();
    }
    s.seed = in.u8();
    return s;
}

// The %a form gives back the exact double when pasted into code; the decimal form is for reading.
void print_point(const char *name, const double p[3]) {
    std::fprintf(stderr, "  %s {%a, %a, %a}  (%.17g, %.17g, %.17g)\n", name, p[0], p[1], p[2], p[0],
                 p[1], p[2]);
}

}  // namespace

// Settings are applied before the lock because the library refuses parameter changes on a locked
// octree, and the external data is defined before it so that the lock has a scene to work on.
Session::Session(FuzzScene &scene, ByteReader &in) : scene_(scene), in_(in), oracle_(scene) {
    active_session = this;
    verbose_ = std::getenv("KELP_TRACE_FUZZ_VERBOSE") != nullptr;
    sink_ = std::fopen("/dev/null", "w");
    // These streams are globals of the library, so its messages go to the sink from here until the
    // destructor puts stdout back.
    KeLP_VERBOSE = KeLP_WARNING = KeLP_ERROR = sink_;
    settings_ = read_settings(in_);
    octree_ = KeLP_initialize_octree();
    apply_settings();
    // The scene is handed over as the callbacks' data pointer and must outlive the octree. With no
    // filter mode a null filter is passed, so the library runs without a filter callback.
    KeLPX_define_external_data(
        &FuzzScene::vertex, scene_.filter_mode == FilterMode::kNone ? nullptr : &FuzzScene::filter,
        &scene_, static_cast<int>(scene_.triangles.size()), octree_);
    lock();
}

// The octree is freed while the sink is still open, and the global streams are pointed away from
// the sink before it is closed, so neither step can leave the library holding a closed stream.
Session::~Session() {
    active_session = nullptr;
    KeLP_free(octree_);
    KeLP_VERBOSE = KeLP_WARNING = KeLP_ERROR = stdout;
    if (sink_) std::fclose(sink_);
}

// Has to run on an unlocked octree, from the constructor or between the unlock and the lock of
// relock(). A threshold or depth of 0 means not set and leaves the octree's own value in place.
void Session::apply_settings() {
    const Settings &s = settings_;
#ifdef KELP_FUZZ_PACKED_LEAVES
    // The packed variant of the target traces every input over the packed
    // layout, which must answer as the default one does.
    KeLP_set_packed_leaves(1, octree_);
#endif
    if (s.threshold) KeLP_set_surface_threshold(s.threshold, octree_);
    int depth = s.max_depth;
    // The cap acts on a requested depth above kOverlapDepth; a scene flagged soup_alone keeps the
    // depth it asked for.
    if (avoided(Known::kDeepOverlap) && !scene_.soup_alone && depth > kOverlapDepth)
        depth = kOverlapDepth;
    if (depth) KeLP_set_max_depth(depth, octree_);
    KeLP_set_parameters(s.size_limit, s.cost_weight, octree_);
    if (s.memory_mode) KeLPMEMORY_set(octree_);
    if (s.centre) {
        KeLP_set_centre(s.centre_xyz[0], s.centre_xyz[1], s.centre_xyz[2], s.tangent, octree_);
        // Once set, culling_ stays set for the rest of the session. A culled surface is missing
        // from the walk but not from brute force, so comparable() then turns down every ray.
        if (s.tangent > 0) culling_ = true;
    }
}

void Session::lock() {
    // Makes whatever draws on rand() repeat for the same input, while a relock gets another
    // sequence: with seed 7 the first lock runs after srand(7) and the second after srand(8).
    std::srand(settings_.seed + static_cast<unsigned>(locks_));
    KeLP_lock_octree(octree_);
    ++locks_;
    previous_.cell_state = -1;  // the grid has moved
    // A lock can be refused. There is then no grid to measure, and later queries take the unlocked
    // path.
    if (!octree_->locked) {
        if (verbose_) print_setup();
        return;
    }
    // The oracle works with the cell size of the current grid, so it has to be told after each
    // successful lock.
    oracle_.set_grid(octree_->grid.cell_size);
    oracle_.set_soft_start(avoided(Known::kStartWindow));
    double far = 0, size = 0;
    for (int a = 0; a < 3; ++a) {
        const double lo = octree_->grid.origin[a], hi = lo + octree_->grid.extent[a];
        far = std::max({far, std::fabs(lo), std::fabs(hi)});
        size = std::max(size, octree_->grid.extent[a]);
    }
    // How far the grid reaches from 0, in units of its longest side. A grid from 1000 to 1010 on
    // one axis and nearer 0 on the others, with no longer side, has far 1010 and size 10, which
    // gives 101.
    distance_in_extents_ = far / size;
    // Written as a negated comparison so that a NaN in the grid counts as far.
    far_scene_ = !(far <= kFarSceneExtents * size);
    if (verbose_) print_setup();
}

// Unlocks, traces up to two rays on the unlocked octree, optionally changes settings or offers
// facets, and locks again. The lock must come last, because it refreshes the oracle, the far-scene
// flag and the cached cell of previous_.
void Session::relock() {
    KeLP_unlock_octree(octree_);
    // A trace of an unlocked octree answers 0 and leaves the ray as it was.
    for (int i = in_.u8() % 3; i > 0; --i) trace_new_ray();
    const uint8_t change = in_.u8();
    // Reading and applying are separate bits. With change 1 the new settings are stored but only
    // their seed takes effect, in lock(); with change 2 the old settings are applied once more.
    if (change & 1) settings_ = read_settings(in_);
    if (change & 2) apply_settings();
    // Neither call touches scene_, so queries after the relock are still checked against the same
    // triangles.
    if (change & 4) {
        KeLP_add_facet(nullptr, nullptr, nullptr, 0, octree_);
        add_facet();
    }
    lock();
}

// Asked between operations and between the rays of a burst, so a single costly ray can overshoot
// the vertex budget before the input stops.
bool Session::within_budget() const {
    return scene_.vertex_calls <= kVertexBudget &&
           rays_ <= (far_scene_ ? kFarSceneRayBudget : kRayBudget);
}

// Disturbs the octree's internal state between rays. None of this may change an answer; the
// queries that follow are what checks it.
void Session::poke_memory() {
    if (!octree_->locked) return;
    switch (in_.u8() % 6) {
    case 0:
        kelp::clear_surface_records(octree_);
        break;
    case 1:
    case 2:
        // What a compression may do at worst: every memblock emptied, and
        // every record too as the input says.
        for (int i = 1; i < octree_->memory.memblock_count; ++i)
            kelp::evict_memblock(octree_->memory.memblocks[i], octree_);
        // This byte is read after the evictions, so records are cleared on top of empty memblocks
        // or kept without them.
        if (in_.u8() & 1) kelp::clear_surface_records(octree_);
        break;
    case 3: {
        // The memory check on the next ray, with a limit below any octree.
        octree_->params.size_limit = 1;
        // Moves the counter to just below the next multiple of the check interval. With an
        // interval of 1000, 2345 becomes 2999 and the next ray is the 3000th; a counter already at
        // 2999 stays there. The limit of 1 is written straight into the parameters, and nothing in
        // this function puts the old one back.
        uint32_t c = octree_->trace.ray_counter;
        octree_->trace.ray_counter = (c / kelp::kMemoryCheckRays + 1) * kelp::kMemoryCheckRays - 1;
        break;
    }
    case 4:
        // Hours of tracing later: the ray counter about to wrap.
        octree_->trace.ray_counter = 0xFFFFFFFFu - in_.u8();
        // With a byte of 0 the next increment wraps the 32-bit counter to 0; with 255 it takes 256
        // increments.
        break;
    default: {
        int size = KeLP_print_size(sink_, octree_);
        int64_t total = kelp::count_total_size(octree_);
        // The report is an int while the arenas are summed in 64 bits, so the sum is clamped to
        // INT_MAX before the two are compared. previous_ is passed only because fail() needs a ray
        // to print.
        if (size != static_cast<int>(std::min<int64_t>(total, INT_MAX)))
            fail(previous_, "KeLP_print_size", 0, "size report differs from the arenas' sum");
        break;
    }
    }
}

// Takes nine coordinates in the scene's frame and one more byte. It is called on locked and
// unlocked octrees alike, and the scene the oracle reads stays as it is.
void Session::add_facet() {
    double p[3][3];
    for (auto &v : p)
        for (int a = 0; a < 3; ++a) v[a] = read_coordinate(in_, scene_.frame, a);
    KeLP_add_facet(p[0], p[1], p[2], in_.u8(), octree_);
}

void Session::run() {
    // Stops at the operation cap, at the end of the input or when a budget is spent, whichever
    // comes first.
    for (int op = 0; op < kMaxOperations && !in_.empty() && within_budget(); ++op) {
        // Opcodes 0 to 6 and 15 fall to the default, so half of the sixteen values trace a new
        // ray.
        switch (in_.u8() % 16) {
        case 7:
            retrace_previous();
            break;
        case 8:
            trace_from_last_hit();
            break;
        case 9:
            relock();
            break;
        case 10: {
            // Culling set while locked applies to the cells built from now on.
            Frame plain;
            double c[3];
            for (double &v : c) v = read_coordinate(in_, plain, 0);
            // A power of two from 1 down to 2^-39. It is positive in every case, which is why
            // culling_ is set without a test.
            double tangent = std::ldexp(1.0, -static_cast<int>(in_.u8() % 40));
            KeLP_set_centre(c[0], c[1], c[2], tangent, octree_);
            culling_ = true;
            // Parameters are refused while locked.
            int depth = octree_->params.max_depth;
            // Gives 5 to 28, the range the library accepts, so a refusal here can come only from
            // the lock and not from the value.
            KeLP_set_max_depth(5 + in_.u8() % 24, octree_);
            // The depth may change if the last lock was refused, so the check holds only for a
            // locked octree.
            if (octree_->locked && octree_->params.max_depth != depth)
                fail(previous_, "KeLP_set_max_depth", 0, "changed a locked octree");
            break;
        }
        case 11:
            poke_memory();
            break;
        case 12:
            // The mask changes without a relock. Hits from here on are judged by the new mask, so
            // an answer the library kept from the old one would show up.
            if (scene_.filter_mode == FilterMode::kMask) scene_.mask = in_.u64();
            break;
        case 13:
            burst();
            break;
        case 14:
            add_facet();
            break;
        default:
            trace_new_ray();
            break;
        }
    }
}

// ---------------------------------------------------------------- rays

void Session::read_target(double p[3]) {
    // Picks a point by its weights on a triangle's three vertices, so that rays meet corners,
    // edges and their near surroundings far more often than random points would.
    const auto &tris = scene_.triangles;
    const uint8_t mode = in_.u8();
    // An empty scene must take this branch, since the index below is a remainder by the triangle
    // count.
    if (tris.empty() || mode % 4 == 3) {
        for (int a = 0; a < 3; ++a) p[a] = read_coordinate(in_, scene_.frame, a);
        return;
    }
    const Triangle &t = tris[in_.u16() % tris.size()];
    double w[3];
    switch (mode % 4) {
    case 0:  // a vertex
        w[0] = 1, w[1] = 0, w[2] = 0;
        break;
    case 1:  // an edge's midpoint
        w[0] = 0.5, w[1] = 0.5, w[2] = 0;
        break;
    default:
        w[0] = kWeights[in_.u8() % 8];
        // Either a second table entry, which can put the point outside (weights 1 and 1 leave -1
        // for the third), or a share of what the first weight left. With a first weight of 0.25
        // and a byte of 51, the second is 0.2 x 0.75 = 0.15 and the third 0.6.
        w[1] = in_.u8() & 1 ? kWeights[in_.u8() % 8] : in_.u8() / 255.0 * (1 - w[0]);
        w[2] = 1 - w[0] - w[1];
        break;
    }
    // Mode 4 is the vertex case with turn 1, so the full weight falls on p[1].
    const int turn = mode / 4 % 3;  // which vertex the first weight belongs to
    for (int a = 0; a < 3; ++a)
        p[a] = w[0] * t.p[turn][a] + w[1] * t.p[(turn + 1) % 3][a] + w[2] * t.p[(turn + 2) % 3][a];
}

// Fills ray.direction from the input; the origin must already be set, because the aimed modes
// subtract it from the target. Some modes write the field directly and so bypass
// KeLP_set_ray_direction; comparable() later drops those that are not close to unit length.
void Session::read_direction(Ray &ray, const double target[3], bool have_target) {
    const uint8_t mode = in_.u8();
    double d[3];
    switch (mode % 6) {
    case 0:
    case 1:
        // Without a target there is nothing to aim at, and the mode falls through to a direction
        // read from the input.
        if (have_target) {
            for (int a = 0; a < 3; ++a) d[a] = target[a] - ray.origin[a];
            KeLP_set_ray_direction(&ray, d[0], d[1], d[2]);
            return;
        }
        [[fallthrough]];
    case 2:
        for (int a = 0; a < 3; ++a) d[a] = read_coordinate(in_, scene_.frame, a);
        KeLP_set_ray_direction(&ray, d[0], d[1], d[2]);
        return;
    case 3:  // written by the host, whatever it is
        for (int a = 0; a < 3; ++a) ray.direction[a] = read_coordinate(in_, scene_.frame, a);
        return;
    case 4: {  // along an axis, nearly or exactly
        // The mode byte serves twice: its remainder by 6 selects this case, and bits 64 and 128
        // choose the sign and the raw write. Mode 64 gives -1 through the library call, mode 130
        // gives +1 written directly.
        const int axis = in_.u8() % 3;
        // The table straddles the 1e-6 threshold: exactly 1e-6 does not count as moving,
        // 1.0000001e-6 does. Filled first, then the main axis is overwritten.
        for (int a = 0; a < 3; ++a) d[a] = kSmallComponents[in_.u8() % 8];
        d[axis] = mode & 64 ? -1.0 : 1.0;
        if (mode & 128) {
            for (int a = 0; a < 3; ++a) ray.direction[a] = d[a];
        } else {
            KeLP_set_ray_direction(&ray, d[0], d[1], d[2]);
        }
        return;
    }
    default: {  // toward the target, turned by a few units of the last place
        for (int a = 0; a < 3; ++a) {
            d[a] = have_target ? target[a] - ray.origin[a] : read_coordinate(in_, scene_.frame, a);
            // One step to the neighbouring double per component, down for bytes 128 to 255 and up
            // otherwise. This aims just past an edge or vertex on a side the input chooses.
            d[a] = std::nextafter(d[a], static_cast<int8_t>(in_.u8()) < 0 ? -kInf : kInf);
        }
        KeLP_set_ray_direction(&ray, d[0], d[1], d[2]);
        return;
    }
    }
}

// Chooses how far the query may look. Cases 0 and 1 share the default of 1e20, which is also what
// a reset result record holds.
double Session::read_limit(const Ray &ray, const double target[3], bool have_target) {
    switch (in_.u8() % 6) {
    case 2: {
        if (!have_target) return 1e20;
        double d2 = 0;
        // The distance to the target, so that the limit falls on the surface aimed at, a hair
        // before or after it, or halfway. An offset of (3, 4, 0) gives 5, and the factor 0.5 makes
        // the limit 2.5.
        for (int a = 0; a < 3; ++a) d2 += (target[a] - ray.origin[a]) * (target[a] - ray.origin[a]);
        static const double kFactors[4] = {1, 1 - 1e-9, 1 + 1e-9, 0.5};
        return std::sqrt(d2) * kFactors[in_.u8() % 4];
    }
    case 3:
        return kInf;
    case 4:
        return read_coordinate(in_, scene_.frame, 0);
    case 5: {
        // Read in its own statement because C++ leaves the order of argument evaluation open, and
        // both reads move the same input. Bytes 3 and 2 give 3 x 2^-2 = 0.75; a first byte of 0
        // gives a limit of 0.
        const double mantissa = in_.u8();
        return std::ldexp(mantissa, -static_cast<int>(in_.u8() % 64));
    }
    default:
        return 1e20;
    }
}

// Builds a ray in the order origin, target, direction, limit, ignored surface, query kind.
// Direction and limit both depend on the origin and the target, so those come first.
void Session::trace_new_ray() {
    Ray ray{};
    ray.octree = octree_;
    // -1 says that no cell is cached for this origin, and in ignored_surface that no surface is
    // skipped.
    ray.cell_state = -1;
    ray.ignored_surface = -1;
    double target[3] = {0, 0, 0};
    bool have_target = false;
    const uint8_t mode = in_.u8();
    switch (mode % 5) {
    case 0:
    case 1:
        for (int a = 0; a < 3; ++a) ray.origin[a] = read_coordinate(in_, scene_.frame, a);
        break;
    case 2:  // on the scene: a vertex, an edge, inside a face
        read_target(ray.origin);
        break;
    case 3: {  // far away, looking back at the scene
        read_target(target);
        have_target = true;
        // Scales from 1 to 10^19, times a signed byte over 64, so -2 to just under 2 per axis.
        // Scale 1000 with byte 32 moves that axis by 500; three zero bytes leave the origin on the
        // target.
        double scale = std::pow(10.0, in_.u8() % 20);
        for (int a = 0; a < 3; ++a)
            ray.origin[a] = target[a] + scale * (static_cast<int8_t>(in_.u8()) / 64.0);
        break;
    }
    default:
        // An origin in the grid's box, faces included, since the bytes 0 and 255 give the
        // fractions 0 and 1. Without a lock there is no grid to place it in and the origin stays
        // at 0.
        if (octree_->locked)
            for (int a = 0; a < 3; ++a)
                ray.origin[a] =
                    octree_->grid.origin[a] + octree_->grid.extent[a] * (in_.u8() / 255.0);
        break;
    }
    // The far-away case has its target already; for the others the top bit of the mode decides
    // whether one is read.
    if (!have_target && (mode & 0x80)) {
        read_target(target);
        have_target = true;
    }
    read_direction(ray, target, have_target);
    ray.max_distance = read_limit(ray, target, have_target);
    switch (in_.u8() % 4) {
    case 1:
        if (!scene_.triangles.empty()) ray.ignored_surface = in_.u8() % scene_.triangles.size();
        break;
    case 2:
        ray.ignored_surface = 0;
        break;
    // An arbitrary number, often no surface of the scene at all; ignoring it must then change
    // nothing.
    case 3:
        ray.ignored_surface = static_cast<int>(in_.u32());
        break;
    default:
        break;
    }
    const Query kind = static_cast<Query>(in_.u8() % 5);
    // Visibility takes two points instead of a ray. Without a target the end point is where the
    // limit falls along the direction. The ray is not kept as previous_, since the library is not
    // handed it and caches no cell in it.
    if (kind == Query::kVisibility) {
        double to[3];
        if (have_target) {
            std::memcpy(to, target, sizeof to);
        } else {
            for (int a = 0; a < 3; ++a) to[a] = ray.origin[a] + ray.max_distance * ray.direction[a];
        }
        query_visibility(ray.origin, to);
        return;
    }
    query(ray, kind, ray.max_distance);
    // Copied after the query, so that the cell state the trace left in the ray goes along with the
    // origin.
    previous_ = ray;
    have_previous_ = true;
}

// Keeps the origin, limit, ignored surface and cell state and replaces only the direction. A
// cached cell that no longer suits the ray would show as a wrong answer; lock() resets the cell
// state because it belongs to the old grid.
void Session::retrace_previous() {
    if (!have_previous_) return;
    // The same origin with its cached cell: a bundle of rays from one point.
    Ray ray = previous_;
    double target[3];
    read_target(target);
    read_direction(ray, target, true);
    // The remainder by 4 leaves out visibility, which needs end points rather than a ray.
    query(ray, static_cast<Query>(in_.u8() % 4), ray.max_distance);
    previous_ = ray;
}

// The record has its origin on the surface, ignores that surface and has its cell state reset, as
// the checks in query_nearest() made sure, so it can be used even after a relock. A hit here
// replaces last_hit_, and repeated calls bounce from surface to surface.
void Session::trace_from_last_hit() {
    if (!have_hit_) return;
    // The result record of a hit is a ray ready to go on from the surface.
    Ray ray = last_hit_;
    double target[3];
    read_target(target);
    read_direction(ray, target, true);
    query(ray, static_cast<Query>(in_.u8() % 4), ray.max_distance);
}

// Traces 50 to 2000 pseudo-random rays from two input bytes, mainly to advance the ray counter and
// fill the octree's memory. It needs the grid's box, hence the early return.
void Session::burst() {
    if (!octree_->locked) return;
    const int count = 50 * (1 + in_.u8() % 40);
    const uint64_t seed = in_.u8();
    const long per_ray = static_cast<long>(scene_.triangles.size()) + 1;
    // Spreads the allowed brute-force work over the burst: 999 triangles and 2000 rays make
    // 2000000 tests, four times the allowance, so one ray in four is compared.
    const int compare_every = static_cast<int>(std::max<long>(1, per_ray * count / kBurstTests));
    // The added 7 keeps the state from being 0 for seed 0; a xorshift generator never leaves 0.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The top 53 bits times 2^-53 give a double from 0 up to but not including 1.
        return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
    };
    const double *lo = octree_->grid.origin, *ext = octree_->grid.extent;
    for (int i = 0; i < count && within_budget(); ++i) {
        Ray ray{};
        ray.octree = octree_;
        ray.cell_state = -1;
        ray.ignored_surface = -1;
        ray.max_distance = 1e20;
        double target[3], d[3];
        for (int a = 0; a < 3; ++a) target[a] = lo[a] + ext[a] * next();
        // The factor is applied around the grid's centre. On an axis from 0 to 10, 0.5 gives
        // origins from 0 to 10 and 3 gives origins from -25 to 35, some of which still lie inside.
        const double reach = i % 2 ? 0.5 : 3.0;  // inside the grid, or from outside
        for (int a = 0; a < 3; ++a)
            ray.origin[a] = lo[a] + ext[a] * 0.5 + reach * ext[a] * (2 * next() - 1);
        for (int a = 0; a < 3; ++a) d[a] = target[a] - ray.origin[a];
        KeLP_set_ray_direction(&ray, d[0], d[1], d[2]);
        if (i % compare_every == 0) {
            query(ray, static_cast<Query>(i % 4), ray.max_distance);
        } else {
            Ray result;
            // The answer is dropped; the trace is there for its effect on the octree. query()
            // counts its own rays, so this branch has to count by hand to keep the budget right.
            KeLP_ray_trace(&ray, &result);
            ++rays_;
        }
    }
}

// ---------------------------------------------------------------- checks

bool Session::must_miss(const Ray &ray) const {
    // Tells which rays the walk cannot follow: a non-finite component, or no direction component
    // above 1e-6 in size. A component of exactly 1e-6 counts as standing still. The callers treat
    // a hit on such a ray as a failure.
    if (!finite3(ray.origin) || !finite3(ray.direction)) return true;
    for (double d : ray.direction)
        if (std::fabs(d) > 1e-6) return false;
    return true;
}

bool Session::far_from_grid(const Ray &ray) const {
    // A non-finite origin is left to must_miss(), which demands a miss, so it is not kept from
    // being traced.
    if (!finite3(ray.origin)) return false;
    const kelp::GridGeometry &g = octree_->grid;
    // Where the ray reaches the last of the grid's near faces, as the walk
    // enters it, along the axes it moves on (as the walk, a NaN component
    // does not move); then both that point and the origin in cells.
    auto moves = [](double d) { return std::fabs(d) > 1e-6 && std::isfinite(d); };
    // Takes the largest entry parameter over the moving axes, the point where a ray from outside
    // is past all its near faces. The start value of -1 bounds it from below when those faces lie
    // far behind the origin.
    double t_enter = -1;
    for (int a = 0; a < 3; ++a) {
        const double d = ray.direction[a];
        if (!moves(d)) continue;
        const double face = d > 0 ? g.origin[a] : g.origin[a] + g.extent[a];
        t_enter = std::max(t_enter, (face - ray.origin[a]) / d);
    }
    const double reach = 536870912.0;  // 2^29 cells
    for (int a = 0; a < 3; ++a) {
        const double from = (ray.origin[a] - g.origin[a]) / g.cell_size;
        // Negated so that a NaN quotient counts as far. With cells of 0.5, an origin 3e8 from the
        // grid's corner is 6e8 cells away, beyond the reach of about 5.4e8.
        if (!(std::fabs(from) <= reach)) return true;
        if (!moves(ray.direction[a])) continue;
        const double at = (ray.origin[a] + t_enter * ray.direction[a] - g.origin[a]) / g.cell_size;
        if (!(std::fabs(at) <= reach)) return true;
    }
    return false;
}

// query() and query_visibility() drop a ray turned down here without tracing or counting it.
bool Session::traceable(const Ray &ray) const {
    if (avoided(Known::kFarOrigin) && octree_->locked && far_from_grid(ray)) return false;
    return true;
}

// Decides whether brute force can be held against the walk for this ray. The rules that need no
// oracle are checked before this is asked, so they apply to turned-down rays as well.
bool Session::comparable(const Ray &ray, double limit) const {
    if (culling_ || scene_.filter_mode == FilterMode::kChaotic || std::isnan(limit)) return false;
    if (!finite3(ray.origin) || !finite3(ray.direction)) return false;
    long double len2 = 0;
    for (double d : ray.direction) len2 += static_cast<long double>(d) * d;
    // The squared length may be off by 1e-3. A raw direction (1, 1e-5, 0) passes, while (1, 1, 0)
    // has 2 and is turned down, since the distances along it would not be lengths.
    if (!(std::fabs(static_cast<double>(len2) - 1.0) <= 1e-3)) return false;
    if (avoided(Known::kFarScene) && far_scene_) return false;
    return true;
}

// Used for nearest hits and for each counted multi-ray slot. It depends on fail() not returning:
// the surface index and the oracle's record are used right after their tests.
void Session::check_hit_record(const Ray &ray, const Ray &rec, double limit) const {
    const int n = static_cast<int>(scene_.triangles.size());
    const int s = rec.hit_surface;
    if (s < 0 || s >= n) fail(ray, "hit", limit, "hit surface out of range");
    if (s == ray.ignored_surface) fail(ray, "hit", limit, "the ignored surface was hit");
    if (rec.ignored_surface != s) fail(ray, "hit", limit, "result does not ignore its surface");
    const kelp::SurfaceRecord *r = oracle_.record(s);
    if (!r) fail(ray, "hit", limit, "a degenerate surface was hit");
    if (scene_.filter_mode == FilterMode::kMask && !scene_.passes(s))
        fail(ray, "hit", limit, "a filtered surface was hit");
    const double t = rec.hit_distance;
    const double start = avoided(Known::kStartWindow) ? 0.0 : ray.min_distance;
    if (!(t >= start)) fail(ray, "hit", limit, "hit nearer than min_distance");
    // Compared exactly, with no tolerance: the expression must stay in the form the library uses,
    // or the last bit could differ and a good hit would be reported.
    for (int a = 0; a < 3; ++a) {
        if (rec.origin[a] != ray.origin[a] + t * ray.direction[a])
            fail(ray, "hit", limit, "hit point is not origin + t x direction");
        if (rec.hit_normal[a] != r->normal[a]) fail(ray, "hit", limit, "hit normal differs");
    }
    // From here on the checks need a direction of about unit length and a usable limit.
    if (!comparable(ray, limit)) return;
    if (!(t <= limit + oracle_.slack())) fail(ray, "hit", limit, "hit beyond the limit");
    // The hit lies on its triangle, measured apart from the library's
    // records, wherever the triangle is not a sliver.
    const Triangle &tri = scene_.triangles[static_cast<size_t>(s)];
    // Worked in long double from the scene's own vertices, relative to p[0], so that the check
    // adds little rounding of its own.
    long double e1[3], e2[3], q[3], nrm[3];
    long double longest = 0, far = 0;
    for (int a = 0; a < 3; ++a) {
        e1[a] = static_cast<long double>(tri.p[1][a]) - tri.p[0][a];
        e2[a] = static_cast<long double>(tri.p[2][a]) - tri.p[0][a];
        q[a] = static_cast<long double>(rec.origin[a]) - tri.p[0][a];
        far = std::max(far, std::fabs(static_cast<long double>(rec.origin[a])));
        far = std::max(far, std::fabs(static_cast<long double>(ray.origin[a])));
    }
    nrm[0] = e1[1] * e2[2] - e1[2] * e2[1];
    nrm[1] = e1[2] * e2[0] - e1[0] * e2[2];
    nrm[2] = e1[0] * e2[1] - e1[1] * e2[0];
    for (int v = 0; v < 3; ++v) {
        long double l2 = 0;
        for (int a = 0; a < 3; ++a) {
            long double d = static_cast<long double>(tri.p[(v + 1) % 3][a]) - tri.p[v][a];
            l2 += d * d;
        }
        longest = std::max(longest, l2);
    }
    // The length of the cross product, twice the triangle's area.
    long double area2 = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    // Weights on a sliver are too sensitive to rounding to judge. With a base of 10 and a height
    // of 0.005, the doubled area 0.05 is under 1e-3 x 100 = 0.1 and the check ends; a height of
    // 0.1 gives 1 and it goes on. Zero and overflowing areas end it as well.
    if (!(area2 >= 1e-3L * longest) || !(longest > 0) || !std::isfinite(static_cast<double>(area2)))
        return;
    // Weights by sub-triangle areas, signed by the normal.
    auto weight = [&](const long double a[3], const long double b[3]) {
        long double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                            a[0] * b[1] - a[1] * b[0]};
        return (c[0] * nrm[0] + c[1] * nrm[1] + c[2] * nrm[2]) / (area2 * area2);
    };
    // For a triangle (0,0,0), (1,0,0), (0,1,0) and a hit at (0.25, 0.5, 0), w1 is 0.25, w2 is 0.5
    // and w0 is the remaining 0.25. A weight below 0 means the point lies outside the edge
    // opposite that vertex.
    long double w1 = weight(q, e2);  // toward p1
    long double w2 = weight(e1, q);  // toward p2
    long double w0 = 1 - w1 - w2;
    long double plane = (q[0] * nrm[0] + q[1] * nrm[1] + q[2] * nrm[2]) / area2;
    long double size = std::sqrt(longest);
    // Coordinates far from 0 carry larger rounding errors, and dividing by the triangle's size
    // puts them in units of the weights. At 1e6 from 0 with a size of 1, this adds 1e-6 to the
    // tolerance of 1e-5.
    long double round = 1e-12L * far / size;
    if (std::min({w0, w1, w2}) < -1e-5L - round || std::fabs(plane) > 1e-7L * size + 1e-12L * far)
        fail(ray, "hit", limit, "hit point is not on its triangle");
}

// The reset fields are checked in all n slots, the hit itself only in the first count slots.
void Session::check_slots(const Ray &ray, const Ray *slots, int n, int count) const {
    for (int k = 0; k < n; ++k) {
        const Ray &s = slots[k];
        if (s.min_distance != 1e-10 || s.max_distance != 1e20 || s.octree != octree_ ||
            s.cell_state != -1)
            fail(ray, "KeLP_multiray_trace", ray.max_distance, "slot not reset");
        if (k < count) {
            if (s.hit_surface == -1) fail(ray, "KeLP_multiray_trace", 0, "counted slot empty");
            check_hit_record(ray, s, ray.max_distance);
            // A non-zero hits field marks the slot where the walk was told to stop, so nothing may
            // be counted after it.
            if (s.hits != 0 && k != count - 1)
                fail(ray, "KeLP_multiray_trace", ray.max_distance, "a stop before the last slot");
            // Neighbours may be out of order by the oracle's slack, since surfaces at nearly the
            // same distance have no firm order.
            if (k > 0 && comparable(ray, ray.max_distance) &&
                !(s.hit_distance >= slots[k - 1].hit_distance - oracle_.slack()))
                fail(ray, "KeLP_multiray_trace", ray.max_distance, "slots out of order");
        }
    }
}

// Prints a small scene as a C array of hex floats that can be pasted into a test with no loss of
// digits; above 64 triangles the array is left out.
void Session::print_setup() const {
    std::fprintf(stderr, "scene: %s%s%zu triangles, filter %d, frame scale %g offset %g %g %g\n",
                 scene_.made_by.c_str(), scene_.made_by.empty() ? "" : " + ",
                 scene_.triangles.size(), static_cast<int>(scene_.filter_mode), scene_.frame.scale,
                 scene_.frame.offset[0], scene_.frame.offset[1], scene_.frame.offset[2]);
    if (scene_.triangles.size() <= 64) {
        std::fprintf(stderr, "const double triangles[][9] = {\n");
        for (const Triangle &t : scene_.triangles) {
            std::fprintf(stderr, "  {");
            for (int v = 0; v < 3; ++v)
                for (int a = 0; a < 3; ++a)
                    std::fprintf(stderr, "%a%s", t.p[v][a], v == 2 && a == 2 ? "" : ", ");
            std::fprintf(stderr, "},\n");
        }
        std::fprintf(stderr, "};\n");
    }
    const Settings &s = settings_;
    // lock() has already raised locks_ when this runs, so 1 is taken off to name the seed that
    // went to srand: with seed 7, lock 1 prints srand(7).
    std::fprintf(stderr,
                 "settings: threshold %d max_depth %d size_limit %d cost_weight %d memory_mode %d "
                 "centre %d tangent %g; lock %d after srand(%u)\n",
                 s.threshold, s.max_depth, s.size_limit, s.cost_weight, s.memory_mode, s.centre,
                 s.tangent, locks_, s.seed + static_cast<unsigned>(locks_ - 1));
    if (octree_->locked)
        std::fprintf(stderr,
                     "grid: origin %.17g %.17g %.17g extent %.17g %.17g %.17g cell %.17g cells "
                     "%d %d %d depth %d threshold %d max_depth %d epsilon %.17g; %.3g extents "
                     "from 0\n",
                     octree_->grid.origin[0], octree_->grid.origin[1], octree_->grid.origin[2],
                     octree_->grid.extent[0], octree_->grid.extent[1], octree_->grid.extent[2],
                     octree_->grid.cell_size, octree_->grid.cells[0], octree_->grid.cells[1],
                     octree_->grid.cells[2], octree_->grid.depth, octree_->params.surface_threshold,
                     octree_->params.max_depth, octree_->grid.epsilon, distance_in_extents_);
}

// The cell state is printed too, because a ray with a cached cell can take another path than the
// same ray started afresh.
void Session::describe(const Ray &ray, const char *query, double limit) const {
    std::fprintf(stderr, "%s:\n", query);
    print_point("origin", ray.origin);
    print_point("direction", ray.direction);
    std::fprintf(stderr, "  limit %a (%.17g) ignored_surface %d cell_state %d\n", limit, limit,
                 ray.ignored_surface, ray.cell_state);
}

// Ends the process, so the code after a failed check does not run. The abort is also what makes a
// fuzzer keep the input.
void Session::fail(const Ray &ray, const char *query, double limit, const std::string &what) const {
    std::fprintf(stderr, "\ntrace_path: %s: %s\n", query, what.c_str());
    print_setup();
    describe(ray, "ray", limit);
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------- queries

void Session::query(Ray &ray, Query kind, double limit) {
    // The common entry for ray queries. An unlocked octree has its own rules and is neither
    // tallied nor charged to the ray budget.
    if (!octree_->locked) {
        query_unlocked(ray, kind, limit);
        return;
    }
    if (!traceable(ray)) return;
    ++tally.traced;
    ++rays_;
    if (verbose_) {
        static const char *const kNames[] = {"nearest", "nearest (no record)", "shadow", "multi",
                                             "visibility"};
        describe(ray, kNames[static_cast<int>(kind)], limit);
    }
    switch (kind) {
    case Query::kNearest:
        query_nearest(ray, true);
        break;
    case Query::kNearestNoRecord:
        query_nearest(ray, false);
        break;
    case Query::kShadow:
        query_shadow(ray, limit);
        break;
    // Only the multi-ray kind arrives here: trace_new_ray() sends visibility elsewhere, and the
    // other callers pick among the first four kinds.
    default:
        query_multi(ray);
        break;
    }
}

// On an unlocked octree each entry point must return 0, leave hits and the result record alone,
// and still set min_distance. The 77 and the 0x5A fill are marker values that show a write.
void Session::query_unlocked(Ray &ray, Query kind, double limit) {
    ray.hits = 77;
    Ray result, before;
    std::memset(&result, 0x5A, sizeof result);
    before = result;
    int r = 0;
    const char *name = "unlocked";
    switch (kind) {
    case Query::kNearest:
    case Query::kNearestNoRecord:
        r = KeLP_ray_trace(&ray, &result);
        break;
    case Query::kShadow:
        r = KeLP_shadow_trace(&ray, limit);
        break;
    default:
        // classify() reads this pointer, so it is set even though no candidate should be offered.
        multi_ray_ = &ray;
        r = KeLP_multiray_trace(&ray, &result, 1, &Session::classify);
        break;
    }
    if (r != 0 || ray.hits != 77) fail(ray, name, limit, "an unlocked octree traced");
    if (std::memcmp(&result, &before, sizeof result) != 0)
        fail(ray, name, limit, "an unlocked trace wrote its result record");
    if (ray.min_distance != octree_->grid.epsilon)
        fail(ray, name, limit, "min_distance is not the octree's epsilon");
}

// Checks the return value, the record's rules and then the answer against brute force. The record
// is filled with 0x5A beforehand so that a field the library failed to set does not pass by
// chance.
void Session::query_nearest(Ray &ray, bool with_record) {
    const char *name = with_record ? "KeLP_ray_trace" : "KeLP_ray_trace (no record)";
    Ray result;
    std::memset(&result, 0x5A, sizeof result);
    ray.hits = 77;
    const int r = KeLP_ray_trace(&ray, with_record ? &result : nullptr);
    const double limit = ray.max_distance;
    if ((r != 0 && r != 1) || ray.hits != r) fail(ray, name, limit, "result and hits disagree");
    if (ray.min_distance != octree_->grid.epsilon)
        fail(ray, name, limit, "min_distance is not the octree's epsilon");
    if (r && must_miss(ray)) fail(ray, name, limit, "an untraceable ray hit");
    if (with_record) {
        if (result.min_distance != 1e-10 || result.max_distance != 1e20 ||
            result.octree != octree_ || result.cell_state != -1)
            fail(ray, name, limit, "result record not reset");
        // Kept before the comparison, so hits that brute force cannot judge still serve
        // trace_from_last_hit().
        if (r) {
            check_hit_record(ray, result, limit);
            last_hit_ = result;
            have_hit_ = true;
        } else if (result.hit_surface != 0 || result.ignored_surface != 0) {
            fail(ray, name, limit, "a miss left a surface in the result record");
        }
    }
    if (!comparable(ray, limit)) return;
    // Uses the min_distance that the trace has just written into the ray, so both sides start
    // looking at the same distance.
    const OracleRay asked{ray.origin, ray.direction, ray.min_distance, ray.ignored_surface};
    if (with_record) {
        const Expected e = expect_nearest(oracle_, asked, limit);
        note_settled(e.ambiguous, e.hit);
        if (e.ambiguous) return;
        if (r != (e.hit ? 1 : 0))
            fail(ray, name, limit,
                 r ? "walk hit, brute force missed"
                   : "walk missed surface " + std::to_string(e.nearest.surface) + " at t " +
                         std::to_string(e.nearest.t));
        // Exact equality is asked of both surface and distance; cases where ties or tolerances
        // could decide have already returned as ambiguous.
        if (r && (result.hit_surface != e.nearest.surface || result.hit_distance != e.nearest.t))
            fail(ray, name, limit,
                 "walk hit surface " + std::to_string(result.hit_surface) + " at t " +
                     std::to_string(result.hit_distance) + ", brute force " +
                     std::to_string(e.nearest.surface) + " at t " + std::to_string(e.nearest.t));
    } else {
        // The first surface accepted in the first leaf that has one.
        const Expected e = expect_obstacle(oracle_, asked, limit);
        // Without a record the trace may stop at a surface that is not the nearest, so only hit or
        // miss is compared.
        note_settled(e.ambiguous, e.hit);
        if (!e.ambiguous && r != (e.hit ? 1 : 0))
            fail(ray, name, limit, r ? "walk hit, brute force missed" : "walk missed");
    }
}

// The limit is the distance argument, not the ray's max_distance. The two marker values in the hit
// fields show whether the trace wrote to them.
void Session::query_shadow(Ray &ray, double distance) {
    const char *name = "KeLP_shadow_trace";
    ray.hits = 77;
    ray.hit_surface = 4242;
    ray.hit_distance = -5.5;
    const int r = KeLP_shadow_trace(&ray, distance);
    if ((r != 0 && r != 1) || ray.hits != r) fail(ray, name, distance, "result and hits disagree");
    if (ray.hit_surface != 4242 || ray.hit_distance != -5.5)
        fail(ray, name, distance, "a shadow trace wrote the hit fields");
    if (ray.min_distance != octree_->grid.epsilon)
        fail(ray, name, distance, "min_distance is not the octree's epsilon");
    if (r && must_miss(ray)) fail(ray, name, distance, "an untraceable ray hit");
    if (!comparable(ray, distance)) return;
    const OracleRay asked{ray.origin, ray.direction, ray.min_distance, ray.ignored_surface};
    const Expected e = expect_obstacle(oracle_, asked, distance);
    note_settled(e.ambiguous, e.hit);
    if (!e.ambiguous && r != (e.hit ? 1 : 0))
        fail(ray, name, distance, r ? "walk found an obstacle, brute force none" : "walk missed");
}

// Rebuilds the ray the library derives from the two points, so that the same filters and the same
// oracle question can be used for a call that shows no ray.
void Session::query_visibility(const double from[3], const double to[3]) {
    const char *name = "KeLP_visibility";
    double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The ray KeLP_visibility traces.
    Ray ray{};
    for (int a = 0; a < 3; ++a) ray.origin[a] = from[a];
    ray.ignored_surface = -1;
    ray.octree = octree_;
    ray.cell_state = -1;
    // For two equal points this is infinite and the direction becomes NaN, which must_miss()
    // catches; the branch below returns before the oracle is asked.
    const double inv = 1.0 / length;
    for (int a = 0; a < 3; ++a) ray.direction[a] = d[a] * inv;
    if (octree_->locked && !traceable(ray)) return;
    if (octree_->locked) {
        ++tally.traced;
        ++rays_;
    }
    if (verbose_) describe(ray, "visibility", length);
    // Taken before the call, to show afterwards whether a segment without length was counted as a
    // ray.
    const uint32_t counter = octree_->trace.ray_counter;
    const int r = KeLP_visibility(const_cast<double *>(from), 12345, const_cast<double *>(to),
                                  -6789, octree_);
    if (r != 0 && r != 1) fail(ray, name, length, "result out of range");
    // These segments must come back as unblocked. Those of zero or NaN length must also be turned
    // away before the ray counter moves.
    if (!octree_->locked || length == 0.0 || std::isnan(length) || must_miss(ray)) {
        if (r != 0) fail(ray, name, length, "an untraceable segment was blocked");
        if ((length == 0.0 || std::isnan(length)) && octree_->trace.ray_counter != counter)
            fail(ray, name, length, "a segment of no length was counted");
        return;
    }
    if (!comparable(ray, length)) return;
    // With the segment's length as the limit, a surface beyond the second point is no obstacle.
    const OracleRay asked{ray.origin, ray.direction, octree_->grid.epsilon, -1};
    const Expected e = expect_obstacle(oracle_, asked, length);
    note_settled(e.ambiguous, e.hit);
    if (!e.ambiguous && r != (e.hit ? 1 : 0))
        fail(ray, name, length, r ? "walk found an obstacle, brute force none" : "walk missed");
}

// Answers for the library's callback and for the oracle alike. Except in scripted mode the answer
// depends on the surface alone, so both get the same one in whatever order they ask.
int Session::verdict(int surface) {
    switch (verdict_mode_) {
    case Verdicts::kPassAll:
        return 1;
    case Verdicts::kStopAll:
        return 0;
    case Verdicts::kIgnoreAll:
        return 2;
    case Verdicts::kBySurface:
        return by_surface_[surface % 16];
    default:
        // Depends on the number of calls so far and starts over after 16. The remainder of a
        // signed byte runs from -3 to 3, so the library is also given negative answers: byte 0xFF
        // gives -1.
        return static_cast<int8_t>(script_[script_pos_++ % 16]) % 4;
    }
}

// Checks each candidate at the moment it is offered, including those the verdict then discards and
// no slot would show. active_session and multi_ray_ must both be set by then.
int Session::classify(Ray *hit) {
    Session *self = active_session;
    const Ray &ray = *self->multi_ray_;
    const char *name = "classify";
    const int s = hit->hit_surface;
    if (s < 0 || s >= static_cast<int>(self->scene_.triangles.size()))
        self->fail(ray, name, ray.max_distance, "candidate surface out of range");
    if (s == ray.ignored_surface)
        self->fail(ray, name, ray.max_distance, "ignored surface offered");
    if (!self->oracle_.record(s))
        self->fail(ray, name, ray.max_distance, "degenerate surface offered");
    if (self->scene_.filter_mode == FilterMode::kMask && !self->scene_.passes(s))
        self->fail(ray, name, ray.max_distance, "filtered surface offered");
    if (hit->ignored_surface != s || hit->octree != self->octree_)
        self->fail(ray, name, ray.max_distance, "candidate record incomplete");
    // Where the start window is avoided, a candidate may lie nearer than min_distance but not
    // behind the origin.
    const double start = avoided(Known::kStartWindow) ? 0.0 : ray.min_distance;
    if (!(hit->hit_distance >= start))
        self->fail(ray, name, ray.max_distance, "candidate nearer than min_distance");
    for (int a = 0; a < 3; ++a)
        if (hit->origin[a] != ray.origin[a] + hit->hit_distance * ray.direction[a])
            self->fail(ray, name, ray.max_distance, "candidate point is not on the ray");
    return self->verdict(s);
}

// Asks for up to n hits in a row and compares the list of surfaces with the oracle's. The verdict
// state is set up before the trace, because the callback uses it during the call.
void Session::query_multi(Ray &ray) {
    const char *name = "KeLP_multiray_trace";
    const uint8_t shape = in_.u8();
    // The top bit asks for 64 slots; otherwise there are 1 to 8, few enough for a row of hits to
    // overflow them.
    const int n = shape & 0x80 ? 64 : 1 + shape % 8;
    verdict_mode_ = static_cast<Verdicts>(in_.u8() % 5);
    // Both tables are read whatever the mode, so a multi query takes the same number of bytes in
    // each mode.
    for (int &v : by_surface_) v = static_cast<int8_t>(in_.u8()) % 4;
    for (uint8_t &b : script_) b = in_.u8();
    script_pos_ = 0;
    std::vector<Ray> slots(static_cast<size_t>(n));
    for (Ray &s : slots) std::memset(&s, 0x5A, sizeof s);
    ray.hits = 77;
    multi_ray_ = &ray;
    const int r = KeLP_multiray_trace(&ray, slots.data(), n, &Session::classify);
    const double limit = ray.max_distance;
    if (r < 0 || r > n || ray.hits != r) fail(ray, name, limit, "count and hits disagree");
    if (ray.min_distance != octree_->grid.epsilon)
        fail(ray, name, limit, "min_distance is not the octree's epsilon");
    if (r && must_miss(ray)) fail(ray, name, limit, "an untraceable ray hit");
    check_slots(ray, slots.data(), n, r);
    // Looks at all n slots, since an ignored candidate could also be left behind past the count.
    if (verdict_mode_ == Verdicts::kIgnoreAll)
        for (const Ray &s : slots)
            if (s.hit_surface != -1) fail(ray, name, limit, "an ignored surface was kept");
    // A scripted answer depends on the order of the calls, and the oracle need not ask in the
    // walk's order, so there is no row to compare with.
    if (verdict_mode_ == Verdicts::kScripted || !comparable(ray, limit)) return;
    const OracleRay asked{ray.origin, ray.direction, ray.min_distance, ray.ignored_surface};
    const ExpectedRow row =
        expect_row(oracle_, asked, limit, n, [this](int s) { return verdict(s); });
    note_settled(row.ambiguous, !row.surfaces.empty());
    if (row.ambiguous) return;
    std::vector<int> walked;
    for (int k = 0; k < r; ++k) walked.push_back(slots[static_cast<size_t>(k)].hit_surface);
    // Only the surfaces and their order are compared here; the distances went through
    // check_slots().
    if (walked != row.surfaces) {
        std::string what = "walk counted";
        for (int s : walked) what += " " + std::to_string(s);
        what += "; brute force";
        for (int s : row.surfaces) what += " " + std::to_string(s);
        fail(ray, name, limit, what);
    }
}

}  // namespace trace_fuzz
