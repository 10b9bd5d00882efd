"""The kelp module next to the plain C-interface host on the same rays.

For each scene (the scanned meshes, terrain and soup of 1M and 10M
triangles) it writes the triangles and the primary rays of a 1024 x 1024
camera to a temporary folder, and then runs, in fresh processes, side by
side and alternately (the order swapped every round), the Python side
(bench/python/binding_worker.py: kelp.Scene and cast_rays) and the C side
(build/bindings/python/kelp_array_host, the C interface over the same
arrays):

    one thread   pinned to one core; a first pass builds the octree, then
                 the best of the warm passes of every round (as many as fill
                 --budget seconds, the same number on both sides)
    all cores    pinned to the cores of --cores, that many threads, an
                 octree each; best warm pass
    first        seconds from the arrays in memory to the first 10,000
                 answers (100 x 100 pixels of the same camera) on one
                 octree, best of --first-rounds fresh processes
    memory       ru_maxrss of the one-thread processes and the octree's
                 bytes (stats() / the host's size report); and a one-thread
                 round with memory_saving=True (--memory-saving on the host)

Every figure goes to a CSV (scene, triangles, side, mode, threads, measure,
value) that bench/python/report.py turns into the page's tables and plot;
bench/python/run.sh runs both.

    /usr/bin/python3 bench/python/bench_binding.py --csv build/python-bench/binding.csv
    ... --scenes bunny,terrain1m --rounds 2     a quick subset (names: --help)
    ... --no-large                              without the 10M scenes
"""

import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenes  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORKER = os.path.join(ROOT, "bench", "python", "binding_worker.py")
IMAGE_SIDE = 1024
FIRST_SIDE = 100  # 10,000 first rays, as bench_embree's first row
FIRST_RAYS = FIRST_SIDE * FIRST_SIDE
LARGE = 10_000_000

# name: (label in the tables, maker of the (vertices, triangles) arrays)
MESHES = {"dragon": "ChineseDragon-10kv.off", "armadillo": "armadillo.off", "bunny": "bunny00.off"}
PROCEDURAL = {"terrain1m": ("Terrain 1M", scenes.terrain, 1_000_000),
              "soup1m": ("Soup 1M", scenes.soup, 1_000_000),
              "terrain10m": ("Terrain 10M", scenes.terrain, LARGE),
              "soup10m": ("Soup 10M", scenes.soup, LARGE)}
ALL_SCENES = list(MESHES) + list(PROCEDURAL)


def scene_arrays(name, data_dir):
    if name in MESHES:
        return name, scenes.read_off(os.path.join(data_dir, MESHES[name]))
    label, make, n = PROCEDURAL[name]
    return label, make(n)


def write_rays(folder, vertices, triangles, side):
    """The scene and side x side camera rays as kelp_array_host reads them."""
    os.makedirs(folder, exist_ok=True)
    origins, directions = scenes.camera_rays(vertices, side)
    arrays = {"vertices.f64": vertices, "triangles.i32": triangles,
              "origins.f64": origins, "directions.f64": directions}
    for file, array in arrays.items():
        array.tofile(os.path.join(folder, file))


def count_cores(core_list):
    """Cores in a taskset list such as 8-14 or 0,2,4-7."""
    n = 0
    for part in core_list.split(","):
        a, _, b = part.partition("-")
        n += int(b or a) - int(a) + 1
    return n


# Linux carries a process's peak RSS (ru_maxrss) over exec, so a process
# started from this one would report this one's peak (gigabytes of arrays at
# 10M triangles) as its own. A shell that forks starts the count afresh: its
# child's peak is the command's own (the trailing exit keeps it from exec-ing
# the command in its own place).
FRESH_PEAK = ["sh", "-c", '"$@"; exit $?', "sh"]


class Runner:
    """Runs one side's fresh process and reads its line of JSON."""

    def __init__(self, args):
        self.host = os.path.join(ROOT, args.build, "bindings", "python", "kelp_array_host")
        self.env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, args.build, "bindings", "python"))
        self.python = args.python

    def run(self, side, cores, folder, options):
        if side == "C":
            command = [self.host, "cast", folder] + options
        else:
            command = [self.python, WORKER, folder] + options
        done = subprocess.run(FRESH_PEAK + ["taskset", "-c", cores] + command, env=self.env,
                              check=True, capture_output=True, text=True, timeout=1800)
        if done.stderr.strip():
            print(done.stderr.strip(), file=sys.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])


def sides_in_turn(round_index):
    # Alternate which side goes first, so that neither always follows the other.
    return ("C", "kelp") if round_index % 2 == 0 else ("kelp", "C")


class Figures:
    def __init__(self, path):
        self.file = open(path, "w", newline="")
        self.writer = csv.writer(self.file)
        self.writer.writerow(["scene", "triangles", "side", "mode", "threads", "measure", "value"])

    def add(self, scene, triangles, side, mode, threads, measure, value):
        self.writer.writerow([scene, triangles, side, mode, threads, measure, f"{value:.6g}"])
        self.file.flush()


def passes_for(runner, cores, folder, options, budget):
    """1 cold pass and as many warm ones as fill about `budget` seconds
    (from 2 to 8), timed on a C run whose figures are not kept: both sides
    then run the same number of passes."""
    if budget <= 0:
        return 3
    warm = min(runner.run("C", cores, folder, options + ["--passes", "2"])["pass_seconds"][1:])
    return 1 + max(2, min(8, round(budget / warm)))


