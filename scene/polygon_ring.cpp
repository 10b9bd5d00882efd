// The ring's records, the projection to the polygon's plane and the
// operations that walk the whole ring.
#include "scene/polygon_ring.h"

#include <cmath>

namespace kelp {
namespace {

struct Vec3 {
    double x, y, z;
};

Vec3 point_of(const double *p) { return {p[0], p[1], p[2]}; }

Vec3 minus(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A zero vector stays zero: the collinear polygon projects to one point.
Vec3 normalised(Vec3 a) {
    double len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    if (len > 0) return {a.x / len, a.y / len, a.z / len};
    return a;
}

double length_of(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

bool same_point(const double *p, const double *q) {
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// About a thousand units in the last place: rounding in the coordinates and
// in the projection stays far below, any feature worth a facet far above.
constexpr double kToleranceOfLargestCoordinate = 0x1p-42;

double ring_tolerance(int count, const VertexNode *vn) {
    double largest = 0;
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            double c = std::fabs(vn[i].point[a]);
            if (std::isfinite(c) && c > largest) largest = c;
        }
    return largest * kToleranceOfLargestCoordinate;
}

// The polygon's normal as a sum of the corners' cross products, each one
// flipped to agree with the sum so far, so that reflex corners reinforce it
// instead of cancelling it. The first corner's product is subtracted. A
// flat corner's product (twice the area of its triangle within `tolerance`
// of its two edges' lengths) is rounding whose direction means nothing: it
// is left out, lest it decide the sign of the whole sum.
Vec3 polygon_normal(int count, const VertexNode *vn, double tolerance) {
    auto d = [&](int i) {
        int j = i + 1 == count ? 0 : i + 1;
        return minus(point_of(vn[i].point), point_of(vn[j].point));
    };
    Vec3 n = {0, 0, 0};
    Vec3 di = d(0);
    double li = length_of(di);
    for (int i = 0; i < count; ++i) {
        Vec3 f = d(i + 1 == count ? 0 : i + 1);
        double lf = length_of(f);
        Vec3 x = cross(di, f);
        if (!(length_of(x) <= tolerance * (li + lf))) {
            if (dot(n, x) > 0)
                n = {n.x + x.x, n.y + x.y, n.z + x.z};
            else
                n = {n.x - x.x, n.y - x.y, n.z - x.z};
        }
        di = f;
        li = lf;
    }
    return normalised(n);
}

}  // namespace

int ring_end(int count, double *const *vertices) {
    int end = count;
    while (end > 1 && same_point(vertices[end - 1], vertices[0])) --end;
    return end;
}

bool repeats_previous(int i, double *const *vertices) {
    return i > 0 && same_point(vertices[i], vertices[i - 1]);
}

int ring_point_count(int count, double *const *vertices) {
    int end = ring_end(count, vertices), n = 0;
    for (int i = 0; i < end; ++i)
        if (!repeats_previous(i, vertices)) ++n;
    return n;
}

Ring build_ring(int count, double *const *vertices, Arena *arena) {
    const int n = ring_point_count(count, vertices);
    auto *vn =
        static_cast<VertexNode *>(arena_try_alloc(int64_t(n) * int64_t(sizeof(VertexNode)), arena));
    if (!vn) return {nullptr, 0};
    auto *en =
        static_cast<EdgeNode *>(arena_try_alloc(int64_t(n) * int64_t(sizeof(EdgeNode)), arena));
    if (!en) return {nullptr, 0};

    const int end = ring_end(count, vertices);
    for (int i = 0, k = 0; i < end; ++i)
        if (!repeats_previous(i, vertices)) vn[k++].point = vertices[i];
    for (int i = 0; i < n; ++i) {
        int j = i + 1 == n ? 0 : i + 1;
        vn[i].cut_count = 0;
        en[i].tail = &vn[i];
        en[i].head = &vn[j];
        en[i].next = &en[j];
    }

    const double tolerance = ring_tolerance(n, vn);
    Vec3 normal = polygon_normal(n, vn, tolerance);
    // Any axis far enough from N gives a usable in-plane U.
    Vec3 u_axis =
        std::fabs(normal.z) < 0.9 ? Vec3{normal.y, -normal.x, 0} : Vec3{0, normal.z, -normal.y};
    u_axis = normalised(u_axis);
    Vec3 v_axis = cross(normal, u_axis);

    Vec3 origin = point_of(vn[0].point);
    vn[0].u = 0;
    vn[0].v = 0;
    for (int i = 1; i < n; ++i) {
        Vec3 r = minus(point_of(vn[i].point), origin);
        vn[i].u = dot(r, u_axis);
        vn[i].v = dot(r, v_axis);
    }
    return {en, tolerance};
}

void update_edge(EdgeNode *e) {
    double du = e->head->u - e->tail->u;
    double dv = e->head->v - e->tail->v;
    e->length = std::sqrt(du * du + dv * dv);
    if (e->length != 0) {
        du /= e->length;
        dv /= e->length;
    }
    e->dir_u = du;
    e->dir_v = dv;
}

void update_turn(EdgeNode *e, double tolerance) {
    const EdgeNode *n = e->next;
    double turn = e->dir_u * n->dir_v - e->dir_v * n->dir_u;
    // |turn| x both lengths is twice the area of the corner's triangle, its
    // height over the longer edge at most that over the sum of the lengths.
    // A corner that flat is flat: rounding decides its sign, not geometry.
    if (std::fabs(turn) * e->length * n->length <= tolerance * (e->length + n->length)) turn = 0;
    e->turn = turn;
}

EdgeNode *edge_before(EdgeNode *e) {
    EdgeNode *p = e;
    while (p->next != e) p = p->next;
    return p;
}

int ring_edge_count(const EdgeNode *e, int limit) {
    int n = 1;
    for (const EdgeNode *x = e->next; x != e && n < limit; x = x->next) ++n;
    return n;
}

double total_turn(const EdgeNode *e) {
    const double kPi = 3.141592653589793;
    double sum = 0;
    const EdgeNode *x = e;
    do {
        double a = x->dir_u * x->next->dir_u + x->dir_v * x->next->dir_v;
        // Rounding can push the cosine just past +-1, where acos has no value.
        if (!(a >= 1)) {
            double angle = a <= -1 ? kPi : std::acos(a);
            if (x->turn > 0)
                sum += angle;
            else
                sum -= angle;
        }
        x = x->next;
    } while (x != e);
    return sum;
}

void reverse_ring(EdgeNode *e) {
    EdgeNode *prev = nullptr;
    EdgeNode *x = e;
    do {
        EdgeNode *following = x->next;
        VertexNode *t = x->tail;
        x->tail = x->head;
        x->head = t;
        x->dir_u = -x->dir_u;
        x->dir_v = -x->dir_v;
        x->next = prev;
        prev = x;
        x = following;
    } while (x != e);
    e->next = prev;  // the last edge visited preceded e
}

int all_convex(const EdgeNode *e) {
    const EdgeNode *x = e;
    do {
        if (!(x->turn > 0)) return 0;
        x = x->next;
    } while (x != e);
    return 1;
}

}  // namespace kelp
