"""packed=True tests leaves through blocks of several triangles at once;
packed=False one triangle at a time. The answers must be the same bits."""
import numpy as np
import pytest

import kelp
import scenes


@pytest.fixture(scope="module")
def soup_and_rays():
    rng = np.random.default_rng(13)
    vertices, triangles = scenes.random_soup(rng, 30000, size=0.04)
    camera = scenes.camera_rays([0.5, -1.0, 0.6], [0.5, 0.5, 0.5], 80, 60)
    mixed = scenes.mixed_rays(rng, vertices, triangles, 5000)
    origins = np.concatenate([camera[0], mixed[0]])
    directions = np.concatenate([camera[1], mixed[1]])
    limits = rng.uniform(0.2, 2.0, len(origins))
    return vertices, triangles, origins, directions, limits


def answers(scene, origins, directions, limits):
    hits = scene.cast_rays(origins, directions, limits)
    many = scene.all_hits(origins, directions, 5, limits)
    out = {f"cast_rays {k}": v for k, v in hits.items()}
    out.update({f"all_hits {k}": v for k, v in many.items()})
    out["occluded"] = scene.occluded(origins, directions, limits)
    out["visible"] = scene.visible(origins, origins + directions)
    return out


@pytest.mark.parametrize("settings", [dict(threshold=24), dict(threshold=24, size_limit=6000000)],
                         ids=["threshold 24", "threshold 24, limit 6 MB"])
def test_packed_and_default_leaves_give_the_same_bits(soup_and_rays, settings):
    vertices, triangles, origins, directions, limits = soup_and_rays
    default = kelp.Scene(vertices, triangles, packed=False, **settings)
    want = answers(default, origins, directions, limits)
    packed = kelp.Scene(vertices, triangles, packed=True, **settings)
    # The first meeting of a leaf tests it record by record; the blocks are
    # built on a later one: compare the passes after.
    for run in range(3):
        got = answers(packed, origins, directions, limits)
        for name in want:
            assert np.array_equal(got[name], want[name], equal_nan=want[name].dtype.kind == "f"), \
                f"{name} differs on pass {run}"
    assert packed.stats()["packed"] > 0  # the blocks were there to be used
    assert (want["all_hits counts"] >= 2).mean() > 0.1
