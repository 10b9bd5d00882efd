"""Every query, every field, against the brute-force caster on small scenes.

The scenes are a soup of crossing triangles and a terrain of triangles that
share edges; the rays include directions of every length (t must still be
the Euclidean distance), axis-parallel rays and rays leaving a surface.
Each case is run in both leaf layouts, with float32 and float64 vertices
and with each index type."""
import functools

import numpy as np
import pytest

import brute_force
import kelp
import scenes

RAYS = 3000
EDGE_RAYS = 100
MAX_HITS = 3
# Shares of the rays the brute force must be sure of: the comparison has
# to cover most rays, or a fault could hide among the exclusions.
LEAST_DECIDED = 0.9

LAYOUTS = [pytest.param(True, id="packed"), pytest.param(False, id="default")]
VERTEX_TYPES = [np.float64, np.float32]
INDEX_TYPES = [np.int32, np.int64, np.uint32]
LIMITS = ["inf", "scalar", "per-ray"]


@functools.lru_cache(maxsize=None)
def case(scene_name, vertex_type):
    """The scene in the given vertex type, its rays, segments and limits."""
    rng = np.random.default_rng(20261221)
    if scene_name == "soup":
        vertices, triangles = scenes.random_soup(rng, 400)
    else:
        vertices, triangles = scenes.terrain(rng, 14)
    # The library sees the float32 vertices widened to double: so does the
    # brute force.
    vertices = np.ascontiguousarray(vertices, vertex_type)
    exact = vertices.astype(float)
    origins, directions = scenes.mixed_rays(rng, exact, triangles, RAYS)
    # Rows from one point, as from a camera or a sensor: the ray kept from
    # row to row may keep its origin's cell only while the origin stays. A
    # run with a row in it that traces nothing, then one origin on every
    # other row.
    origins[750:900] = origins[750]
    directions[820] = 0.0
    origins[900:1100:2] = origins[900]
    # Rays aimed exactly at edges and corners, where either caster may
    # answer either way: the brute force must exclude them (and does only
    # if its doubt is real).
    aimed = scenes.points_on_edges(rng, exact, triangles, EDGE_RAYS)
    origins[-EDGE_RAYS:] = rng.uniform(-1, 2, (EDGE_RAYS, 3))
    directions[-EDGE_RAYS:] = aimed - origins[-EDGE_RAYS:]
    scale = float(np.max(exact.max(axis=0) - exact.min(axis=0)))
    per_ray = rng.uniform(0, 2 * scale, RAYS)
    per_ray[:20] = [0.0, -1.0, np.nan] * 6 + [0.0, -0.5]  # all misses
    limits = {"inf": np.inf, "scalar": 0.7 * scale, "per-ray": per_ray}

    start = np.concatenate([rng.uniform(-0.3, 1.3, (RAYS // 2, 3)),
                            scenes.points_on_triangles(rng, exact, triangles, RAYS // 2)])
    end = rng.uniform(-0.3, 1.3, (RAYS, 3))
    end[:50] = start[:50]  # equal points: visible
    end[50:50 + EDGE_RAYS] = scenes.points_on_edges(rng, exact, triangles, EDGE_RAYS)  # in doubt
    return dict(vertices=vertices, triangles=triangles, origins=origins, directions=directions,
                limits=limits, points_a=start, points_b=end)


@functools.lru_cache(maxsize=None)
def expected(scene_name, vertex_type, limit):
    c = case(scene_name, vertex_type)
    return brute_force.cast(c["vertices"], c["triangles"], c["origins"], c["directions"],
                            c["limits"][limit])


@functools.lru_cache(maxsize=None)
def expected_segments(scene_name, vertex_type):
    c = case(scene_name, vertex_type)
    d = c["points_b"] - c["points_a"]
    return brute_force.cast(c["vertices"], c["triangles"], c["points_a"], d,
                            np.linalg.norm(d, axis=1))


def scene_of(scene_name, vertex_type, index_type, packed):
    c = case(scene_name, vertex_type)
    return kelp.Scene(c["vertices"], np.ascontiguousarray(c["triangles"], index_type), packed=packed)


def decided_rows(mask):
    assert mask.mean() >= LEAST_DECIDED, f"only {mask.sum()} of {mask.size} rays are certain"
    assert not mask.all(), "no ray is in doubt: the exclusions are not working"
    return mask


def assert_misses_are_padded(t, ids, *vectors):
    """A miss is inf, -1 and NaN vectors in every row, certain or not; a
    hit is finite everywhere."""
    miss = ids == -1
    np.testing.assert_array_equal(np.isinf(t), miss)
    for v in vectors:
        np.testing.assert_array_equal(np.isnan(v).all(axis=-1), miss)
        np.testing.assert_array_equal(np.isnan(v).any(axis=-1), miss)


def assert_hits_match(got_t, got_ids, got_points, got_normals, got_bary, want, column, rows, normals):
    """Rows `rows` of one hit column against the brute force."""
    scale = want.scale
    np.testing.assert_array_equal(got_ids[rows], want.ids[rows, column])
    hit = rows & (want.ids[:, column] >= 0)
    np.testing.assert_allclose(got_t[hit], want.t[hit, column], rtol=0, atol=1e-10 * scale)
    np.testing.assert_allclose(got_points[hit], want.points()[hit, column], rtol=0, atol=1e-10 * scale)
    np.testing.assert_allclose(got_normals[hit], normals[want.ids[hit, column]], rtol=0, atol=1e-12)
    np.testing.assert_allclose(got_bary[hit], want.barycentrics[hit, column], rtol=0, atol=1e-9)
    return hit.sum()


def every_variant(test):
    for mark in (pytest.mark.parametrize("index_type", INDEX_TYPES, ids=["i32", "i64", "u32"]),
                 pytest.mark.parametrize("vertex_type", VERTEX_TYPES, ids=["f64", "f32"]),
                 pytest.mark.parametrize("packed", LAYOUTS),
                 pytest.mark.parametrize("scene_name", ["soup", "terrain"])):
        test = mark(test)
    return test


@every_variant
@pytest.mark.parametrize("limit", LIMITS)
def test_cast_rays(scene_name, packed, vertex_type, index_type, limit):
    c = case(scene_name, vertex_type)
    want = expected(scene_name, vertex_type, limit)
    got = scene_of(scene_name, vertex_type, index_type, packed).cast_rays(
        c["origins"], c["directions"], c["limits"][limit])
    assert got["primitive_ids"].dtype == np.int32
    assert_misses_are_padded(got["t_hit"], got["primitive_ids"], got["points"], got["normals"],
                             got["barycentrics"])
    rows = decided_rows(want.decided(1))
    hits = assert_hits_match(got["t_hit"], got["primitive_ids"], got["points"], got["normals"],
                             got["barycentrics"], want, 0, rows,
                             brute_force.triangle_normals(c["vertices"], c["triangles"]))
    assert hits > RAYS // 10  # the comparison is not only of misses


@every_variant
@pytest.mark.parametrize("limit", LIMITS)
def test_occluded(scene_name, packed, vertex_type, index_type, limit):
    c = case(scene_name, vertex_type)
    want = expected(scene_name, vertex_type, limit)
    got = scene_of(scene_name, vertex_type, index_type, packed).occluded(
        c["origins"], c["directions"], c["limits"][limit])
    assert got.dtype == bool
    rows = decided_rows(want.occlusion_decided())
    np.testing.assert_array_equal(got[rows], want.count[rows] > 0)


@every_variant
def test_visible(scene_name, packed, vertex_type, index_type):
    c = case(scene_name, vertex_type)
    want = expected_segments(scene_name, vertex_type)
    got = scene_of(scene_name, vertex_type, index_type, packed).visible(c["points_a"], c["points_b"])
    assert got.dtype == bool
    rows = decided_rows(want.occlusion_decided())
    np.testing.assert_array_equal(got[rows], want.count[rows] == 0)
    assert got[:50].all()  # equal points
    assert 0.2 < got[rows].mean() < 0.8  # both answers are tested


@every_variant
@pytest.mark.parametrize("limit", LIMITS)
def test_all_hits(scene_name, packed, vertex_type, index_type, limit):
    c = case(scene_name, vertex_type)
    want = expected(scene_name, vertex_type, limit)
    got = scene_of(scene_name, vertex_type, index_type, packed).all_hits(
        c["origins"], c["directions"], MAX_HITS, c["limits"][limit])
    assert got["counts"].dtype == np.int32 and got["primitive_ids"].dtype == np.int32
    assert got["t_hit"].shape == (RAYS, MAX_HITS) and got["points"].shape == (RAYS, MAX_HITS, 3)
    assert_misses_are_padded(got["t_hit"], got["primitive_ids"], got["points"], got["normals"],
                             got["barycentrics"])
    # Padding starts right at each row's count.
    np.testing.assert_array_equal(got["primitive_ids"] >= 0,
                                  np.arange(MAX_HITS)[None] < got["counts"][:, None])
    rows = decided_rows(want.decided(MAX_HITS))
    np.testing.assert_array_equal(got["counts"][rows], np.minimum(want.count[rows], MAX_HITS))
    normals = brute_force.triangle_normals(c["vertices"], c["triangles"])
    for column in range(MAX_HITS):
        assert_hits_match(got["t_hit"][:, column], got["primitive_ids"][:, column],
                          got["points"][:, column], got["normals"][:, column],
                          got["barycentrics"][:, column], want, column, rows, normals)
    if limit == "inf":
        assert (got["counts"][rows] >= 2).sum() > RAYS // 20  # rays through several triangles


@pytest.mark.parametrize("packed", LAYOUTS)
def test_no_ray_leaks_through_the_shared_edges_and_corners_of_a_mesh(packed):
    """Rays aimed exactly at the corners and edge midpoints of a terrain,
    where the brute force cannot decide between neighbours: the tolerant
    edges must give one of the triangles around that point, at the point."""
    rng = np.random.default_rng(5)
    vertices, triangles = scenes.terrain(rng, 14)
    corners = rng.integers(0, len(triangles), 600)
    k = rng.integers(0, 3, 600)
    a, b = triangles[corners, k], triangles[corners, (k + 1) % 3]
    midpoint = np.arange(600) % 2 == 1  # the others aim at corner a
    targets = np.where(midpoint[:, None], (vertices[a] + vertices[b]) / 2, vertices[a])
    origins = targets + np.concatenate([rng.uniform(-0.5, 0.5, (600, 2)), np.full((600, 1), 2.0)], 1)
    origins[::3, :2] = targets[::3, :2]  # straight down: an axis-parallel ray
    hits = kelp.Scene(vertices, triangles, packed=packed).cast_rays(origins, targets - origins)

    ids = hits["primitive_ids"]
    assert (ids >= 0).all(), f"{(ids < 0).sum()} rays passed through the mesh"
    # Some oblique rays meet a hill on the way: leave those to the brute force.
    distance = np.linalg.norm(targets - origins, axis=1)
    clear = brute_force.cast(vertices, triangles, origins, targets - origins, distance * 0.999).count == 0
    assert clear.mean() > 0.8
    around = (triangles[ids] == a[:, None]).any(axis=1)
    around &= ~midpoint | (triangles[ids] == b[:, None]).any(axis=1)
    assert around[clear].all()
    np.testing.assert_allclose(hits["t_hit"][clear], distance[clear], rtol=1e-12)
    np.testing.assert_allclose(hits["points"][clear], targets[clear], atol=1e-12)
