#!/usr/bin/env python3
"""Tables and plots of docs/performance.md from bench_embree's CSV.

    python3 bench/performance_report.py figures.csv --machine machine.txt \
        --page docs/performance.md --readme README.md --plots docs/

Rewrites what lies between the "<!-- figures begin -->" and
"<!-- figures end -->" lines of the page (and between the
"<!-- performance headline begin/end -->" lines of the README), and draws
the plots with gnuplot. Without --page it prints the tables.
"""

import argparse
import collections
import csv
import math
import os
import subprocess
import sys
import tempfile

LIBRARIES = ["Embree_LOW", "Embree_MEDIUM", "KeLP_default", "KeLP_packed"]
TITLES = {
    "Embree_LOW": "Embree LOW",
    "Embree_MEDIUM": "Embree MEDIUM",
    "KeLP_default": "libKeLP default",
    "KeLP_packed": "libKeLP packed",
}
QUERIES = ["primary", "shadow", "incoherent"]
REFERENCE = "Embree_MEDIUM"

# The goal: warm rays of the packed layout against Embree MEDIUM on these
# scenes, first rays on every scene of 1M triangles or more and on the
# scanned meshes.
GOAL_SCENES = ["bunny", "armadillo", "Terrain_1M", "Soup_1M", "Terrain_10M"]
GOAL_RAYS = {"primary": 0.5, "shadow": 0.5, "incoherent": 0.35}
GOAL_FIRST_LARGE = 0.5
GOAL_FIRST_MESH = 1.0
GOAL_FALL = 2.0
GOAL_CORES = 0.8
GOAL_DEFAULTS = 1.5

# libKeLP at its defaults / Embree MEDIUM when the work began (rays per
# second: above 1 is faster; first rays and memory: below 1 is less).
BEFORE = {
    "bunny": (2.06, 0.28, 0.20, 0.13, 4.1),
    "armadillo": (3.67, 0.23, 0.21, 0.13, 6.3),
    "Terrain_100K": (1.68, 0.30, 0.16, 0.14, 3.0),
    "Soup_100K": (2.66, 0.47, 0.31, 0.22, 4.6),
    "Terrain_1M": (0.86, 0.19, 0.11, 0.09, 0.44),
    "Soup_1M": (2.50, 0.23, 0.10, 0.12, 1.57),
    "Terrain_10M": (0.37, 0.10, 0.06, 0.08, 0.64),
}
BEFORE_INDEX = {"first": 0, "primary": 1, "shadow": 2, "incoherent": 3, "memory": 4}


class Figures:
    def __init__(self, path):
        self.values = {}
        self.triangles = {}
        self.scenes = []
        self.threads = 1
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                scene = row["scene"]
                if scene not in self.triangles:
                    self.scenes.append(scene)
                    self.triangles[scene] = int(row["triangles"])
                threads = int(row["threads"])
                self.threads = max(self.threads, threads)
                key = (scene, row["library"], threads, row["measure"])
                value = float(row["value"])
                # An octree's memory: the most it held after any query.
                if row["measure"] == "memory_MB" and key in self.values:
                    value = max(value, self.values[key])
                self.values[key] = value

    def get(self, scene, library, measure, threads=1):
        return self.values.get((scene, library, threads, measure))


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt(v, digits=2):
    if v is None:
        return "-"
    if v != 0 and abs(v) < 10 ** -digits:
        return f"{v:.{digits}g}"
    return f"{v:.{digits}f}"


def mrays(v):
    return "-" if v is None else f"{v / 1e6:.2f}"


def scene_title(scene):
    return scene.replace("_", " ")


def goal_mark(value, goal, at_most=False):
    if value is None or goal is None:
        return ""
    met = value <= goal if at_most else value >= goal
    return "met" if met else "**not met**"


def table(head, rows, align=None):
    align = align or ["---"] + ["--:"] * (len(head) - 1)
    out = ["| " + " | ".join(head) + " |", "|" + "|".join(align) + "|"]
    out += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(out)


