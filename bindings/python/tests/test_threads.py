"""The answers do not depend on how many threads trace them, nor on how a
batch is cut: each worker traces an octree of its own, and every octree of
a scene must answer every ray alike, also while a size limit makes each of
them drop and rebuild at its own moments."""
import concurrent.futures

import numpy as np
import pytest

import kelp
import scenes

MAX_HITS = 4
THREAD_COUNTS = [2, 7, None]  # None: every usable core


@pytest.fixture(scope="module")
def scene_arrays():
    """A terrain with a soup of small triangles floating over it: 38,800
    triangles."""
    rng = np.random.default_rng(2)
    ground, ground_triangles = scenes.terrain(rng, 120)
    soup, soup_triangles = scenes.random_soup(rng, 10000, size=0.05)
    vertices = np.concatenate([ground, soup + [0, 0, 0.2]])
    triangles = np.concatenate([ground_triangles, soup_triangles + len(ground)]).astype(np.int32)
    return vertices, triangles


def every_query(scene, origins, directions, limits, threads):
    hits = scene.cast_rays(origins, directions, limits, threads=threads)
    many = scene.all_hits(origins, directions, MAX_HITS, limits, threads=threads)
    answers = {f"cast_rays {k}": v for k, v in hits.items()}
    answers.update({f"all_hits {k}": v for k, v in many.items()})
    answers["occluded"] = scene.occluded(origins, directions, limits, threads=threads)
    unit = directions / np.linalg.norm(directions, axis=1)[:, None]
    answers["visible"] = scene.visible(origins, origins + unit * np.minimum(limits, 10)[:, None],
                                       threads=threads)
    return answers


def limits_that_depend_on_the_leaves(scene, origins, directions):
    """Per-ray limits a little short of each ray's first hit. A hit past the
    limit still counts when it lies within a millionth of its leaf's span,
    so these answers differ between octrees whose grids differ: with gaps
    spread around that tolerance, some rays are hit and some are not."""
    t = scene.cast_rays(origins, directions, threads=1)["t_hit"]
    rng = np.random.default_rng(len(t))
    gaps = 10.0 ** rng.uniform(-11, -6, len(t))
    return np.where(np.isfinite(t) & (rng.uniform(size=len(t)) < 0.5), t - gaps,
                    rng.uniform(0, 2, len(t)))


def assert_identical(got, want, what):
    for name in want:
        assert got[name].dtype == want[name].dtype
        assert np.array_equal(got[name], want[name], equal_nan=got[name].dtype.kind == "f"), \
            f"{name} differs {what}"


@pytest.mark.parametrize("settings, rays", [
    (dict(), 100000),
    # Each octree compresses when its own count of rays says so.
    (dict(size_limit=6000000, memory_saving=True), 25000),
], ids=["default", "memory-saving"])
def test_every_thread_count_gives_the_answers_of_one_thread(scene_arrays, settings, rays, capfd):
    vertices, triangles = scene_arrays
    origins, directions = scenes.mixed_rays(np.random.default_rng(3), vertices, triangles, rays)
    first = kelp.Scene(vertices, triangles, **settings)
    limits = limits_that_depend_on_the_leaves(first, origins, directions)
    want = every_query(first, origins, directions, limits, threads=1)
    assert 0.3 < (want["cast_rays primitive_ids"] >= 0).mean() < 0.9
    assert (want["all_hits counts"] >= 2).mean() > 0.05
    assert 0.1 < want["visible"].mean() < 0.9

    scene = kelp.Scene(vertices, triangles, **settings)
    for threads in THREAD_COUNTS:
        assert_identical(every_query(scene, origins, directions, limits, threads), want,
                         f"with threads={threads}")
    assert scene.stats()["octrees"] >= 7  # the batches were shared out
    assert capfd.readouterr() == ("", "")  # the library refused nothing


def test_a_batch_cut_into_pieces_gives_the_answers_of_the_whole(scene_arrays):
    """Small batches run on the calling thread, large ones on workers that
    take rows in chunks: any row must come out the same either way."""
    vertices, triangles = scene_arrays
    origins, directions = scenes.mixed_rays(np.random.default_rng(4), vertices, triangles, 20000)
    scene = kelp.Scene(vertices, triangles)
    limits = limits_that_depend_on_the_leaves(scene, origins, directions)
    whole = every_query(scene, origins, directions, limits, threads=3)
    for begin, end in [(0, 1), (1234, 1234 + 3000), (7777, 7777 + 4097), (13000, 20000)]:
        piece = every_query(scene, origins[begin:end], directions[begin:end], limits[begin:end],
                            threads=None)
        assert_identical(piece, {k: v[begin:end] for k, v in whole.items()}, f"for rows {begin}:{end}")


def test_queries_from_several_python_threads_at_once(scene_arrays):
    """Python threads may call one scene, or several scenes, at the same
    time (the GIL is released while rays are traced): each call must give
    what it gives alone. New octrees are locked one at a time in the process
    after the same seed, also when scenes make them at once."""
    vertices, triangles = scene_arrays
    origins, directions = scenes.mixed_rays(np.random.default_rng(5), vertices, triangles, 20000)
    limits = limits_that_depend_on_the_leaves(kelp.Scene(vertices, triangles), origins, directions)
    want = every_query(kelp.Scene(vertices, triangles), origins, directions, limits, threads=1)

    shared = kelp.Scene(vertices, triangles)
    own = [kelp.Scene(vertices, triangles) for _ in range(3)]
    callers = [shared, shared, shared] + own
    with concurrent.futures.ThreadPoolExecutor(len(callers)) as pool:
        futures = [pool.submit(every_query, scene, origins, directions, limits, 3) for scene in callers]
        for i, future in enumerate(futures):
            assert_identical(future.result(timeout=120), want, f"in caller {i}")
