"""The module against kelp_array_host, a plain host of the C interface, on
the Stanford bunny: the same arrays and rays must give bit-identical answers,
in both leaf layouts, with a size limit small enough that surface records
are dropped and rebuilt during the batch, and in memory-saving mode."""
import pathlib
import subprocess

import numpy as np
import pytest

import kelp
import scenes

MAX_HITS = 4
SMALL_LIMIT = 6000000

CONFIGS = [
    # id, Scene keywords, host options, max_distance
    ("packed", dict(packed=True), ["--layout", "packed"], np.inf),
    ("default", dict(packed=False), ["--layout", "default"], np.inf),
    ("packed-max-distance", dict(packed=True), ["--layout", "packed", "--max-distance", "1.5"], 1.5),
    ("packed-limit", dict(packed=True, size_limit=SMALL_LIMIT),
     ["--layout", "packed", "--size-limit", str(SMALL_LIMIT)], np.inf),
    ("default-limit", dict(packed=False, size_limit=SMALL_LIMIT),
     ["--layout", "default", "--size-limit", str(SMALL_LIMIT)], np.inf),
    ("packed-limit-saving", dict(packed=True, size_limit=SMALL_LIMIT, memory_saving=True),
     ["--layout", "packed", "--size-limit", str(SMALL_LIMIT), "--memory-saving"], np.inf),
    ("default-limit-saving", dict(packed=False, size_limit=SMALL_LIMIT, memory_saving=True),
     ["--layout", "default", "--size-limit", str(SMALL_LIMIT), "--memory-saving"], np.inf),
]


@pytest.fixture(scope="module")
def rays(bunny):
    """A camera's view of the bunny, then rays of every kind, then segments
    between random points and points of the surface."""
    vertices, triangles = bunny
    rng = np.random.default_rng(11)
    centre = (vertices.min(axis=0) + vertices.max(axis=0)) / 2
    camera = scenes.camera_rays(centre + [0.4, -1.6, 0.5], centre, 64, 48)
    mixed = scenes.mixed_rays(rng, vertices, triangles, 5000)
    origins = np.concatenate([camera[0], mixed[0]])
    directions = np.concatenate([camera[1], mixed[1]])
    points_a = rng.uniform(vertices.min(axis=0), vertices.max(axis=0), (4000, 3))
    points_b = np.concatenate([rng.uniform(-0.6, 0.6, (2000, 3)),
                               scenes.points_on_triangles(rng, vertices, triangles, 2000)])
    return dict(origins=origins, directions=directions, points_a=points_a, points_b=points_b)


@pytest.fixture(scope="module")
def host_folder(bunny, rays, tmp_path_factory):
    folder = tmp_path_factory.mktemp("arrays")
    vertices, triangles = bunny
    np.ascontiguousarray(vertices, "<f8").tofile(folder / "vertices.f64")
    np.ascontiguousarray(triangles, "<i4").tofile(folder / "triangles.i32")
    for name, array in rays.items():
        np.ascontiguousarray(array, "<f8").tofile(folder / f"{name}.f64")
    return folder


def run_host(array_host, folder, query, options):
    """Runs one query; returns the host's answer files as arrays."""
    done = subprocess.run([array_host, query, str(folder)] + options, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr == "", done.stderr  # the library refused nothing

    def read(name, dtype):
        return np.fromfile(pathlib.Path(folder) / name, dtype)

    return read


def same(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b, equal_nan=a.dtype.kind == "f")


@pytest.mark.parametrize("scene_options, host_options, max_distance",
                         [c[1:] for c in CONFIGS], ids=[c[0] for c in CONFIGS])
def test_every_query_is_bit_identical_to_the_c_interface(bunny, rays, host_folder, array_host,
                                                         scene_options, host_options, max_distance,
                                                         capfd):
    vertices, triangles = bunny
    limited = "size_limit" in scene_options
    # A limited octree sees the whole batch on one thread, so that records
    # are surely dropped in it; the others are split over several octrees
    # here and traced on three by the host.
    threads = 1 if limited else None
    host_options = host_options + ["--threads", "1" if limited else "3"]
    scene = kelp.Scene(vertices, triangles, **scene_options)
    n = len(rays["origins"])

    got = scene.cast_rays(rays["origins"], rays["directions"], max_distance, threads=threads)
    read = run_host(array_host, host_folder, "cast", host_options)
    assert same(got["t_hit"], read("t.f64", "<f8"))
    assert same(got["primitive_ids"], read("ids.i32", "<i4"))
    for field, name in [("points", "points"), ("normals", "normals"), ("barycentrics", "barycentrics")]:
        assert same(got[field], read(f"{name}.f64", "<f8").reshape(n, 3)), field
    assert 0.1 < (got["primitive_ids"] >= 0).mean() < 0.9  # hits and misses both

    got_occluded = scene.occluded(rays["origins"], rays["directions"], max_distance, threads=threads)
    read = run_host(array_host, host_folder, "occluded", host_options)
    assert same(got_occluded, read("occluded.u8", np.uint8).astype(bool))
    assert np.array_equal(got_occluded, got["primitive_ids"] >= 0)

    got_visible = scene.visible(rays["points_a"], rays["points_b"], threads=threads)
    read = run_host(array_host, host_folder, "visible", host_options)
    assert same(got_visible, read("visible.u8", np.uint8).astype(bool))
    assert 0.1 < got_visible.mean() < 0.9

    got_all = scene.all_hits(rays["origins"], rays["directions"], MAX_HITS, max_distance,
                             threads=threads)
    read = run_host(array_host, host_folder, "all_hits", host_options + ["--max-hits", str(MAX_HITS)])
    assert same(got_all["counts"], read("counts.i32", "<i4"))
    assert same(got_all["t_hit"], read("t.f64", "<f8").reshape(n, MAX_HITS))
    assert same(got_all["primitive_ids"], read("ids.i32", "<i4").reshape(n, MAX_HITS))
    assert (got_all["counts"] >= 2).sum() > 100  # rays through the bunny meet it more than once

    assert capfd.readouterr() == ("", "")  # the library refused nothing
    if limited:
        # What the octree keeps is well under what the batch built: records
        # were dropped and rebuilt on the way.
        unlimited = kelp.Scene(vertices, triangles, packed=scene_options["packed"], size_limit=0)
        unlimited.cast_rays(rays["origins"], rays["directions"], max_distance, threads=1)
        kept = scene.stats()["per_octree"][0]["records"]
        assert kept < 0.7 * unlimited.stats()["per_octree"][0]["records"]
