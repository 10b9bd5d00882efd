"""The Python side of one measurement, in a fresh process of its own: the
twin of build/bindings/python/kelp_array_host over the same raw files.

    binding_worker.py DIR --first 10000
        seconds from the arrays in memory to the first 10,000 answers:
        kelp.Scene(vertices, triangles) and cast_rays of the first 10,000
        rays on one thread
    binding_worker.py DIR --threads N --passes P [--memory-saving]
        P passes of cast_rays over every ray on N threads (the first builds
        the octrees), the stats() of the scene after them and the peak RSS;
        the last pass's primitive_ids go to DIR/binding_ids.i32

DIR holds vertices.f64, triangles.i32, origins.f64 and directions.f64 (as
kelp_array_host reads them). One line of JSON goes to standard output.
Needs PYTHONPATH to hold build/bindings/python.
"""

import argparse
import json
import os
import resource
import time

import numpy as np

import kelp


def rows_of_three(path, dtype):
    return np.fromfile(path, dtype=dtype).reshape(-1, 3)


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("dir")
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--passes", type=int, default=1)
    parser.add_argument("--memory-saving", action="store_true")
    args = parser.parse_args()
    baseline_rss = peak_rss_bytes()  # the interpreter, numpy and kelp

    d = args.dir
    vertices = rows_of_three(os.path.join(d, "vertices.f64"), np.float64)
    triangles = rows_of_three(os.path.join(d, "triangles.i32"), np.int32)
    origins = rows_of_three(os.path.join(d, "origins.f64"), np.float64)
    directions = rows_of_three(os.path.join(d, "directions.f64"), np.float64)

    if args.first:
        start = time.perf_counter()
        scene = kelp.Scene(vertices, triangles, memory_saving=args.memory_saving)
        scene.cast_rays(origins[:args.first], directions[:args.first], threads=1)
        seconds = time.perf_counter() - start
        print(json.dumps({"first": args.first, "seconds_to_first": seconds}))
        return

    start = time.perf_counter()
    scene = kelp.Scene(vertices, triangles, memory_saving=args.memory_saving)
    scene_seconds = time.perf_counter() - start
    pass_seconds = []
    hits = None
    for _ in range(args.passes):
        hits = None  # a caller that keeps only the latest answers holds one set
        start = time.perf_counter()
        hits = scene.cast_rays(origins, directions, threads=args.threads)
        pass_seconds.append(time.perf_counter() - start)
    hits["primitive_ids"].tofile(os.path.join(d, "binding_ids.i32"))
    stats = scene.stats()
    print(json.dumps({
        "rays": len(origins), "threads": args.threads, "scene_seconds": scene_seconds,
        "pass_seconds": pass_seconds, "octree_bytes": stats["bytes"],
        "per_octree_bytes": [o["bytes"] for o in stats["per_octree"]],
        "limit_bytes": stats["limit"], "octrees": stats["octrees"],
        "peak_rss_bytes": peak_rss_bytes(), "baseline_rss_bytes": baseline_rss,
    }))


if __name__ == "__main__":
    main()
