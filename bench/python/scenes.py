"""The benchmark's scenes and camera rays as numpy arrays.

The same scenes and rays as the C++ benchmark (bench/scenes.h,
bench/mesh_scene.h, bench/bench_embree.cpp), here as the (V, 3) float64 and
(F, 3) int32 arrays a Python host hands to kelp.Scene:

    vertices, triangles = terrain(1_000_000)     # or soup(n), read_off(path)
    origins, directions = camera_rays(vertices, 1024)

Terrain shares the grid's vertices between triangles (a host holding a
height field would); the soup's triangles each have three vertices of their
own. The triangles come in the C++ scenes' order and at the same positions.
"""

import math

import numpy as np

# bench/scenes.h hash_unit: a stateless hash of (seed, index, k) to [0, 1).
_GOLDEN = np.uint64(0x9E3779B97F4A7C15)
_MIX1 = np.uint64(0xBF58476D1CE4E5B9)
_MIX2 = np.uint64(0x94D049BB133111EB)


def hash_unit(seed, index, k):
    """hash_unit of bench/scenes.h over an array of indices (uint64 wraps, as in C++)."""
    with np.errstate(over="ignore"):
        x = np.uint64(seed) * _GOLDEN + index * _MIX1 + np.uint64(k) * _MIX2
        x ^= x >> np.uint64(30)
        x *= _MIX1
        x ^= x >> np.uint64(27)
        x *= _MIX2
        x ^= x >> np.uint64(31)
    return (x >> np.uint64(11)).astype(np.float64) * (1.0 / 9007199254740992.0)


def _bump(t):
    t = t - np.floor(t)
    return 16 * t * t * (1 - t) * (1 - t)


def _height(x, y):
    return 0.1 * _bump(3 * x) * _bump(2 * y) + 0.02 * _bump(11 * x + 7 * y)


def terrain(n):
    """TerrainScene(n): n triangles over a side x side quad grid of the unit
    square, two per quad, quads row by row (the last row may be partial),
    at smooth heights up to 0.12."""
    side = max(1, math.ceil(math.sqrt(n / 2.0)))
    rows = math.ceil(math.ceil(n / 2) / side)  # quad rows that hold a triangle
    d = 1.0 / side
    gx, gy = np.meshgrid(np.arange(side + 1) * d, np.arange(rows + 1) * d)
    vertices = np.empty(((rows + 1) * (side + 1), 3))
    vertices[:, 0] = gx.ravel()
    vertices[:, 1] = gy.ravel()
    vertices[:, 2] = _height(vertices[:, 0], vertices[:, 1])

    s = np.arange(n, dtype=np.int64)
    quad = s // 2
    row, col = quad // side, quad % side
    corner = row * (side + 1) + col           # the quad's (x0, y0) vertex
    right, up = corner + 1, corner + side + 1
    even = s % 2 == 0
    triangles = np.empty((n, 3), dtype=np.int32)
    # Even: (x0, y0), (x0 + d, y0), (x0, y0 + d); odd: (x0 + d, y0),
    # (x0 + d, y0 + d), (x0, y0 + d), as QuadGrid::corners.
    triangles[:, 0] = np.where(even, corner, right)
    triangles[:, 1] = np.where(even, right, up + 1)
    triangles[:, 2] = up
    return vertices, triangles


def soup(n, seed=1):
    """SoupScene(n): small triangles at random in the unit cube, centres
    uniform, vertices within edge = 1.5 n^(-1/3) of the centre on each axis."""
    edge = 1.5 * np.cbrt(1.0 / max(n, 1))
    s = np.arange(n, dtype=np.uint64)
    vertices = np.empty((n, 3, 3))
    for a in range(3):
        centre = hash_unit(seed, s, a)
        for v in range(3):
            vertices[:, v, a] = centre + edge * (hash_unit(seed, s, 3 + 3 * v + a) - 0.5)
    triangles = np.arange(3 * n, dtype=np.int32).reshape(n, 3)
    return vertices.reshape(3 * n, 3), triangles


def read_off(path):
    """The vertices and triangles of an OFF file (polygons split into fans)."""
    with open(path) as f:
        words = " ".join(line.split("#", 1)[0] for line in f).split()
    if not words or not words[0].endswith("OFF"):
        raise ValueError(f"{path}: not an OFF file")
    nv, nf = int(words[1]), int(words[2])
    at = 4
    vertices = np.array(words[at:at + 3 * nv], dtype=np.float64).reshape(nv, 3)
    at += 3 * nv
    faces = []
    for _ in range(nf):
        k = int(words[at])
        corners = [int(w) for w in words[at + 1:at + 1 + k]]
        at += 1 + k
        faces.extend([corners[0], corners[i], corners[i + 1]] for i in range(1, k - 1))
    return vertices, np.array(faces, dtype=np.int32).reshape(-1, 3)


def _unit(v):
    return v / np.sqrt((v * v).sum(axis=-1, keepdims=True))


def camera_rays(vertices, side):
    """Primary rays through the centres of side x side pixels, row-major,
    from bench_embree's camera: at the front of the scene's box and above
    it, looking down at its centre, 50 degrees across."""
    lo, hi = vertices.min(axis=0), vertices.max(axis=0)
    size = (hi - lo).max()
    centre = (lo + hi) / 2
    eye = centre + np.array([0.0, -1.1 * size, 0.8 * size])
    forward = _unit(centre - eye)
    right = _unit(np.array([forward[1], -forward[0], 0.0]))
    up = np.cross(right, forward)
    scale = math.tan(math.radians(25.0))
    steps = ((np.arange(side) + 0.5) / side * 2 - 1) * scale
    sy, sx = np.meshgrid(steps, steps, indexing="ij")  # y outer, x inner
    directions = _unit(forward + sx[..., None] * right + sy[..., None] * up).reshape(-1, 3)
    origins = np.broadcast_to(eye, directions.shape).copy()
    return origins, np.ascontiguousarray(directions)