def rays_tables(fig):
    parts = []
    for q in QUERIES:
        goal = GOAL_RAYS[q]
        rows = []
        for s in fig.scenes:
            rate = {lib: fig.get(s, lib, q + "_rays_per_s") for lib in LIBRARIES}
            ref = rate[REFERENCE]
            d, p = ratio(rate["KeLP_default"], ref), ratio(rate["KeLP_packed"], ref)
            before = BEFORE.get(s)
            b = before[BEFORE_INDEX[q]] if before else None
            rows.append(
                [scene_title(s), f"{fig.triangles[s]:,}"]
                + [mrays(rate[lib]) for lib in LIBRARIES]
                + [
                    fmt(d),
                    fmt(b),
                    goal_mark(d, b * GOAL_DEFAULTS if b else None),
                    fmt(p),
                    goal_mark(p, goal) if s in GOAL_SCENES else "",
                ]
            )
        head = (
            ["scene", "triangles"]
            + [TITLES[lib] for lib in LIBRARIES]
            + [
                "default / MEDIUM",
                "before",
                f"default goal ({GOAL_DEFAULTS}x before)",
                "packed / MEDIUM",
                f"packed goal (>= {goal})",
            ]
        )
        parts.append(f"#### {q.capitalize()} rays, millions per second, one thread\n\n"
                     + table(head, rows))
    return "\n\n".join(parts)


def first_table(fig):
    rows = []
    for s in fig.scenes:
        first = {lib: fig.get(s, lib, "first_ms") for lib in LIBRARIES}
        ref = first[REFERENCE]
        d, p = ratio(first["KeLP_default"], ref), ratio(first["KeLP_packed"], ref)
        if fig.triangles[s] >= 1000000:
            goal = GOAL_FIRST_LARGE
        elif not s.startswith(("Terrain", "Soup")):
            goal = GOAL_FIRST_MESH
        else:
            goal = None
        before = BEFORE.get(s)
        rows.append(
            [scene_title(s)]
            + [fmt(first[lib], 1) for lib in LIBRARIES]
            + [
                fmt(fig.get(s, "Embree_MEDIUM", "build_ms"), 1),
                fmt(fig.get(s, "KeLP_packed", "lock_ms"), 1),
                fmt(d),
                fmt(before[0] if before else None),
                fmt(p),
                ("<= " + fmt(goal, 1) + ": " + goal_mark(p, goal, at_most=True)) if goal else "",
            ]
        )
    head = (
        ["scene"]
        + [TITLES[lib] + " ms" for lib in LIBRARIES]
        + [
            "of which MEDIUM build",
            "of which packed lock",
            "default / MEDIUM",
            "before",
            "packed / MEDIUM",
            "packed goal",
        ]
    )
    return table(head, rows)


def memory_table(fig):
    rows = []
    for s in fig.scenes:
        mem = {lib: fig.get(s, lib, "memory_MB") for lib in LIBRARIES}
        ref = mem[REFERENCE]
        before = BEFORE.get(s)
        rows.append(
            [scene_title(s)]
            + [fmt(mem[lib], 1) for lib in LIBRARIES]
            + [
                fmt(fig.get(s, "KeLP_default", "size_limit_MB"), 0),
                fmt(fig.get(s, "KeLP_packed", "size_limit_MB"), 0),
                fmt(ratio(mem["KeLP_default"], ref)),
                fmt(before[4] if before else None),
                fmt(ratio(mem["KeLP_packed"], ref)),
            ]
        )
    head = (
        ["scene"]
        + [TITLES[lib] + " MB" for lib in LIBRARIES]
        + [
            "default limit MB",
            "packed limit MB",
            "default / MEDIUM",
            "before",
            "packed / MEDIUM",
        ]
    )
    return table(head, rows)


def fall_table(fig):
    small, large = "Terrain_100K", "Terrain_10M"
    if small not in fig.triangles or large not in fig.triangles:
        return "(the run has no terrain of 100K and 10M triangles)"
    rows = []
    for lib in LIBRARIES:
        cells = [TITLES[lib]]
        for q in QUERIES:
            f = ratio(fig.get(small, lib, q + "_rays_per_s"), fig.get(large, lib, q + "_rays_per_s"))
            mark = goal_mark(f, GOAL_FALL, at_most=True) if lib == "KeLP_packed" else ""
            cells.append(fmt(f) + (f" ({mark})" if mark else ""))
        rows.append(cells)
    return table(["library"] + [q + ": 100K / 10M" for q in QUERIES], rows)


