"""The scene reads the caller's arrays in place: it must keep them alive
for as long as it lives, and let them go when it goes."""
import gc
import weakref

import numpy as np

import kelp
import scenes


def make_scene(**options):
    """A scene whose arrays no one but the scene refers to, and weak
    references to them. Big enough (over 1 MB) that freed arrays go back to
    the system and a dangling read would crash or read other data."""
    rng = np.random.default_rng(6)
    vertices, triangles = scenes.terrain(rng, 200)
    vertices, triangles = vertices.copy(), triangles.astype(np.int32)
    scene = kelp.Scene(vertices, triangles, **options)
    return scene, weakref.ref(vertices), weakref.ref(triangles)


def down_rays():
    rng = np.random.default_rng(7)
    origins = np.column_stack([rng.uniform(0, 1, (3000, 2)), np.full(3000, 2.0)])
    return origins, np.tile([0.0, 0.0, -1.0], (3000, 1))


def test_the_scene_keeps_its_arrays_alive():
    scene, vertices, triangles = make_scene(size_limit=0)
    gc.collect()
    assert vertices() is not None and triangles() is not None
    assert scene.vertices is vertices() and scene.triangles is triangles()

    origins, directions = down_rays()
    # Each call on a fresh scene builds its octrees' records from the
    # arrays again; filler arrays in between take any memory freed.
    fresh, _, _ = make_scene(size_limit=0)
    want = fresh.cast_rays(origins, directions)
    del fresh
    gc.collect()
    filler = [np.full((40000, 3), np.nan) for _ in range(20)]
    got = scene.cast_rays(origins, directions)
    for field in want:
        np.testing.assert_array_equal(got[field], want[field], err_msg=field)
    assert (got["primitive_ids"] >= 0).all()  # a terrain seen from above
    del filler


def test_the_scene_lets_its_arrays_go():
    scene, vertices, triangles = make_scene()
    scene.occluded(*down_rays())
    del scene
    gc.collect()
    assert vertices() is None and triangles() is None


def test_lists_are_converted_once_and_kept():
    vertices = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]
    scene = kelp.Scene(vertices, [[0, 1, 2]])
    del vertices
    gc.collect()
    assert scene.vertices.dtype == np.float64 and scene.triangles.shape == (1, 3)
    hits = scene.cast_rays([[0.25, 0.25, 1.0]], [[0.0, 0.0, -1.0]])
    assert hits["primitive_ids"][0] == 0 and hits["t_hit"][0] == 1.0
