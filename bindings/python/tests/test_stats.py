"""stats(): the size report of every octree, and totals that add up."""
import numpy as np
import pytest

import kelp
import scenes

FIGURES = ["bytes", "records", "nodes", "packed", "masks"]


@pytest.fixture(scope="module")
def soup_and_camera():
    vertices, triangles = scenes.random_soup(np.random.default_rng(12), 20000, size=0.05)
    origins, directions = scenes.camera_rays([0.5, -1.0, 0.5], [0.5, 0.5, 0.5], 96, 64)
    return vertices, triangles, origins, directions


def test_a_scene_before_any_ray_has_no_octree():
    scene = kelp.Scene(np.eye(3), np.array([[0, 1, 2]]), size_limit=7000000)
    assert scene.stats() == dict(octrees=0, bytes=0, records=0, nodes=0, packed=0, masks=0,
                                 limit=7000000, per_octree=[])
    assert kelp.Scene(np.eye(3), np.array([[0, 1, 2]])).stats()["limit"] == 30000000  # the library's


@pytest.mark.parametrize("packed", [True, False], ids=["packed", "default"])
def test_the_totals_are_the_sums_of_the_octrees(soup_and_camera, packed):
    vertices, triangles, origins, directions = soup_and_camera
    # Leaves of many triangles, met again and again, get packed blocks.
    scene = kelp.Scene(vertices, triangles, packed=packed, threshold=24)
    for _ in range(3):
        scene.cast_rays(origins, directions, threads=2)
    stats = scene.stats()
    per = stats["per_octree"]
    assert stats["octrees"] == len(per) == 2
    for figure in FIGURES:
        assert stats[figure] == sum(o[figure] for o in per), figure
    for o in per:
        assert o["locked"] and o["limit"] == 30000000 and o["memblocks"] >= 1
        assert o["records"] > 0 and o["nodes"] > 0
        assert o["packed"] <= o["records"] and o["masks"] <= o["nodes"]
        assert o["records"] + o["nodes"] <= o["bytes"]
        # The packed blocks and the sub-cell masks belong to the packed layout.
        assert (o["packed"] > 0) == packed and (o["masks"] > 0) == packed