def cores_table(fig):
    n = fig.threads
    rows = []
    for s in fig.scenes:
        for q in QUERIES:
            cells = [scene_title(s), q]
            present = False
            many = {}
            for lib in ("Embree_MEDIUM", "KeLP_packed"):
                one = fig.get(s, lib, q + "_rays_per_s")
                many[lib] = fig.get(s, lib, q + "_rays_per_s", n)
                present = present or many[lib] is not None
                eff = ratio(many[lib], n * one) if one else None
                cells += [mrays(many[lib]), mrays(n * one if one else None), fmt(eff)]
                if lib == "KeLP_packed":
                    cells.append(goal_mark(eff, GOAL_CORES))
            cells.append(fmt(ratio(many["KeLP_packed"], many["Embree_MEDIUM"])))
            if present:
                rows.append(cells)
    head = [
        "scene",
        "rays",
        f"Embree MEDIUM, {n} threads",
        f"{n} x one thread",
        "share",
        f"libKeLP packed, {n} threads",
        f"{n} x one thread",
        "share",
        f"goal (share >= {GOAL_CORES})",
        f"packed / MEDIUM at {n} threads",
    ]
    shares = [r[4] for r in rows if r[4] != "-"]
    embree = ""
    if shares:
        embree = (f"Embree MEDIUM's own share in this run lies between {min(shares, key=float)} "
                  f"and {max(shares, key=float)}: the {n} cores are virtual and shared with other "
                  "work, so a share moves with what else runs (in both the one-thread and the "
                  f"{n}-thread passes); read libKeLP's share beside Embree's.\n\n")
    mem = []
    for s in fig.scenes:
        m = fig.get(s, "KeLP_packed", "memory_MB", n)
        if m is not None:
            mem.append(f"{scene_title(s)} {fmt(m, 0)} MB")
    return (
        table(head, rows)
        + "\n\n" + embree
        + f"Memory of the {n} octrees together (libKeLP packed): "
        + ", ".join(mem)
        + "; Embree shares one scene."
    )


def headline(fig, when):
    rows = []
    for s in GOAL_SCENES:
        if s not in fig.triangles:
            continue
        cells = [scene_title(s)]
        for q in QUERIES:
            cells.append(fmt(ratio(fig.get(s, "KeLP_packed", q + "_rays_per_s"),
                                   fig.get(s, REFERENCE, q + "_rays_per_s"))))
        cells.append(fmt(ratio(fig.get(s, "KeLP_packed", "first_ms"),
                               fig.get(s, REFERENCE, "first_ms"))))
        rows.append(cells)
    goals = []
    goals_table(fig, goals)
    met = sum(1 for g in goals if g[2] == "met")
    run = f" in the run of {when}" if when else ""
    return (table(["scene", "primary", "shadow", "incoherent", "time to first rays"], rows)
            + f"\n\n{met} of the {len(goals)} goals of the speed work are met{run}.\n")


def worst(cases, at_most=False):
    """The worst (value, scene) of the cases that have a value."""
    cases = [(v, s) for v, s in cases if v is not None]
    if not cases:
        return None
    return max(cases) if at_most else min(cases)


