"""Every query on one triangle, where each answer can be worked out by hand."""
import math

import numpy as np
import pytest

import kelp


@pytest.fixture(scope="module")
def triangle():
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], float)
    return kelp.Scene(vertices, np.array([[0, 1, 2]], np.int32))


ORIGINS = np.array([[0.2, 0.2, 1], [0.2, 0.2, -1], [2, 2, 1], [0.1, 0.1, 1]])
DIRECTIONS = np.array([[0, 0, -2], [0, 0, 1], [0, 0, -1], [0, 0, 0]])


def test_cast_rays_gives_every_field_by_hand(triangle):
    hits = triangle.cast_rays(ORIGINS, DIRECTIONS)
    np.testing.assert_array_equal(hits["t_hit"], [1, 1, math.inf, math.inf])
    np.testing.assert_array_equal(hits["primitive_ids"], [0, 0, -1, -1])
    assert hits["primitive_ids"].dtype == np.int32
    np.testing.assert_allclose(hits["points"][:2], [[0.2, 0.2, 0]] * 2, atol=1e-15)
    np.testing.assert_array_equal(hits["normals"][:2], [[0, 0, 1]] * 2)
    np.testing.assert_allclose(hits["barycentrics"][:2], [[0.6, 0.2, 0.2]] * 2, atol=1e-12)
    for field in ("points", "normals", "barycentrics"):
        assert np.isnan(hits[field][2:]).all()


def test_occlusion_and_visibility_by_hand(triangle):
    np.testing.assert_array_equal(triangle.occluded(ORIGINS, DIRECTIONS), [1, 1, 0, 0])
    np.testing.assert_array_equal(triangle.occluded(ORIGINS, DIRECTIONS, 0.5), [0, 0, 0, 0])
    below = ORIGINS * [1, 1, -1]
    np.testing.assert_array_equal(triangle.visible(ORIGINS, below), [0, 0, 1, 0])
    np.testing.assert_array_equal(triangle.visible(ORIGINS, ORIGINS), [1, 1, 1, 1])
