"""An independent ray caster: every ray against every triangle, in numpy.

Möller–Trumbore over all triangles at once, in float64, with no octree and
no tolerance of the library's. Besides the hits it reports which rays it
cannot answer for sure: the library accepts hits a hair outside an edge,
a hair past max_distance and not a hair from the origin, and picks either of
two hits at nearly one distance. A ray is only compared where no candidate
falls in one of those bands, so a mismatch on a compared ray is a real fault.
"""
import dataclasses

import numpy as np

# Bands, as fractions of the scene's largest extent (distances) or absolute
# (barycentric weights). Each is wider than the library's own tolerance
# (1e-6 on the weights, 1e-7 x extent from the origin, 1e-6 of a leaf's
# span past max_distance), so everything outside them is certain.
EDGE_BAND = 1e-5
NEAR_ORIGIN_BAND = (1e-9, 1e-5)
PAST_LIMIT_BAND = 1e-5
UNDER_LIMIT_BAND = 1e-9
TIE_BAND = 1e-5
GRAZING_COSINE = 1e-6

KEPT_HITS = 8  # sorted certain hits kept per ray: enough for max_hits + 1


@dataclasses.dataclass
class Answers:
    """Per ray: the certain hits, nearest first, and where doubt starts."""
    t: np.ndarray             # (N, KEPT_HITS), inf past count
    ids: np.ndarray           # (N, KEPT_HITS), -1 past count
    barycentrics: np.ndarray  # (N, KEPT_HITS, 3)
    count: np.ndarray         # (N,) certain hits (all of them, even past KEPT_HITS)
    first_doubt: np.ndarray   # (N,) distance of the nearest uncertain candidate, inf if none
    unit: np.ndarray          # (N, 3) the unit directions
    origins: np.ndarray       # (N, 3)
    scale: float              # the scene's largest extent

    def decided(self, k):
        """Rays whose first k hits (and whether there are k) are certain:
        no uncertain candidate before or near the kth certain hit (none at
        all with fewer than k), and no near tie among the hits up to the
        (k + 1)th, which decides which hits come first."""
        assert k + 1 <= KEPT_HITS
        kth = self.t[:, k - 1]
        ok = np.where(self.count >= k, self.first_doubt > kth + TIE_BAND * self.scale,
                      self.first_doubt == np.inf)
        with np.errstate(invalid="ignore"):  # inf - inf past the count
            gaps = np.diff(self.t[:, :k + 1], axis=1)
        for j in range(k):
            in_view = j + 1 < np.minimum(self.count, k + 1)
            ok &= ~(in_view & (gaps[:, j] <= TIE_BAND * self.scale))
        return ok

    def occlusion_decided(self):
        """Rays for which "some triangle within the limit" is certain."""
        return (self.count > 0) | (self.first_doubt == np.inf)

    def points(self):
        with np.errstate(invalid="ignore"):  # NaN past the count
            return self.origins[:, None, :] + self.t[:, :, None] * self.unit[:, None, :]


def unit_directions(directions):
    d = np.asarray(directions, float)
    length = np.linalg.norm(d, axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        return d / length[:, None]


def triangle_normals(vertices, triangles):
    p0, p1, p2 = (np.asarray(vertices, float)[np.asarray(triangles, np.int64)[:, k]] for k in range(3))
    n = np.cross(p1 - p0, p2 - p0)
    return n / np.linalg.norm(n, axis=1)[:, None]


def cast(vertices, triangles, origins, directions, max_distance=np.inf, chunk=256):
    """Every certain hit along each ray within max_distance (number or (N,))."""
    vertices = np.asarray(vertices, float)
    tri = np.asarray(triangles, np.int64)
    p0, p1, p2 = vertices[tri[:, 0]], vertices[tri[:, 1]], vertices[tri[:, 2]]
    e1, e2 = p1 - p0, p2 - p0
    scale = float(np.max(vertices.max(axis=0) - vertices.min(axis=0))) if len(vertices) else 1.0
    origins = np.asarray(origins, float)
    unit = unit_directions(directions)
    n = len(origins)
    limits = np.broadcast_to(np.asarray(max_distance, float), (n,))

    out = Answers(t=np.full((n, KEPT_HITS), np.inf), ids=np.full((n, KEPT_HITS), -1),
                  barycentrics=np.full((n, KEPT_HITS, 3), np.nan), count=np.zeros(n, int),
                  first_doubt=np.full(n, np.inf), unit=unit, origins=origins, scale=scale)
    if len(tri) == 0:
        return out
    face_area2 = np.linalg.norm(np.cross(e1, e2), axis=1)
    centre = (p0 + p1 + p2) / 3
    radius = np.sqrt(np.max([np.sum((p - centre) ** 2, axis=1) for p in (p0, p1, p2)], axis=0))
    for begin in range(0, n, chunk):
        end = min(n, begin + chunk)
        o = origins[begin:end, None, :]
        d = unit[begin:end, None, :]
        with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
            pvec = np.cross(d, e2[None])
            det = np.einsum("rfk,fk->rf", pvec, e1)
            inv = 1.0 / det
            s = o - p0[None]
            u = np.einsum("rfk,rfk->rf", s, pvec) * inv
            qvec = np.cross(s, e1[None])
            v = np.einsum("rfk,rfk->rf", d, qvec) * inv
            t = np.einsum("fk,rfk->rf", e2, qvec) * inv
            weights = np.stack([1 - u - v, u, v], axis=-1)
            least = weights.min(axis=-1)
            cosine = np.abs(det) / face_area2[None]
            # A ray almost in a triangle's plane gets no reliable answer
            # from either caster; it is in doubt only if it passes near.
            along = np.einsum("rfk,rfk->rf", centre[None] - o, d)
            off_line = np.linalg.norm(centre[None] - (o + np.maximum(along, 0)[..., None] * d), axis=-1)
        limit = limits[begin:end, None]
        grazing = ((cosine <= GRAZING_COSINE) & (off_line <= radius[None] * 1.001)
                   & (along - radius[None] <= limit))
        finite = np.isfinite(t) & np.isfinite(least) & (cosine > GRAZING_COSINE)
        inside = finite & (least > EDGE_BAND)
        maybe_inside = finite & (least >= -EDGE_BAND)
        certain_t = (t > NEAR_ORIGIN_BAND[1] * scale) & (t <= limit - UNDER_LIMIT_BAND * scale)
        maybe_t = (t >= NEAR_ORIGIN_BAND[0] * scale) & (t <= limit + PAST_LIMIT_BAND * scale)
        certain = inside & certain_t
        doubtful = (maybe_inside & maybe_t & ~certain) | grazing
        doubt_t = np.where(grazing, np.maximum(along - radius[None], 0.0), t)
        out.first_doubt[begin:end] = np.min(np.where(doubtful, doubt_t, np.inf), axis=1)

        hit_t = np.where(certain, t, np.inf)
        order = np.argsort(hit_t, axis=1, kind="stable")[:, :KEPT_HITS]
        rows = np.arange(end - begin)[:, None]
        kept_t = hit_t[rows, order]
        hit = np.isfinite(kept_t)
        out.t[begin:end, :order.shape[1]] = kept_t
        out.ids[begin:end, :order.shape[1]] = np.where(hit, order, -1)
        out.barycentrics[begin:end, :order.shape[1]] = np.where(
            hit[..., None], weights[rows, order], np.nan)
        out.count[begin:end] = certain.sum(axis=1)
    return out
