"""Ray queries over triangle meshes held in numpy arrays, by libKeLP.

    import numpy as np, kelp
    scene = kelp.Scene(vertices, triangles)          # (V, 3) floats, (F, 3) ints
    hits = scene.cast_rays(origins, directions)      # (N, 3) each
    hits["t_hit"], hits["primitive_ids"], hits["points"], hits["normals"]

The scene reads the two arrays in place, never copies them and keeps them
alive; do not change them while it lives. Octrees are built lazily, only
where rays go, and held under a size limit. Every query takes (N, 3) arrays
of origins and directions (any length, not only unit; a zero or non-finite
direction, or a non-finite origin, is a miss), releases the GIL and spreads
the rays over `threads` threads (default: every core this process may use),
each tracing an octree of its own; the answers are the same for any number
of threads. `progress=True` shows a tqdm progress bar, when tqdm is there.
"""

import contextlib
import math
import warnings

from . import _kelp

__all__ = ["Scene", "library_version", "usable_cores"]

library_version = _kelp.library_version
usable_cores = _kelp.usable_cores


def _rows(array):
    try:
        return len(array)
    except TypeError:
        return 0


@contextlib.contextmanager
def _progress_bar(progress, rows, what):
    if not progress:
        yield None
        return
    try:
        from tqdm import tqdm
    except ImportError:
        warnings.warn("progress=True needs tqdm (Debian: python3-tqdm); no bar shown",
                      stacklevel=3)
        yield None
        return
    with tqdm(total=rows, desc=what, unit="ray", unit_scale=True) as bar:
        yield bar.update


class Scene(_kelp.Scene):
    """Triangles for ray queries.

    Scene(vertices, triangles, *, size_limit=None, memory_saving=False,
          threshold=None, packed=True)

    vertices: (V, 3) float64 or float32 array; triangles: (F, 3) int32,
    int64, uint32 or uint64 array of vertex indices, each from 0 to V - 1.
    Both must be C-contiguous; ValueError says what is wrong otherwise, and
    names the first triangle row with an index out of range. F may be 0:
    every ray then misses.

    size_limit: bytes each thread's octree may hold before it gives memory
    back, 0 for no limit, None for the library's default (30,000,000); from
    5,000,001 to 2,147,483,647 otherwise. Without memory_saving only the
    surface records are given back, so the tree itself can grow past the
    limit; memory_saving=True gives back parts of the tree too, at a cost in
    speed. Memory is checked every 1000 rays of an octree and may grow past
    the limit by what those rays build; a memory-saving octree whose fixed
    part outgrows the limit raises its own limit (stats()["limit"]).
    threshold: the surface count below which a cell becomes a leaf
    (at least 5; None lets the library choose). packed=False tests leaves
    one triangle at a time instead of several at once: the same answers,
    slower.

    Each thread that traces has an octree of its own, made the first time
    that thread is needed: the octrees are locked one after another, each
    right after srand(1), which re-seeds the C library's rand().
    """

    def cast_rays(self, origins, directions, max_distance=math.inf, *, threads=None,
                  progress=False):
        """Nearest hit along each ray, up to max_distance (a number or (N,)).

        Returns a dict of numpy arrays: t_hit (N,) the distance from the
        origin to the hit in the scene's units, whatever the direction's
        length (inf on a miss); primitive_ids (N,) int32, the triangle's row
        (-1 on a miss); points (N, 3) the hit points; normals (N, 3) the
        triangle's unit normal, along the cross product of its second minus
        first and third minus first vertices; barycentrics (N, 3) the
        weights of the triangle's three vertices at the hit point. Vectors
        are NaN on a miss.
        """
        with _progress_bar(progress, _rows(origins), "cast_rays") as update:
            return super().cast_rays(origins, directions, max_distance, threads=threads,
                                     progress=update)

    def occluded(self, origins, directions, max_distance=math.inf, *, threads=None,
                 progress=False):
        """(N,) bool: True where a triangle lies on the ray within max_distance."""
        with _progress_bar(progress, _rows(origins), "occluded") as update:
            return super().occluded(origins, directions, max_distance, threads=threads,
                                    progress=update)

    def visible(self, points_a, points_b, *, threads=None, progress=False):
        """(N,) bool: True where no triangle crosses the segment from
        points_a[i] to points_b[i] (also when the two are equal); False for
        a pair with a non-finite coordinate."""
        with _progress_bar(progress, _rows(points_a), "visible") as update:
            return super().visible(points_a, points_b, threads=threads, progress=update)

    def all_hits(self, origins, directions, max_hits, max_distance=math.inf, *, threads=None,
                 progress=False):
        """The first max_hits distinct triangles along each ray, nearest first.

        Returns a dict: counts (N,) int32, how many were found; t_hit
        (N, max_hits), primitive_ids (N, max_hits), points, normals and
        barycentrics (N, max_hits, 3), as cast_rays gives them, padded past
        each row's count with inf, -1 and NaN.
        """
        with _progress_bar(progress, _rows(origins), "all_hits") as update:
            return super().all_hits(origins, directions, max_hits, max_distance, threads=threads,
                                    progress=update)

    def stats(self):
        """The size report of the scene's octrees, in bytes: bytes (all they
        hold), records (surface records and packed blocks), nodes (the trees),
        packed, masks, limit (the size limit in force, per octree), octrees
        (how many there are: one per thread that traced) and per_octree (the
        same figures for each octree)."""
        return super().stats()
