// The octree tests' helpers, over the shared host scene and stream scopes:
// octrees freed at the end of a scope, surface lists read and made by hand,
// and an exact triangle-box overlap test.
#pragma once

#include "host_scene.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KeLP.h"
#include "frame/arena.h"
#include "frame/octree.h"
#include "octree/node.h"
#include "scene/surface_table.h"

namespace kelp_test {

using Vec = Point;

// An octree freed at the end of the scope, its streams silenced meanwhile.
struct OctreeScope {
    QuietStreams quiet;
    Octree *o = KeLP_initialize_octree();
    ~OctreeScope() { KeLP_free(o); }
};

#ifdef __MINGW32__
#define KELP_TEST_PRINTF gnu_printf  // C++ on MinGW formats with its C99 printf
#else
#define KELP_TEST_PRINTF printf
#endif
inline std::string format(const char *fmt, ...) __attribute__((format(KELP_TEST_PRINTF, 1, 2)));
inline std::string format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// ------------------------------------------------------------ surface lists

// The surfaces a list names, in list order.
inline std::vector<int> decode_list(const uint16_t *list) {
    std::vector<int> out;
    int base = 0, length = 0;
    for (const uint16_t *w = list; *w != kelp::kWordEnd; ++w) {
        int v = *w & 0x3FFF;
        switch (*w & 0xC000) {
        case 0xC000:
            base = v << kelp::kBlocShift;
            break;
        case 0x0000:
            length = v;
            break;
        case 0x4000:
            for (int t = v; t < v + length; ++t) out.push_back(base + t);
            break;
        case 0x8000:
            out.push_back(base + v);
            break;
        }
    }
    return out;
}

inline size_t list_words(const uint16_t *list) {
    size_t n = 0;
    while (list[n] != kelp::kWordEnd) ++n;
    return n + 1;
}

// Empty when `list` is well formed: it starts with a bloc word, every bloc
// word is followed by a surface, every length word (2 or more unless
// `any_length`) directly by a run word, offsets stay inside their bloc's
// slots and surfaces come in increasing order. Otherwise what is wrong.
inline std::string list_fault(const uint16_t *list, Octree *o, bool any_length = false) {
    const kelp::SurfaceTable *table = o->scene.surface_table;
    int bloc = -1, length = 0, last = -1;
    bool bloc_open = false;  // a bloc word not yet followed by a surface
    size_t i = 0;
    for (; list[i] != kelp::kWordEnd; ++i) {
        uint16_t w = list[i];
        int v = w & 0x3FFF;
        int kind = w & 0xC000;
        if (i == 0 && kind != 0xC000) return "does not start with a bloc word";
        if (length && kind != 0x4000)
            return format("length word at %zu without its run word", i - 1);
        if (kind == 0xC000) {
            if (bloc_open) return format("bloc word at %zu follows an empty bloc", i);
            if (v >= table->bloc_count) return format("bloc %d does not exist", v);
            if (v <= bloc) return format("bloc %d after bloc %d", v, bloc);
            bloc = v;
            bloc_open = true;
        } else if (kind == 0x0000) {
            if (v < (any_length ? 1 : 2)) return format("length word %d at %zu", v, i);
            length = v;
        } else {
            int n = kind == 0x4000 ? length : 1;
            if (kind == 0x4000 && n == 0) return format("run word at %zu without a length word", i);
            if (v + n > table->blocs[bloc]->slot_count) return format("offsets past bloc %d", bloc);
            int first = (bloc << kelp::kBlocShift) + v;
            if (first <= last) return format("surface %d after %d", first, last);
            last = first + n - 1;
            length = 0;
            bloc_open = false;
        }
    }
    if (length) return "ends after a length word";
    if (bloc_open) return "ends with a bloc word";
    return "";
}

// The runs of a list (a single word is a run of 1): bloc, first offset, count.
struct ListRun {
    int bloc, start, count;
};
inline std::vector<ListRun> list_runs(const uint16_t *list) {
    std::vector<ListRun> runs;
    int bloc = 0, length = 0;
    for (const uint16_t *w = list; *w != kelp::kWordEnd; ++w) {
        int v = *w & 0x3FFF;
        switch (*w & 0xC000) {
        case 0xC000:
            bloc = v;
            break;
        case 0x0000:
            length = v;
            break;
        case 0x4000:
            runs.push_back({bloc, v, length});
            break;
        case 0x8000:
            runs.push_back({bloc, v, 1});
            break;
        }
    }
    return runs;
}

// The list a split should write for one child, from the parent's runs and
// the child's membership: within each parent run, each stretch of
// consecutive members is one single word or a length word and a run word;
// a bloc that gives the child nothing leaves no word.
inline std::vector<uint16_t> expected_child_list(const std::vector<ListRun> &runs,
                                                 const std::function<bool(int)> &member) {
    std::vector<uint16_t> out;
    int open_bloc = -1;
    size_t bloc_at = 0;
    auto flush_empty_bloc = [&] {
        if (open_bloc >= 0 && out.size() == bloc_at + 1) out.pop_back();
    };
    for (const ListRun &r : runs) {
        if (r.bloc != open_bloc) {
            flush_empty_bloc();
            open_bloc = r.bloc;
            bloc_at = out.size();
            out.push_back(static_cast<uint16_t>(0xC000 + r.bloc));
        }
        int t = r.start, end = r.start + r.count;
        while (t < end) {
            if (!member((r.bloc << kelp::kBlocShift) + t)) {
                ++t;
                continue;
            }
            int s = t;
            while (t < end && member((r.bloc << kelp::kBlocShift) + t)) ++t;
            if (t - s == 1) {
                out.push_back(static_cast<uint16_t>(0x8000 + s));
            } else {
                out.push_back(static_cast<uint16_t>(t - s));
                out.push_back(static_cast<uint16_t>(0x4000 + s));
            }
        }
    }
    flush_empty_bloc();
    out.push_back(0);
    return out;
}

inline std::vector<uint16_t> words_of(const uint16_t *list) {
    return std::vector<uint16_t>(list, list + list_words(list));
}

// A pending node made by hand in memblock 0's arena.
inline kelp::OctreeNode *make_pending(Octree *o, Vec centre, double half,
                                      const std::vector<uint16_t> &list, int count) {
    kelp::Arena *arena = o->memory.memblocks[0]->arena;
    auto *node =
        static_cast<kelp::OctreeNode *>(kelp::arena_alloc(sizeof(kelp::OctreeNode), arena));
    auto *words = static_cast<uint16_t *>(kelp::arena_alloc(int64_t(2 * list.size()), arena));
    std::copy(list.begin(), list.end(), words);
    node->population = -count;
    node->culled_end = 0;
    node->unused = 0;
    for (int a = 0; a < 3; ++a) node->geo.centre[a] = centre[a];
    node->geo.half = half;
    node->list = words;
    return node;
}

// The list naming surfaces 0 to n-1 as the initial list does.
inline std::vector<uint16_t> all_surfaces_list(int n) {
    std::vector<uint16_t> list;
    for (int b = 0; b * kelp::kBlocSize < n; ++b) {
        int count = std::min(kelp::kBlocSize, n - b * kelp::kBlocSize);
        list.push_back(static_cast<uint16_t>(0xC000 + b));
        list.push_back(static_cast<uint16_t>(count));
        list.push_back(0x4000);
    }
    list.push_back(0);
    return list;
}

// ------------------------------------------------------------ exact overlap

inline Vec sub(const Vec &a, const Vec &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec cross(const Vec &a, const Vec &b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const Vec &a, const Vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether the triangle meets the closed box [lo, hi], by the separating-axis
// test over the box's three face normals, the triangle's normal and the nine
// products of box and triangle edges (enough for segments and points too).
// Exact for coordinates with few significant bits (dyadic test data).
inline bool triangle_meets_box(const Triangle &t, const Vec &lo, const Vec &hi) {
    Vec c, h;
    for (int a = 0; a < 3; ++a) {
        c[a] = (lo[a] + hi[a]) * 0.5;
        h[a] = (hi[a] - lo[a]) * 0.5;
    }
    Vec v[3] = {sub(t[0], c), sub(t[1], c), sub(t[2], c)};
    auto separates = [&](const Vec &axis) {
        double p0 = dot(axis, v[0]), p1 = dot(axis, v[1]), p2 = dot(axis, v[2]);
        double lo_p = std::min(p0, std::min(p1, p2)), hi_p = std::max(p0, std::max(p1, p2));
        double r =
            h[0] * std::fabs(axis[0]) + h[1] * std::fabs(axis[1]) + h[2] * std::fabs(axis[2]);
        return lo_p > r || hi_p < -r;
    };
    Vec e[3] = {sub(v[1], v[0]), sub(v[2], v[1]), sub(v[0], v[2])};
    for (int a = 0; a < 3; ++a) {
        Vec unit{0, 0, 0};
        unit[a] = 1;
        if (separates(unit)) return false;
        for (const Vec &edge : e)
            if (separates(cross(unit, edge))) return false;
    }
    return !separates(cross(e[0], e[1]));
}

// The cube of child c of (centre, half).
inline void child_box(const Vec &centre, double half, int c, Vec &lo, Vec &hi) {
    for (int a = 0; a < 3; ++a) {
        bool upper = (c >> a) & 1;
        lo[a] = upper ? centre[a] : centre[a] - half;
        hi[a] = upper ? centre[a] + half : centre[a];
    }
}

}  // namespace kelp_test
