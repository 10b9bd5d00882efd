"""Shared fixtures: the real scanned meshes, the C-interface host."""
import os
import pathlib

import numpy as np
import pytest


def read_off(path):
    """(vertices float64 (V, 3), triangles int32 (F, 3)) of an OFF file;
    polygons of more than three corners are fanned into triangles."""
    words = pathlib.Path(path).read_text().split("\n")
    lines = [w.split("#", 1)[0].split() for w in words]
    lines = [w for w in lines if w]
    if lines[0][0] != "OFF":
        raise ValueError(f"{path}: not an OFF file")
    header = lines[0][1:] or lines[1]
    first = 1 if lines[0][1:] else 2
    vertex_count, face_count = int(header[0]), int(header[1])
    vertices = np.array(lines[first:first + vertex_count], float)[:, :3]
    triangles = []
    for face in lines[first + vertex_count:first + vertex_count + face_count]:
        corners = [int(c) for c in face[1:1 + int(face[0])]]
        triangles += [[corners[0], corners[k], corners[k + 1]] for k in range(1, len(corners) - 1)]
    return np.ascontiguousarray(vertices), np.array(triangles, np.int32)


def bench_mesh(name):
    """A mesh from KELP_BENCH_DATA, or a skip saying how to get it."""
    folder = os.environ.get("KELP_BENCH_DATA")
    if not folder:
        pytest.skip("KELP_BENCH_DATA is not set (ctest sets it to build/bench-data)")
    path = pathlib.Path(folder) / name
    if not path.is_file():
        pytest.skip(f"{path} is missing: run bash bench/fetch_meshes.sh")
    return read_off(path)


@pytest.fixture(scope="session")
def bunny():
    return bench_mesh("bunny00.off")


@pytest.fixture(scope="session")
def array_host():
    """Path of kelp_array_host, the plain C-interface host."""
    path = os.environ.get("KELP_ARRAY_HOST")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("KELP_ARRAY_HOST does not name the built kelp_array_host (ctest sets it)")
    return path
