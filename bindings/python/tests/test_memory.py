"""Memory over a long run under a size limit: a 200,000-triangle soup, whose
octrees would grow past 100 MB, traced in 30 batches of 10,000 rays.

The library checks each octree's size every 1000 of its rays, and between
checks it grows by what those rays build (on this soup in memory-saving
mode, up to the limit again). What it promises right after a check (the C
library's soak test holds it to the same): in memory-saving mode the
total stays within the limit in force plus one ray's worth (2,000,000
bytes) plus the surface table, which is never given back; in normal mode
only the surface records are given back, so they stay within the 5,000,000
bytes above which they are dropped, plus one ray's worth. The limit in
force is the octree's own: memory-saving mode raises it when the part of
the tree it never empties comes near it.

So the batches go to one octree (threads=1) and hold a whole number of
thousands of rays: each ends one ray after a check. With several workers
an octree's share of a batch ends anywhere between two checks."""
import numpy as np
import pytest

import kelp
import scenes

TRIANGLES = 200000
BATCHES = 30
BATCH_RAYS = 10000  # a multiple of the 1000 rays between checks
LIMIT = 8000000
ONE_RAY = 2000000
RECORD_DROP = 5000000
# One 8-byte slot per triangle, and the arena's rounding: twice that.
SURFACE_TABLE = 16 * TRIANGLES


@pytest.fixture(scope="module")
def soup():
    vertices, triangles = scenes.random_soup(np.random.default_rng(8), TRIANGLES, size=0.02)
    return vertices, triangles.astype(np.int32)


def batches():
    rng = np.random.default_rng(9)
    for _ in range(BATCHES):
        yield rng.uniform(-0.2, 1.2, (BATCH_RAYS, 3)), rng.standard_normal((BATCH_RAYS, 3))


def largest_octree(scene):
    return max(o["bytes"] for o in scene.stats()["per_octree"])


@pytest.fixture(scope="module")
def unlimited_growth(soup):
    """What the octrees reach with no limit, over the same batches."""
    scene = kelp.Scene(*soup, size_limit=0)
    for origins, directions in batches():
        scene.occluded(origins, directions, threads=1)
    return largest_octree(scene)


@pytest.mark.parametrize("memory_saving", [True, False], ids=["memory-saving", "normal"])
def test_every_octree_keeps_to_its_limit_through_a_long_run(soup, unlimited_growth, memory_saving, capfd):
    scene = kelp.Scene(*soup, size_limit=LIMIT, memory_saving=memory_saving)
    largest = 0
    for batch, (origins, directions) in enumerate(batches()):
        scene.cast_rays(origins, directions, threads=1)
        for octree in scene.stats()["per_octree"]:
            largest = max(largest, octree["bytes"])
            where = f"after batch {batch}: {octree}"
            if memory_saving:
                assert octree["bytes"] <= octree["limit"] + ONE_RAY + SURFACE_TABLE, where
            else:
                assert octree["limit"] == LIMIT, where
                assert octree["records"] <= RECORD_DROP + ONE_RAY, where
    # The run needs far more than the limit: without one the octrees grow
    # past several times the limit, and past twice what they held here
    # (in normal mode that includes the nodes, which the limit never drops).
    assert unlimited_growth > 5 * LIMIT, (largest, unlimited_growth)
    assert unlimited_growth > 2 * largest, (largest, unlimited_growth)
    if memory_saving:
        assert largest < 3 * LIMIT  # the raised limit stays near the one asked for
    assert capfd.readouterr() == ("", "")  # the library refused nothing on the way
