"""Long batches stop part way, with the exception of a signal handler or of
the progress callable, and the scene answers afterwards."""
import os
import signal

import numpy as np
import pytest

import kelp

ROWS = 4_000_000  # over a second on one thread: the batch is watched ten times a second


class Stopped(Exception):
    pass


@pytest.fixture(scope="module")
def long_batch():
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], float)
    scene = kelp.Scene(vertices, np.array([[0, 1, 2]]))
    origins = np.tile([0.25, 0.25, 1.0], (ROWS, 1))
    directions = np.tile([0, 0, -1.0], (ROWS, 1))
    return scene, origins, directions


def raise_stopped(signum, frame):
    raise Stopped()


def still_answers(scene, origins, directions):
    hits = scene.cast_rays(origins[:10], directions[:10])
    return (hits["primitive_ids"] == 0).all()


def test_a_signal_during_the_batch_stops_it(long_batch):
    scene, origins, directions = long_batch
    reported = []
    previous = signal.signal(signal.SIGALRM, raise_stopped)
    try:
        # The alarm comes while the rays are traced without the GIL; only the
        # batch's own watch can let its handler run before the end.
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(Stopped):
            kelp._kelp.Scene.cast_rays(scene, origins, directions, threads=1,
                                       progress=reported.append)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert sum(reported) < ROWS
    assert still_answers(scene, origins, directions)


def test_an_exception_of_the_progress_callable_stops_the_batch(long_batch):
    scene, origins, directions = long_batch
    reported = []

    def progress(rows_done):
        reported.append(rows_done)
        raise Stopped()

    with pytest.raises(Stopped):
        kelp._kelp.Scene.cast_rays(scene, origins, directions, threads=2, progress=progress)
    assert len(reported) == 1 and 0 < reported[0] < ROWS
    assert still_answers(scene, origins, directions)
