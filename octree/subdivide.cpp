#include "octree/subdivide.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/thread_state.h"
#include "octree/classify.h"
#include "scene/surface_table.h"

namespace kelp {
namespace {

// One child's list under construction.
struct Segment {
    std::vector<uint16_t> words = std::vector<uint16_t>(kSplitSegmentWords);
    size_t pos = 0;
    int count = 0;      // surfaces listed
    int run_start = 0;  // first offset of the open run, if any
    int bloc = -1;      // the bloc of the last bloc word put, -1 before the first

    // Room for `more` words. A child of a node with very many surfaces in an
    // order that breaks runs can need more than the default segment: it
    // grows, and shrinks back once the split is copied out.
    void make_room(size_t more) {
        if (pos + more > words.size()) words.resize(2 * words.size() + more);
    }
    void put(uint16_t w) { words[pos++] = w; }

    // A bloc's word goes in just before the first surface the child gets
    // from it: a bloc that gives the child nothing leaves no word. Every
    // word put asks, and nearly always the child has the bloc already: the
    // hint keeps the rare case out of the way of a root split's runs.
    void enter_bloc(int b) {
        if (__builtin_expect(b == bloc, 1)) return;
        make_room(1);
        put(static_cast<uint16_t>(kWordBloc + b));
        bloc = b;
    }

    // Lists the surface at offset t of bloc b alone: a run of one.
    void put_single(int b, int t) {
        enter_bloc(b);
        make_room(1);
        put(static_cast<uint16_t>(kWordSingle + t));
        ++count;
    }