def throughput(runner, figures, label, triangles, folder, cores, threads, rounds, budget, mode):
    """Best warm and cold rays per second of each side over the rounds,
    and the last round's memory figures."""
    options = ["--threads", str(threads)]
    if mode == "memory_saving":
        options.append("--memory-saving")
    passes = passes_for(runner, cores, folder, options, budget)
    options += ["--passes", str(passes)]
    best = {"C": [], "kelp": []}
    last = {}
    for r in range(rounds):
        for side in sides_in_turn(r):
            result = runner.run(side, cores, folder, options)
            best[side].append(result["pass_seconds"])
            last[side] = result
        if r == 0 and mode == "default":
            c_ids = np.fromfile(os.path.join(folder, "ids.i32"), dtype=np.int32)
            kelp_ids = np.fromfile(os.path.join(folder, "binding_ids.i32"), dtype=np.int32)
            agreement = float(np.mean(c_ids == kelp_ids))
            figures.add(label, triangles, "kelp", mode, threads, "agreement", agreement)
            if agreement < 1:
                print(f"  {label}: only {agreement:.6f} of the answers agree", file=sys.stderr)
    summary = []
    for side, passes_seen in best.items():
        rays = last[side]["rays"]
        warm = min(min(p[1:]) for p in passes_seen)
        cold = min(p[0] for p in passes_seen)
        figures.add(label, triangles, side, mode, threads, "rays_per_s", rays / warm)
        figures.add(label, triangles, side, mode, threads, "cold_rays_per_s", rays / cold)
        figures.add(label, triangles, side, mode, threads, "peak_rss_MB", last[side]["peak_rss_bytes"] / 1e6)
        figures.add(label, triangles, side, mode, threads, "octree_MB", last[side]["octree_bytes"] / 1e6)
        if side == "kelp":
            figures.add(label, triangles, side, mode, threads, "per_octree_max_MB",
                        max(last[side]["per_octree_bytes"]) / 1e6)
            figures.add(label, triangles, side, mode, threads, "limit_MB", last[side]["limit_bytes"] / 1e6)
            figures.add(label, triangles, side, mode, threads, "baseline_rss_MB",
                        last[side]["baseline_rss_bytes"] / 1e6)
        summary.append(f"{side} {rays / warm / 1e6:.2f}")
    print(f"  {mode}, {threads} thread(s), {rounds} x {passes} passes: M rays/s " + ", ".join(summary),
          flush=True)


def first_answers(runner, figures, label, triangles, folder, core, rounds):
    seconds = {"C": [], "kelp": []}
    for r in range(rounds):
        for side in sides_in_turn(r):
            seconds[side].append(runner.run(side, core, folder, ["--first", str(FIRST_RAYS)])["seconds_to_first"])
    for side, s in seconds.items():
        figures.add(label, triangles, side, "default", 1, "first_ms", 1e3 * min(s))
    print(f"  first {FIRST_RAYS}: ms C {1e3 * min(seconds['C']):.1f}, kelp {1e3 * min(seconds['kelp']):.1f}",
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--csv", default="build/python-bench/binding.csv")
    parser.add_argument("--scenes", default=",".join(ALL_SCENES),
                        help="comma-separated, of: " + ", ".join(ALL_SCENES))
    parser.add_argument("--no-large", action="store_true", help="leave out the 10M-triangle scenes")
    parser.add_argument("--core", default="10", help="the core of the one-thread figures")
    parser.add_argument("--cores", default="8-14", help="the cores of the all-cores figures")
    parser.add_argument("--rounds", type=int, default=4, help="rounds of each side's throughput runs")
    parser.add_argument("--first-rounds", type=int, default=5, help="fresh processes per side for first")
    parser.add_argument("--budget", type=float, default=2.5,
                        help="seconds of warm passes per process (2 to 8 passes after the cold one)")
    parser.add_argument("--build", default="build")
    parser.add_argument("--python", default="/usr/bin/python3", help="the interpreter of the kelp side")
    parser.add_argument("--data", default=None, help="folder of the meshes (default BUILD/bench-data)")
    args = parser.parse_args()

    names = [n.strip().lower() for n in args.scenes.split(",") if n.strip()]
    for n in names:
        if n not in ALL_SCENES:
            parser.error(f"unknown scene {n}; the scenes are {', '.join(ALL_SCENES)}")
    if args.no_large:
        names = [n for n in names if not n.endswith("10m")]
    data_dir = args.data or os.path.join(ROOT, args.build, "bench-data")
    os.makedirs(os.path.dirname(os.path.abspath(args.csv)), exist_ok=True)
    runner = Runner(args)
    figures = Figures(args.csv)
    threads = count_cores(args.cores)

    for name in names:
        started = time.time()
        label, (vertices, triangles) = scene_arrays(name, data_dir)
        f = len(triangles)
        print(f"{label}: {f} triangles, {len(vertices)} vertices", flush=True)
        with tempfile.TemporaryDirectory(prefix="kelp-bench-", dir=os.path.dirname(os.path.abspath(args.csv))) as tmp:
            main_dir, first_dir = os.path.join(tmp, "image"), os.path.join(tmp, "first")
            write_rays(main_dir, vertices, triangles, IMAGE_SIDE)
            write_rays(first_dir, vertices, triangles, FIRST_SIDE)
            del vertices, triangles  # each process reads its own copy
            large = f >= LARGE
            first_answers(runner, figures, label, f, first_dir, args.core, args.first_rounds)
            throughput(runner, figures, label, f, main_dir, args.core, 1, args.rounds, args.budget, "default")
            throughput(runner, figures, label, f, main_dir, args.cores, threads, args.rounds, args.budget,
                       "default")
            # memory_saving is slow at 10M triangles: fewer rounds and passes there
            throughput(runner, figures, label, f, main_dir, args.core, 1, 1 if large else 2,
                       0 if large else args.budget, "memory_saving")
        print(f"  took {time.time() - started:.0f} s", flush=True)


if __name__ == "__main__":
    main()
