"""progress=True: a tqdm bar that ends at the batch's full count, for small
batches (traced on the calling thread) and large ones (on workers); an
exception from the bar's update stops the batch and reaches the caller, and
so does Ctrl-C, with a bar or without."""
import os
import signal
import sys
import threading
import time
import types

import numpy as np
import pytest

import kelp
import scenes

VERTICES = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], float)
TRIANGLES = np.array([[0, 1, 2]], np.int32)

# Batch sizes on either side of the calling thread's share, and thread counts
# that send a small batch to one worker or a large one to several.
SIZES = [pytest.param(1000, 1, id="1000 rays"), pytest.param(4096, None, id="4096 rays"),
         pytest.param(50000, 1, id="50000 rays, 1 thread"), pytest.param(50000, 3, id="50000 rays, 3 threads")]

QUERIES = {
    "cast_rays": lambda s, o, d, **kw: s.cast_rays(o, d, **kw)["t_hit"],
    "occluded": lambda s, o, d, **kw: s.occluded(o, d, **kw),
    "visible": lambda s, o, d, **kw: s.visible(o, o + 2 * d, **kw),
    "all_hits": lambda s, o, d, **kw: s.all_hits(o, d, 2, **kw)["counts"],
}


@pytest.fixture(scope="module")
def scene():
    return kelp.Scene(VERTICES, TRIANGLES)


def rays(count):
    rng = np.random.default_rng(count)
    origins = np.column_stack([rng.uniform(-0.5, 1.5, (count, 2)), np.ones(count)])
    return origins, np.tile([0.0, 0.0, -1.0], (count, 1))


class RecordingBar:
    """Stands in for tqdm.tqdm: keeps the total and every update."""
    made = []
    fail_after = None  # raise from the update after this many rows

    def __init__(self, total, **options):
        self.total, self.options, self.updates = total, options, []
        RecordingBar.made.append(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def update(self, n):
        self.updates.append(n)
        if RecordingBar.fail_after is not None and sum(self.updates) >= RecordingBar.fail_after:
            raise RuntimeError("stopped by the bar")


@pytest.fixture
def recording_tqdm(monkeypatch):
    RecordingBar.made, RecordingBar.fail_after = [], None
    monkeypatch.setitem(sys.modules, "tqdm", types.SimpleNamespace(tqdm=RecordingBar))
    return RecordingBar


@pytest.mark.parametrize("query", QUERIES)
@pytest.mark.parametrize("count, threads", SIZES)
def test_the_bar_counts_every_row_once(scene, recording_tqdm, query, count, threads):
    origins, directions = rays(count)
    want = QUERIES[query](scene, origins, directions, threads=threads)
    got = QUERIES[query](scene, origins, directions, threads=threads, progress=True)
    np.testing.assert_array_equal(got, want)
    [bar] = recording_tqdm.made
    assert bar.total == count and bar.options["desc"] == query
    assert sum(bar.updates) == count, bar.updates
    assert all(n > 0 for n in bar.updates)


@pytest.mark.parametrize("count", [1000, 50000])
def test_tqdm_shows_the_full_count(scene, capfd, count):
    pytest.importorskip("tqdm")
    origins, directions = rays(count)
    scene.occluded(origins, directions, progress=True)
    out, err = capfd.readouterr()
    last = err.replace("\r", "\n").strip().splitlines()[-1]
    assert out == ""
    assert last.startswith("occluded: 100%"), err
    shown = f"{count / 1000:.2f}k" if count < 10000 else f"{count / 1000:.1f}k"
    assert f"{shown}/{shown}" in last, last


@pytest.mark.parametrize("count, threads", SIZES)
def test_an_exception_from_the_bar_stops_the_batch_and_reaches_the_caller(scene, recording_tqdm,
                                                                         count, threads):
    origins, directions = rays(count)
    want = scene.cast_rays(origins, directions, threads=threads)
    recording_tqdm.fail_after = 1
    with pytest.raises(RuntimeError, match="stopped by the bar"):
        scene.cast_rays(origins, directions, threads=threads, progress=True)
    # The scene is left whole: the next batch gives the same answers.
    recording_tqdm.fail_after = None
    got = scene.cast_rays(origins, directions, threads=threads, progress=True)
    for field in want:
        np.testing.assert_array_equal(got[field], want[field])


def test_without_tqdm_a_warning_and_the_answers(scene, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm fails
    origins, directions = rays(100)
    with pytest.warns(UserWarning, match="progress=True needs tqdm"):
        got = scene.occluded(origins, directions, progress=True)
    np.testing.assert_array_equal(got, scene.occluded(origins, directions))


class Interrupted(Exception):
    pass


def test_ctrl_c_stops_a_batch_without_a_bar():
    """Without a bar no Python code runs during the batch, yet the batch
    checks for signals: SIGINT sent a little after it starts (as Ctrl-C
    would be) stops it there instead of at its end. The test's own handler
    stands in for KeyboardInterrupt, so that a late signal cannot escape."""
    vertices, triangles = scenes.random_soup(np.random.default_rng(15), 20000, size=0.05)
    origins = np.random.default_rng(16).uniform(0, 1, (300000, 3))
    directions = np.random.default_rng(17).standard_normal((300000, 3))

    def slow_scene():  # memory-saving mode under a small limit: slow rays
        return kelp.Scene(vertices, triangles, size_limit=6000000, memory_saving=True)

    start = time.perf_counter()
    want = slow_scene().occluded(origins, directions, threads=1)
    whole = time.perf_counter() - start

    def interrupt(signum, frame):
        raise Interrupted

    scene = slow_scene()
    previous = signal.signal(signal.SIGINT, interrupt)
    try:
        timer = threading.Timer(whole / 10, os.kill, (os.getpid(), signal.SIGINT))
        start = time.perf_counter()
        timer.start()
        with pytest.raises(Interrupted):
            scene.occluded(origins, directions, threads=1)
        stopped_after = time.perf_counter() - start
        timer.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert stopped_after < whole / 2, (stopped_after, whole)
    # Stopped, not broken: the scene still gives the answers.
    np.testing.assert_array_equal(scene.occluded(origins[:50000], directions[:50000]), want[:50000])


@pytest.mark.parametrize("count, threads", SIZES)
def test_a_progress_callable_that_calls_the_scene_is_refused(scene, count, threads):
    """The callable runs on the querying thread while the scene is held: a
    query or stats() from it would wait for itself for ever."""
    origins, directions = rays(count)
    calls = []

    def progress(rows):
        calls.append(rows)
        scene.stats()

    with pytest.raises(RuntimeError, match="may not call the scene whose batch it watches"):
        kelp._kelp.Scene.cast_rays(scene, origins, directions, threads=threads, progress=progress)
    assert calls
    # The scene is free again afterwards.
    assert scene.stats()["octrees"] >= 1
    scene.cast_rays(origins, directions, threads=threads)