    // Closes the open run of bloc b, which ends just before offset `end`.
    void close_run(int b, int end) {
        int n = end - run_start;
        if (n == 1) {
            put_single(b, run_start);
            return;
        }
        enter_bloc(b);
        make_room(2);
        put(static_cast<uint16_t>(n));
        put(static_cast<uint16_t>(kWordRun + run_start));
        count += n;
    }
};

// The work area in which a split assembles its children's lists: one per
// thread, so that octrees on different threads can be split at once; a
// subdivision is never re-entered on one thread (vertex_fn must not call
// back into the library).
struct SplitArea {
    Segment seg[8];
};

SplitArea &split_area() { return thread_state<SplitArea>(); }

// A leaf of the child's list: an int32 0, then the words.
OctreeNode *make_leaf(const Segment &s, Arena *arena) {
    auto *leaf = static_cast<int32_t *>(arena_alloc(int64_t(2 * s.pos + 4), arena));
    leaf[0] = 0;
    std::memcpy(leaf + 1, s.words.data(), 2 * s.pos);
    return reinterpret_cast<OctreeNode *>(leaf);
}

}  // namespace

size_t split_area_capacity() {
    size_t smallest = SIZE_MAX;
    for (const Segment &s : split_area().seg) smallest = std::min(smallest, s.words.size());
    return smallest;
}

void subdivide_node(OctreeNode *node, Octree *octree, Arena *arena, ChildLeaves leaves) {
    node->population = -node->population;

    double centre[3] = {node->geo.centre[0], node->geo.centre[1], node->geo.centre[2]};
    double half = node->geo.half;
    double h = half * 0.5;

    // Each surface's vertices are asked for once per split, and serve both
    // its classification and, where that needs one, its record.
    const OctantFrame frame = octant_frame(centre, half);
    const KeLP_vertex_fn vertex_fn = octree->scene.vertex_fn;
    void *const user_data = octree->scene.user_data;

    Segment *seg = split_area().seg;
    for (int c = 0; c < 8; ++c) {
        seg[c].pos = 0;
        seg[c].count = 0;
        seg[c].bloc = -1;
    }

    // The children with an open run: only the children whose bit changes
    // from one surface to the next cost anything, which in a well-ordered
    // scene is almost none.
    unsigned open = 0;
    // Sorts surface `surface` of a run (offset t in bloc `bloc`), with
    // vertices v, into the children's lists; `run_end` when it is the last
    // of its run. A run never spans two blocs, so none is open at a bloc's
    // first surface.
    auto place = [&](int surface, int bloc, int t, bool run_end, const double v[3][3]) {
        unsigned mask = static_cast<unsigned>(classify_vertices(surface, v, frame, octree));
        for (unsigned closing = open & ~mask; closing; closing &= closing - 1)
            seg[__builtin_ctz(closing)].close_run(bloc, t);
        for (unsigned opening = mask & ~open; opening; opening &= opening - 1)
            seg[__builtin_ctz(opening)].run_start = t;
        open = mask;
        if (run_end)
            for (; open; open &= open - 1) seg[__builtin_ctz(open)].close_run(bloc, t + 1);
    };

    // Surfaces are placed in batches: the vertices of a whole batch are
    // asked for first, then the batch is placed in list order. Asked for
    // back to back, the host's reads overlap, where otherwise each would
    // wait behind the classification of the surface before, whose branches
    // the processor cannot look past; and a classification reads vertices
    // the host wrote a while ago, not ones still on their way to the cache.
    // A batch is the single words met one after another (scattered
    // surfaces, in a scene in random order: mostly cache misses in a mesh
    // host), or a stretch of one run. The host is asked for the same
    // surfaces in the same order as one by one.
    struct Single {
        int surface, t, bloc;
    };
    constexpr int kBatch = 8;
    Single singles[kBatch];
    double batch_v[kBatch][3][3];
    int queued = 0;
    // Asks the host for the vertices of n surfaces, surface_of(0) first.
    auto ask_host = [&](int n, auto surface_of) {
        for (int i = 0; i < n; ++i)
            vertex_fn(surface_of(i), user_data, batch_v[i][0], batch_v[i][1], batch_v[i][2]);
    };
    auto place_singles = [&]() {
        // A surface that its vertices leave straddling reads its slot, and
        // scattered surfaces have scattered slots: they are fetched while
        // the host is asked.
        for (int i = 0; i < queued; ++i)
            __builtin_prefetch(&surface_slot(octree, singles[i].surface));
        ask_host(queued, [&](int i) { return singles[i].surface; });
        // No run is open between the words of a list, so a single's
        // children each list it alone.
        for (int i = 0; i < queued; ++i) {
            unsigned mask = static_cast<unsigned>(
                classify_vertices(singles[i].surface, batch_v[i], frame, octree));
            for (; mask; mask &= mask - 1)
                seg[__builtin_ctz(mask)].put_single(singles[i].bloc, singles[i].t);
        }
        queued = 0;
    };

    int base = 0, bloc = 0;
    decode_surface_list(
        node->list,
        [&](int b) {
            base = b << kBlocShift;
            bloc = b;
        },
        [&](int first, int count) {
            if (count == 1) {
                singles[queued++] = {base + first, first, bloc};
                if (queued == kBatch) place_singles();
                return false;
            }
            place_singles();
            const int end = first + count;
            for (int t0 = first; t0 < end; t0 += kBatch) {
                const int n = std::min(kBatch, end - t0);
                ask_host(n, [&](int i) { return base + t0 + i; });
                for (int i = 0; i < n; ++i) {
                    const int t = t0 + i;
                    place(base + t, bloc, t, t == end - 1, batch_v[i]);
                }
            }
            return false;
        });
    place_singles();

    // A split that separates nothing: two children or more reached, each
    // keeping every surface of the node, as surfaces that overlap across the
    // whole node do. Splitting such children again would copy the same list
    // down to the depth limit: they become one leaf instead, which stands
    // for every cell below them. A node whose surfaces all lie in one child
    // still splits on: that child is smaller. The children of an expanded
    // cell stay nodes (its sub-cells are their children), and end at the
    // next split.
    const int surfaces = node->population;
    int reached = 0;
    bool separates = false;
    for (int c = 0; c < 8; ++c) {
        if (seg[c].count == 0) continue;
        ++reached;
        if (seg[c].count < surfaces) separates = true;
    }
    const bool futile = leaves != ChildLeaves::never && reached >= 2 && !separates;
    const bool allow_leaves = leaves == ChildLeaves::allowed;
    OctreeNode *shared_leaf = nullptr;  // the one leaf of a futile split

    for (int c = 0; c < 8; ++c) {
        Segment &s = seg[c];
        s.make_room(1);
        s.put(kWordEnd);
        size_t w = s.pos;
        OctreeNode *child = nullptr;
        if (w == 1) {
            // no surface reaches this child
        } else if (allow_leaves &&
                   (s.count < octree->params.surface_threshold || h < octree->grid.min_half)) {
            child = make_leaf(s, arena);
        } else if (futile) {
            // Leaves only because the split was futile share one list, word
            // for word the same.
            if (!shared_leaf) shared_leaf = make_leaf(s, arena);
            child = shared_leaf;
        } else {
            child = static_cast<OctreeNode *>(arena_alloc(sizeof(OctreeNode), arena));
            auto *list = static_cast<uint16_t *>(arena_alloc(int64_t(2 * w), arena));
            std::memcpy(list, s.words.data(), 2 * w);
            child->population = -s.count;
            child->culled_end = kWordEnd;
            child->unused = 0;
            for (int a = 0; a < 3; ++a) child->geo.centre[a] = centre[a] + ((c >> a) & 1 ? h : -h);
            child->geo.half = h;
            child->list = list;
        }
        node->children[c] = child;
        if (s.words.size() > kSplitSegmentWords) {
            s.words.resize(kSplitSegmentWords);
            s.words.shrink_to_fit();
        }
    }
}

}  // namespace kelp
