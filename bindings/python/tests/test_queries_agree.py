"""The queries walk the same octree by the same rules, so where they answer
the same question they must agree to the bit: the first of all_hits is
cast_rays' hit, whatever max_hits, and occluded is whether cast_rays hits."""
import numpy as np
import pytest

import kelp
import scenes


@pytest.fixture(scope="module")
def batch():
    rng = np.random.default_rng(14)
    vertices, triangles = scenes.random_soup(rng, 20000, size=0.05)
    origins, directions = scenes.mixed_rays(rng, vertices, triangles, 20000)
    limits = rng.uniform(0, 2, len(origins))
    return vertices, triangles, origins, directions, limits


@pytest.mark.parametrize("packed", [True, False], ids=["packed", "default"])
def test_the_first_of_all_hits_is_the_nearest_hit(batch, packed):
    vertices, triangles, origins, directions, limits = batch
    scene = kelp.Scene(vertices, triangles, packed=packed)
    nearest = scene.cast_rays(origins, directions, limits)
    assert np.array_equal(scene.occluded(origins, directions, limits), nearest["primitive_ids"] >= 0)
    for max_hits in (1, 2, 7):
        many = scene.all_hits(origins, directions, max_hits, limits)
        np.testing.assert_array_equal(many["counts"] > 0, nearest["primitive_ids"] >= 0)
        for field in nearest:
            assert np.array_equal(many[field][:, 0], nearest[field], equal_nan=True), (max_hits, field)
        if max_hits > 1:
            # Nearest first (a hit may lie a millionth of its leaf's span
            # past the leaf's wall, before a hit of the next leaf), each
            # triangle once.
            in_count = np.arange(1, max_hits)[None] < many["counts"][:, None]
            with np.errstate(invalid="ignore"):
                steps = np.diff(many["t_hit"], axis=1)
            assert (steps[in_count] >= -1e-6).all()
            ids = np.where(many["primitive_ids"] >= 0, many["primitive_ids"], -np.arange(1, max_hits + 1))
            assert all(len(set(row)) == max_hits for row in ids)