def goals_table(fig, rows=None):
    """Each goal of the work with the worst measured figure."""
    rows = [] if rows is None else rows

    def add(goal, found, limit, at_most=False):
        if found is None:
            rows.append([goal, "not measured", ""])
            return
        value, scene = found
        rows.append([goal, f"{fmt(value)} ({scene_title(scene)})",
                     goal_mark(value, limit, at_most)])

    goal_scenes = [s for s in GOAL_SCENES if s in fig.triangles]
    names = ", ".join(scene_title(s) for s in GOAL_SCENES)
    for q in QUERIES:
        add(f"{q} rays, packed / MEDIUM >= {GOAL_RAYS[q]} on {names}",
            worst((ratio(fig.get(s, "KeLP_packed", q + "_rays_per_s"),
                         fig.get(s, REFERENCE, q + "_rays_per_s")), s) for s in goal_scenes),
            GOAL_RAYS[q])
    first = {s: ratio(fig.get(s, "KeLP_packed", "first_ms"), fig.get(s, REFERENCE, "first_ms"))
             for s in fig.scenes}
    add(f"first rays, packed / MEDIUM <= {GOAL_FIRST_LARGE} on every scene of 1M triangles or more",
        worst(((first[s], s) for s in fig.scenes if fig.triangles[s] >= 1000000), at_most=True),
        GOAL_FIRST_LARGE, at_most=True)
    add(f"first rays, packed / MEDIUM <= {GOAL_FIRST_MESH} on the scanned meshes",
        worst(((first[s], s) for s in fig.scenes if family(s) == "Mesh"), at_most=True),
        GOAL_FIRST_MESH, at_most=True)
    if "Terrain_100K" in fig.triangles and "Terrain_10M" in fig.triangles:
        add(f"packed throughput falls less than {GOAL_FALL}x from terrain 100K to terrain 10M",
            worst(((ratio(fig.get("Terrain_100K", "KeLP_packed", q + "_rays_per_s"),
                          fig.get("Terrain_10M", "KeLP_packed", q + "_rays_per_s")), q + " rays")
                   for q in QUERIES), at_most=True),
            GOAL_FALL, at_most=True)
    # At the defaults: rays per second up 1.5 times, time to first rays down.
    gains = []
    for s, before in BEFORE.items():
        if s not in fig.triangles:
            continue
        for q in QUERIES:
            now = ratio(fig.get(s, "KeLP_default", q + "_rays_per_s"),
                        fig.get(s, REFERENCE, q + "_rays_per_s"))
            gains.append((ratio(now, before[BEFORE_INDEX[q]]), f"{s} {q}"))
        now = first.get(s) and ratio(fig.get(s, "KeLP_default", "first_ms"),
                                     fig.get(s, REFERENCE, "first_ms"))
        gains.append((ratio(before[0], now), f"{s} first rays"))
    add(f"at the defaults, every ratio {GOAL_DEFAULTS}x better than before (gain)",
        worst(gains), GOAL_DEFAULTS)
    n = fig.threads
    add(f"all cores: packed at {n} threads >= {GOAL_CORES} x {n} x one thread (share)",
        worst(((ratio(fig.get(s, "KeLP_packed", q + "_rays_per_s", n),
                      n * (fig.get(s, "KeLP_packed", q + "_rays_per_s") or math.nan)), f"{s} {q}")
               for s in fig.scenes for q in QUERIES
               if fig.get(s, "KeLP_packed", q + "_rays_per_s", n) is not None)),
        GOAL_CORES)
    return table(["goal", "worst measured (where)", ""], rows, ["---", "--:", "---"])


def run_date(path):
    """The date of the run, from its "Run on <date>; ..." line."""
    if not path:
        return ""
    with open(path) as f:
        for line in f:
            if line.startswith("Run on "):
                return line[len("Run on "):].split(";")[0].strip()
    return ""


def machine_lines(path):
    if not path:
        return ""
    with open(path) as f:
        return "".join("- " + line for line in f if line.strip())


def page_text(fig, machine, plots):
    n = fig.threads
    parts = [
        "### The machine and the run\n\n" + machine_lines(machine),
        "### The goals\n\nEach goal with the worst figure of the run against it.\n\n"
        + goals_table(fig),
        "### Rays per second\n\nWarm rays (the best of the passes after the first), one thread, "
        "one ray per call. Ratios are libKeLP / Embree MEDIUM: above 1, libKeLP is faster. "
        '"before" is the ratio at the library\'s defaults when this work began.\n\n'
        + rays_tables(fig),
        "### Time to the first 10,000 primary rays\n\nFrom a fresh structure: Embree's build "
        "(one thread) or libKeLP's lock, then 100 x 100 primary rays of the same camera, which "
        "build the cells they cross. Best of 3 (1 at 10M triangles). Ratios below 1: libKeLP is "
        "there first.\n\n" + first_table(fig),
        "### Memory\n\nEmbree: its structure (the host's float vertex and index buffers, which "
        "it reads, are not counted). libKeLP: the largest size the octree reported after a query "
        "(`KeLP_print_size`), under the size limit shown (normal mode: the limit drops surface "
        "records and packed blocks, not nodes).\n\n" + memory_table(fig),
        "### Throughput from terrain 100K to terrain 10M\n\nRays per second at 100K triangles "
        "over rays per second at 10M (goal for the packed layout: below "
        f"{GOAL_FALL}).\n\n" + fall_table(fig),
        f"### All cores\n\n{n} threads, each pinned to a core of its own, each tracing every "
        "ray of the one-thread passes (after a first pass of each query): libKeLP with one "
        "octree per thread, locked one after another, Embree with all threads on one scene. "
        f'"share" is the rate at {n} threads over {n} times the one-thread rate of the same '
        "run.\n\n" + cores_table(fig),
    ]
    if plots:
        parts.append(
            "### Plots\n\n![Rays per second against triangles](performance-rays.png)\n\n"
            "![Time to the first 10,000 primary rays](performance-first-rays.png)"
        )
    return "\n\n".join(parts) + "\n"


