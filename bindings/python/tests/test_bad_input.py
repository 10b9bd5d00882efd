"""What the module does with input it must refuse, and with input it must
take without complaint (non-finite rays, empty batches, empty scenes)."""
import math

import numpy as np
import pytest

import kelp

# Two triangles over the unit square at z = 0, four vertices.
VERTICES = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]], float)
TRIANGLES = np.array([[0, 1, 2], [1, 3, 2]], np.int32)
# Three rays straight down onto the square and one beside it (coordinates
# that float32 holds exactly).
ORIGINS = np.array([[0.25, 0.25, 1], [0.75, 0.5, 2], [0.875, 0.75, 1], [3, 3, 1]], float)
DOWN = np.tile([0.0, 0.0, -1.0], (4, 1))


def bad_row(rows, row, value):
    t = np.array(rows)
    t[row] = value
    return t


SCENE_ERRORS = [
    # id, vertices, triangles, message (a regular expression)
    ("vertices (V, 2)", VERTICES[:, :2].copy(), TRIANGLES, r"vertices must have shape \(V, 3\), got \(4, 2\)"),
    ("vertices 1-D", VERTICES.ravel(), TRIANGLES, r"vertices must have shape \(V, 3\), got \(12,\)"),
    ("vertices 3-D", VERTICES[None], TRIANGLES, r"vertices must have shape \(V, 3\), got \(1, 4, 3\)"),
    ("triangles (F, 4)", VERTICES, np.zeros((2, 4), np.int32), r"triangles must have shape \(F, 3\), got \(2, 4\)"),
    ("triangles 1-D", VERTICES, TRIANGLES.ravel(), r"triangles must have shape \(F, 3\), got \(6,\)"),
    ("int16 vertices", VERTICES.astype(np.int16), TRIANGLES, "vertices must be float64 or float32, got int16"),
    ("float16 vertices", VERTICES.astype(np.float16), TRIANGLES, "vertices must be float64 or float32, got float16"),
    ("float triangles", VERTICES, TRIANGLES.astype(float), "triangles must be int32, .* got float64"),
    ("int16 triangles", VERTICES, TRIANGLES.astype(np.int16), "triangles must be int32, .* got int16"),
    # Read in place, a byte-swapped array would give garbage coordinates.
    ("big-endian vertices", VERTICES.astype(">f8"), TRIANGLES, "vertices must be float64 or float32, got >f8"),
    ("big-endian triangles", VERTICES, TRIANGLES.astype(">i4"), "triangles must be int32, .* got >i4"),
    ("Fortran-order vertices", np.asfortranarray(VERTICES), TRIANGLES, "vertices must be C-contiguous"),
    ("every other vertex row", np.repeat(VERTICES, 2, axis=0)[::2], TRIANGLES, "vertices must be C-contiguous"),
    ("vertex columns of a wider array", np.hstack([VERTICES, VERTICES])[:, :3], TRIANGLES,
     "vertices must be C-contiguous"),
    ("Fortran-order triangles", VERTICES, np.asfortranarray(TRIANGLES), "triangles must be C-contiguous"),
    ("every other triangle row", VERTICES, np.repeat(TRIANGLES, 2, axis=0)[::2], "triangles must be C-contiguous"),
    ("index past the end", VERTICES, bad_row([[0, 1, 2]] * 3, 2, [0, 4, 1]),
     r"triangles row 2 \[0 4 1\] has an index outside 0 to 3"),
    ("negative int32 index", VERTICES, bad_row(np.zeros((5, 3), np.int32), 3, [1, -1, 2]),
     r"triangles row 3 \[ 1 -1  2\] has an index outside 0 to 3"),
    ("negative int64 index", VERTICES, bad_row(np.zeros((5, 3), np.int64), 1, [-7, 1, 2]),
     r"triangles row 1 \[-7  1  2\] has an index outside 0 to 3"),
    ("uint32 index that is -1 wrapped", VERTICES, bad_row(np.zeros((3, 3), np.uint32), 1, [0, 2**32 - 1, 1]),
     r"triangles row 1 \[.*4294967295.*\] has an index outside 0 to 3"),
    ("first of several bad rows", VERTICES, bad_row(bad_row(np.zeros((6, 3), np.int64), 4, [9, 9, 9]), 2, [0, 0, 4]),
     r"triangles row 2 \["),
    ("triangles but no vertices", np.zeros((0, 3)), TRIANGLES, "triangles row 0 .* outside 0 to -1"),
]


