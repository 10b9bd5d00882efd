"""Scenes and rays made in numpy, reproducible from a seed."""
import numpy as np


def random_soup(rng, count, size=0.15, box=1.0):
    """`count` separate triangles, each within `size` of a random point of
    the cube [0, box]^3; they cross each other freely."""
    centres = rng.uniform(0, box, (count, 1, 3))
    vertices = (centres + rng.uniform(-size, size, (count, 3, 3))).reshape(-1, 3)
    triangles = np.arange(3 * count).reshape(count, 3)
    return vertices, triangles


def terrain(rng, cells, height=0.3):
    """A height field over the unit square: (cells + 1)^2 shared vertices,
    2 * cells^2 triangles meeting at edges, as meshes do."""
    x, y = np.meshgrid(np.linspace(0, 1, cells + 1), np.linspace(0, 1, cells + 1), indexing="ij")
    z = height * (np.sin(5 * x) * np.cos(4 * y) + 0.2 * rng.standard_normal(x.shape))
    vertices = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    corner = (np.arange(cells)[:, None] * (cells + 1) + np.arange(cells)[None, :]).ravel()
    a, b, c, d = corner, corner + cells + 1, corner + cells + 2, corner + 1
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    return vertices, triangles


def points_on_triangles(rng, vertices, triangles, count):
    """Uniform random points on random triangles of the mesh."""
    rows = rng.integers(0, len(triangles), count)
    w = rng.uniform(0, 1, (count, 2))
    flip = w.sum(axis=1) > 1
    w[flip] = 1 - w[flip]
    p = vertices[triangles[rows]]
    return p[:, 0] + w[:, :1] * (p[:, 1] - p[:, 0]) + w[:, 1:] * (p[:, 2] - p[:, 0])


def points_on_edges(rng, vertices, triangles, count):
    """Points on random edges of random triangles, half of them corners."""
    rows = rng.integers(0, len(triangles), count)
    corner = rng.integers(0, 3, count)
    a = vertices[triangles[rows, corner]]
    b = vertices[triangles[rows, (corner + 1) % 3]]
    w = np.where(np.arange(count) % 2 == 0, 0.0, rng.uniform(0, 1, count))
    return a + w[:, None] * (b - a)


def random_directions(rng, count):
    d = rng.standard_normal((count, 3))
    return d / np.linalg.norm(d, axis=1)[:, None]


def mixed_rays(rng, vertices, triangles, count):
    """Rays of every kind a host sends, with directions of any length:
    random rays through and around the scene, rays aimed at points of
    triangles (mostly hits), rays leaving a triangle's surface (the surface
    they start on must not count) and axis-parallel rays."""
    low, high = vertices.min(axis=0), vertices.max(axis=0)
    span = high - low
    quarter = count // 4
    origins, directions = [], []

    origins.append(rng.uniform(low - 0.5 * span, high + 0.5 * span, (quarter, 3)))
    directions.append(random_directions(rng, quarter))

    start = rng.uniform(low - span, high + span, (quarter, 3))
    origins.append(start)
    directions.append(points_on_triangles(rng, vertices, triangles, quarter) - start)

    origins.append(points_on_triangles(rng, vertices, triangles, quarter))
    directions.append(random_directions(rng, quarter))

    rest = count - 3 * quarter
    origins.append(rng.uniform(low - 0.2 * span, high + 0.2 * span, (rest, 3)))
    axis = np.zeros((rest, 3))
    axis[np.arange(rest), rng.integers(0, 3, rest)] = rng.choice([-1.0, 1.0], rest)
    directions.append(axis)

    origins, directions = np.concatenate(origins), np.concatenate(directions)
    # Lengths from 1e-3 to 1e3: distances must not depend on them.
    directions *= 10.0 ** rng.uniform(-3, 3, (count, 1))
    return np.ascontiguousarray(origins), np.ascontiguousarray(directions)


def camera_rays(eye, target, width, height, fov_degrees=40.0):
    """A pinhole camera's rays, one per pixel, row after row."""
    eye, target = np.asarray(eye, float), np.asarray(target, float)
    forward = target - eye
    forward /= np.linalg.norm(forward)
    right = np.cross(forward, [0.0, 0.0, 1.0])
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    half = np.tan(np.radians(fov_degrees) / 2)
    u = (np.arange(width) + 0.5) / width * 2 - 1
    v = (np.arange(height) + 0.5) / height * 2 - 1
    uu, vv = np.meshgrid(u * half * width / height, v * half)
    d = forward + uu.ravel()[:, None] * right + vv.ravel()[:, None] * up
    return np.repeat(eye[None], len(d), axis=0), d