def replace_between(path, begin, end, text):
    with open(path) as f:
        old = f.read()
    a, b = old.find(begin), old.find(end)
    if a < 0 or b < a:
        sys.exit(f"{path}: no '{begin}' ... '{end}' lines to write between")
    new = old[: a + len(begin)] + "\n" + text + old[b:]
    with open(path, "w") as f:
        f.write(new)


# ------------------------------------------------------------------ plots

FAMILIES = [("Terrain", "terrain", 1), ("Soup", "soup", 2), ("Mesh", "scanned meshes", 0)]
CAPTION = "solid lines: terrain, dashed: soup, large dots: scanned meshes"
COLOURS = {
    "Embree_LOW": "#9ecae1",
    "Embree_MEDIUM": "#08519c",
    "KeLP_default": "#fc9272",
    "KeLP_packed": "#cb181d",
}


def family(scene):
    for prefix, _, _ in FAMILIES[:2]:
        if scene.startswith(prefix + "_"):
            return prefix
    return "Mesh"


def plot_series(fig, measure, lib):
    """Data blocks, one per family of scenes: triangles, value."""
    blocks = []
    for prefix, _, _ in FAMILIES:
        pts = sorted(
            (fig.triangles[s], fig.get(s, lib, measure))
            for s in fig.scenes
            if family(s) == prefix and fig.get(s, lib, measure) is not None
        )
        blocks.append(pts)
    return blocks


def gnuplot_panel(fig, data_dir, name, measure, scale, ylabel, title):
    lines, keyed = [], set()
    for lib in LIBRARIES:
        for (prefix, label, dash), pts in zip(FAMILIES, plot_series(fig, measure, lib)):
            if not pts:
                continue
            path = os.path.join(data_dir, f"{name}-{lib}-{prefix}.dat")
            with open(path, "w") as f:
                for x, y in pts:
                    f.write(f"{x} {y * scale}\n")
            style = "points pt 7 ps 1.3" if prefix == "Mesh" else f"linespoints dt {dash} pt 7 ps 0.9"
            # One key entry per library; the caption tells the families apart.
            key = "notitle" if lib in keyed else f"title '{TITLES[lib]}'"
            keyed.add(lib)
            lines.append(f"'{path}' using 1:2 with {style} lw 2 lc rgb '{COLOURS[lib]}' {key}")
    return (
        f"set title '{title}'\nset ylabel '{ylabel}'\n"
        + "plot " + ", \\\n     ".join(lines) + "\n"
    )


def make_plots(fig, out_dir):
    with tempfile.TemporaryDirectory() as data_dir:
        common = (
            "set logscale xy\nset grid\nset xlabel 'triangles'\nset key bottom left font ',9'\n"
            "set format x '10^{%L}'\n"
        )
        script = (
            "set terminal pngcairo size 1500,520 font ',11'\n"
            f"set output '{os.path.join(out_dir, 'performance-rays.png')}'\n"
            + common
            + "set multiplot layout 1,3 title 'Rays per second, one thread (log axes); "
            + CAPTION + "'\n"
        )
        for q in QUERIES:
            script += gnuplot_panel(fig, data_dir, q, q + "_rays_per_s", 1e-6, "million rays per second",
                                    f"{q} rays")
        script += "unset multiplot\n"
        script += (
            "set terminal pngcairo size 800,560 font ',11'\n"
            f"set output '{os.path.join(out_dir, 'performance-first-rays.png')}'\n"
            + common
            + gnuplot_panel(fig, data_dir, "first", "first_ms", 1.0, "milliseconds",
                            "Time to the first 10,000 primary rays, build or lock included\\n"
                            + CAPTION)
        )
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv")
    parser.add_argument("--machine", help="lines about the machine and the run")
    parser.add_argument("--page", help="the page to write the tables into")
    parser.add_argument("--readme", help="the README to write the headline ratios into")
    parser.add_argument("--plots", help="folder for the PNG plots (needs gnuplot)")
    args = parser.parse_args()
    fig = Figures(args.csv)
    text = page_text(fig, args.machine, bool(args.plots))
    if args.plots:
        make_plots(fig, args.plots)
    if args.page:
        replace_between(args.page, "<!-- figures begin -->", "<!-- figures end -->", text)
    else:
        print(text)
    if args.readme:
        replace_between(
            args.readme,
            "<!-- performance headline begin -->",
            "<!-- performance headline end -->",
            headline(fig, run_date(args.machine)),
        )


if __name__ == "__main__":
    main()