@pytest.mark.parametrize("vertices, triangles, message", [c[1:] for c in SCENE_ERRORS],
                         ids=[c[0] for c in SCENE_ERRORS])
def test_bad_arrays_are_refused_with_what_is_wrong(vertices, triangles, message):
    with pytest.raises(ValueError, match=message):
        kelp.Scene(vertices, triangles)


@pytest.mark.parametrize("options, message", [
    (dict(size_limit=1), "size_limit must be 0 .* got 1$"),
    (dict(size_limit=5000000), "size_limit must be 0 .* got 5000000"),
    (dict(size_limit=-1), "size_limit must be 0 .* got -1"),
    (dict(size_limit=2**31), "size_limit must be 0 .* got 2147483648"),
    (dict(threshold=4), "threshold must be at least 5, got 4"),
    (dict(threshold=0), "threshold must be at least 5, got 0"),
    (dict(threshold=-5), "threshold must be at least 5, got -5"),
], ids=lambda v: str(v) if isinstance(v, dict) else "")
def test_bad_settings_are_refused(options, message):
    with pytest.raises(ValueError, match=message):
        kelp.Scene(VERTICES, TRIANGLES, **options)


@pytest.mark.parametrize("call, error, message", [
    (lambda: kelp.Scene(VERTICES, TRIANGLES, size_limit=8e6), TypeError, "size_limit must be an integer, got float"),
    (lambda: kelp.Scene(VERTICES, TRIANGLES, size_limit="big"), TypeError, "size_limit must be an integer, got str"),
    (lambda: kelp.Scene(VERTICES, TRIANGLES, size_limit=2**70), ValueError, "size_limit must be 0 .* got 1180591620717411303424"),
    (lambda: kelp.Scene(VERTICES, TRIANGLES, threshold=8.0), TypeError, "threshold must be an integer, got float"),
    (lambda: kelp.Scene(VERTICES, TRIANGLES).cast_rays(ORIGINS, DOWN, threads=2.0), TypeError,
     "threads must be an integer, got float"),
    (lambda: kelp.Scene(VERTICES, TRIANGLES).visible(ORIGINS, ORIGINS, threads="2"), TypeError,
     "threads must be an integer, got str"),
], ids=["size_limit float", "size_limit str", "size_limit huge", "threshold float", "threads float", "threads str"])
def test_numbers_of_the_wrong_type_are_refused_as_such(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_numpy_integers_are_integers():
    scene = kelp.Scene(VERTICES, TRIANGLES, size_limit=np.int64(6000000), threshold=np.uint8(6))
    assert scene.stats()["limit"] == 6000000
    assert scene.occluded(ORIGINS, DOWN, threads=np.int32(2)).sum() == 3


@pytest.mark.parametrize("size_limit", [0, 5000001, 2**31 - 1])
def test_the_limits_at_the_edge_of_the_range_reach_every_octree(size_limit):
    scene = kelp.Scene(VERTICES, TRIANGLES, size_limit=size_limit, threshold=5)
    assert scene.stats()["limit"] == size_limit
    scene.cast_rays(ORIGINS, DOWN, threads=1)
    assert [o["limit"] for o in scene.stats()["per_octree"]] == [size_limit]


@pytest.fixture(scope="module")
def square():
    return kelp.Scene(VERTICES, TRIANGLES)


def all_queries(scene, origins, directions, max_distance=math.inf, **options):
    """The four queries on one batch; visible takes origin + direction as
    its second point."""
    return dict(cast_rays=scene.cast_rays(origins, directions, max_distance, **options),
                occluded=scene.occluded(origins, directions, max_distance, **options),
                visible=scene.visible(origins, np.asarray(origins) + np.asarray(directions), **options),
                all_hits=scene.all_hits(origins, directions, 2, max_distance, **options))


QUERY_ERRORS = [
    # id, call on the scene, message
    ("origins (N, 2)", lambda s: s.cast_rays(ORIGINS[:, :2], DOWN), r"origins must have shape \(N, 3\), got \(4, 2\)"),
    ("origins 1-D", lambda s: s.occluded(ORIGINS.ravel(), DOWN), r"origins must have shape \(N, 3\), got \(12,\)"),
    ("directions (N, 4)", lambda s: s.all_hits(ORIGINS, np.zeros((4, 4)), 2), r"directions must have shape \(N, 3\)"),
    ("fewer directions", lambda s: s.cast_rays(ORIGINS, DOWN[:3]),
     "origins and directions must have the same number of rows, got 4 and 3"),
    ("fewer directions, occluded", lambda s: s.occluded(ORIGINS, DOWN[:1]), "same number of rows, got 4 and 1"),
    ("fewer directions, all_hits", lambda s: s.all_hits(ORIGINS[:2], DOWN, 2), "same number of rows, got 2 and 4"),
    ("origins that are words", lambda s: s.cast_rays([["a", "b", "c"]], DOWN[:1]), "origins must be an array of numbers"),
    ("max_distance of N + 1", lambda s: s.cast_rays(ORIGINS, DOWN, np.ones(5)),
     r"max_distance must be a number or have shape \(N,\) = \(4,\), got \(5,\)"),
    ("max_distance (N, 1)", lambda s: s.occluded(ORIGINS, DOWN, np.ones((4, 1))),
     r"max_distance must be a number or have shape \(N,\) = \(4,\), got \(4, 1\)"),
    ("max_distance a word", lambda s: s.cast_rays(ORIGINS, DOWN, "far"),
     "max_distance must be a number or an array of numbers"),
    ("points_b short", lambda s: s.visible(ORIGINS, ORIGINS[:3]),
     "points_a and points_b must have the same number of rows, got 4 and 3"),
    ("points_a (N, 2)", lambda s: s.visible(ORIGINS[:, :2], ORIGINS), r"points_a must have shape \(N, 3\)"),
    ("threads=0", lambda s: s.cast_rays(ORIGINS, DOWN, threads=0), "threads must be at least 1, got 0"),
    ("threads=-2", lambda s: s.occluded(ORIGINS, DOWN, threads=-2), "threads must be at least 1, got -2"),
    ("threads=0, visible", lambda s: s.visible(ORIGINS, ORIGINS, threads=0), "threads must be at least 1"),
    ("threads=0, all_hits", lambda s: s.all_hits(ORIGINS, DOWN, 1, threads=0), "threads must be at least 1"),
    ("max_hits=0", lambda s: s.all_hits(ORIGINS, DOWN, 0), "max_hits must be from 1 to 1000000, got 0"),
    ("max_hits=-1", lambda s: s.all_hits(ORIGINS, DOWN, -1), "max_hits must be from 1 to 1000000, got -1"),
    ("max_hits too many", lambda s: s.all_hits(ORIGINS, DOWN, 1000001), "max_hits must be from 1 to 1000000"),
]


@pytest.mark.parametrize("call, message", [c[1:] for c in QUERY_ERRORS], ids=[c[0] for c in QUERY_ERRORS])
def test_bad_queries_are_refused_with_what_is_wrong(square, call, message):
    with pytest.raises(ValueError, match=message):
        call(square)
    # The scene is still whole afterwards.
    np.testing.assert_array_equal(square.cast_rays(ORIGINS, DOWN)["primitive_ids"][:3] >= 0, True)


def same_answers(a, b):
    for name in a:
        if isinstance(a[name], dict):
            for field in a[name]:
                np.testing.assert_array_equal(a[name][field], b[name][field], err_msg=f"{name} {field}")
        else:
            np.testing.assert_array_equal(a[name], b[name], err_msg=name)


@pytest.mark.parametrize("convert", [
    np.asfortranarray,
    lambda a: np.repeat(a, 2, axis=0)[::2],
    lambda a: a.astype(np.float32),
    lambda a: a.astype(">f8"),
    lambda a: a.tolist(),
], ids=["Fortran order", "strided", "float32", "big-endian", "lists"])
def test_query_arrays_of_any_layout_give_the_same_answers(square, convert):
    """Unlike the scene's arrays, a query's rows are copied as needed."""
    limits = np.array([5.0, 5.0, 0.5, 5.0])
    want = all_queries(square, ORIGINS, DOWN * 2, limits)
    same_answers(all_queries(square, convert(ORIGINS), convert(DOWN * 2), convert(limits)), want)


def test_int_query_arrays_are_converted(square):
    origins = np.array([[0, 0, 3], [1, 1, -2]], np.int64)
    hits = square.cast_rays(origins, np.array([[1, 2, -12]] * 2, np.int32))
    np.testing.assert_allclose(hits["t_hit"][0], np.sqrt(149) / 4, rtol=1e-15)  # at (1/4, 1/2, 0)
    assert hits["primitive_ids"][0] == 0
    assert hits["primitive_ids"][1] == -1  # below the square, going down


TILTED = np.array([[1, 2, -8], [-3, -1, -8], [0, 0, -1], [1, 1, -4]], float)


@pytest.mark.parametrize("power", [-1070, -1000, -20, 20, 1000, 1020])
def test_direction_lengths_from_subnormal_to_huge_give_the_same_answers(square, power):
    """Scaled by a power of two, a direction has the same unit vector, bit
    for bit, even where its squares underflow or overflow."""
    want = square.cast_rays(ORIGINS, TILTED)
    got = square.cast_rays(ORIGINS, TILTED * 2.0**power)
    for field in want:
        np.testing.assert_array_equal(got[field], want[field], err_msg=field)
    assert (want["primitive_ids"] >= 0).sum() >= 2


@pytest.mark.parametrize("scale", [1e-300, 1e-3, 7.0, 1e250])
def test_any_direction_length_gives_the_euclidean_distance(square, scale):
    want = square.cast_rays(ORIGINS, TILTED)
    got = square.cast_rays(ORIGINS, TILTED * scale)
    np.testing.assert_array_equal(got["primitive_ids"], want["primitive_ids"])
    np.testing.assert_allclose(got["t_hit"], want["t_hit"], rtol=1e-15)


def nonfinite_batch():
    """Good rays, and rows of each kind that must be misses."""
    origins = np.tile(ORIGINS[:1], (12, 1))
    directions = np.tile(DOWN[:1], (12, 1))
    limits = np.full(12, 5.0)
    origins[1] = [np.nan, 0.2, 1]
    origins[2] = [0.2, np.inf, 1]
    origins[3] = [0.2, 0.2, -np.inf]
    directions[4] = [0, 0, 0]            # no direction
    directions[5] = [np.nan, 0, -1]
    directions[6] = [0, -np.inf, -1]
    directions[7] = [0, 0, -np.inf]
    directions[8] = [1.25e307, 0, -1e308]  # finite, though its square overflows: traced
    limits[9] = np.nan
    limits[10] = -1.0
    limits[11] = 0.0
    traced = np.zeros(12, bool)
    traced[[0, 8]] = True
    return origins, directions, limits, traced


def test_nonfinite_and_empty_rays_are_quiet_misses(square, capfd):
    origins, directions, limits, traced = nonfinite_batch()
    answers = all_queries(square, origins, directions, limits)
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")  # no warning from the library either

    hits = answers["cast_rays"]
    np.testing.assert_array_equal(hits["primitive_ids"] >= 0, traced)
    np.testing.assert_array_equal(hits["t_hit"][~traced], np.inf)
    for field in ("points", "normals", "barycentrics"):
        assert np.isnan(hits[field][~traced]).all()
    np.testing.assert_array_equal(answers["occluded"], traced)
    np.testing.assert_array_equal(answers["all_hits"]["counts"], traced)
    # visible: a non-finite end in rows 1-3 and 5-7 (False); equal ends in
    # row 4 (True); rows 9-11 are ordinary segments through the square and
    # row 8 a very long one (False); row 0 ends on the square (False).
    want_visible = np.zeros(12, bool)
    want_visible[4] = True
    np.testing.assert_array_equal(answers["visible"], want_visible)


@pytest.mark.parametrize("query", ["cast_rays", "occluded", "visible", "all_hits"])
@pytest.mark.parametrize("empty_scene", [False, True], ids=["square", "no triangles"])
def test_empty_batches_give_empty_answers_of_the_right_type(square, query, empty_scene):
    scene = kelp.Scene(np.zeros((0, 3)), np.zeros((0, 3), np.int32)) if empty_scene else square
    none = np.zeros((0, 3))
    got = all_queries(scene, none, none)[query]
    if query in ("occluded", "visible"):
        assert got.shape == (0,) and got.dtype == bool
        return
    shapes = dict(t_hit=(0,), primitive_ids=(0,), points=(0, 3), normals=(0, 3), barycentrics=(0, 3))
    if query == "all_hits":
        shapes = dict(counts=(0,), t_hit=(0, 2), primitive_ids=(0, 2), points=(0, 2, 3),
                      normals=(0, 2, 3), barycentrics=(0, 2, 3))
    assert {k: v.shape for k, v in got.items()} == shapes
    for name, v in got.items():
        assert v.dtype == (np.int32 if name in ("counts", "primitive_ids") else np.float64), name


@pytest.mark.parametrize("vertices", [np.zeros((0, 3)), VERTICES], ids=["no vertices", "unused vertices"])
def test_a_scene_of_no_triangles_misses_everything(vertices, capfd):
    scene = kelp.Scene(vertices, np.zeros((0, 3), np.uint32))
    rng = np.random.default_rng(3)
    origins, directions = rng.uniform(-1, 2, (5000, 3)), rng.standard_normal((5000, 3))
    answers = all_queries(scene, origins, directions)
    assert (answers["cast_rays"]["primitive_ids"] == -1).all()
    assert np.isinf(answers["cast_rays"]["t_hit"]).all()
    assert not answers["occluded"].any()
    assert answers["visible"].all()
    assert (answers["all_hits"]["counts"] == 0).all()
    assert capfd.readouterr() == ("", "")


def test_degenerate_and_nonfinite_triangles_are_never_hit(capfd):
    """Collinear corners, a repeated corner, NaN and infinite coordinates:
    such triangles are left out; the good one next to them is still hit
    (the NaN and inf corners must not spoil the scene's box)."""
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0],          # good, at z = 0
                         [0, 0, 1], [1, 1, 1], [2, 2, 1],          # collinear
                         [np.nan, 0, 2], [np.inf, 0, 3], [0, -np.inf, 3]])
    triangles = np.array([[0, 1, 2], [3, 4, 5], [0, 0, 1], [6, 1, 2], [7, 1, 2], [8, 1, 2]], np.int64)
    scene = kelp.Scene(vertices, triangles)
    origins = np.array([[0.2, 0.2, 5], [0.5, 0.5, 5], [0.9, 0.9, 5]])
    hits = scene.all_hits(origins, DOWN[:3], 6)
    np.testing.assert_array_equal(hits["counts"], [1, 1, 0])
    np.testing.assert_array_equal(hits["primitive_ids"][:2, 0], [0, 0])
    np.testing.assert_array_equal(hits["t_hit"][:2, 0], [5, 5])
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("far", [1e150, 1e160, 1e200, 1e300])
def test_a_segment_to_a_far_point_is_blocked_by_the_square(square, far):
    """From near the square to a point far away (a distant light): also
    where the segment's squared length overflows (from about 1.3e154), the
    square blocks it. (The far point as the start would be a ray from
    there, whose distances keep no digits for a unit square.)"""
    a = np.array([[0.375, 0.25, 1], [0.25, 0.5, 1], [0.5, 0.25, -1], [3, 3, 1], [0.375, 0.25, 1]])
    b = np.array([[0.375, 0.25, -far], [0.25 + 0.5 * far, 0.5, -far], [0.5, 0.25, far], [3, 3, -far],
                  [0.375, 0.25, far]])
    np.testing.assert_array_equal(square.visible(a, b), [False, False, False, True, True])


def test_max_distance_none_means_no_limit(square):
    # numpy would turn None into NaN, which is a miss: the module reads it as the default.
    unlimited = all_queries(square, ORIGINS, DOWN)
    with_none = all_queries(square, ORIGINS, DOWN, None)
    for query, answer in unlimited.items():
        if isinstance(answer, dict):
            for field in answer:
                np.testing.assert_array_equal(with_none[query][field], answer[field])
        else:
            np.testing.assert_array_equal(with_none[query], answer)
    assert (with_none["cast_rays"]["primitive_ids"] >= 0).any()
