"""The tables and plot of the Python binding's section of docs/performance.md
from the CSV of bench/python/bench_binding.py.

    /usr/bin/python3 bench/python/report.py build/python-bench/binding.csv \
        --machine build/python-bench/machine.txt \
        --page docs/performance.md --plot docs/performance-python.png

Rewrites what lies between the "<!-- python binding figures begin -->" and
"<!-- python binding figures end -->" lines of the page; without --page it
prints the tables. The plot needs matplotlib (Debian: python3-matplotlib).
"""

import argparse
import csv
import os
import sys

BEGIN = "<!-- python binding figures begin -->"
END = "<!-- python binding figures end -->"
PLOT_NAME = "performance-python.png"

# The goals the figures are held against.
ONE_THREAD_RATIO = 0.9   # kelp / C rays per second, one thread, at least
SHARE = 0.8              # kelp at N threads / (N x kelp on one thread), at least
FIRST_RATIO = 1.10       # kelp / C time to the first 10,000 answers, at most
LARGE = 10_000_000


class Figures:
    def __init__(self, path):
        self.values = {}
        self.scenes = []      # in the order of the run
        self.triangles = {}
        self.threads = 1
        with open(path, newline="") as f:
            for row in csv.DictReader(f):
                scene = row["scene"]
                if scene not in self.triangles:
                    self.scenes.append(scene)
                    self.triangles[scene] = int(row["triangles"])
                threads = int(row["threads"])
                self.threads = max(self.threads, threads)
                self.values[(scene, row["side"], row["mode"], threads, row["measure"])] = float(row["value"])

    def get(self, scene, side, measure, threads=1, mode="default"):
        return self.values.get((scene, side, mode, threads, measure))


def num(value, digits=2):
    return "-" if value is None else f"{value:,.{digits}f}"


def ratio(a, b):
    return None if a is None or not b else a / b


def verdict(ok):
    return "met" if ok else "**not met**"


def worst(pairs, low_is_bad=True):
    """(value, scene) of the worst figure, or None."""
    pairs = [(v, s) for v, s in pairs if v is not None]
    if not pairs:
        return None
    return min(pairs) if low_is_bad else max(pairs)


def tables(fig, machine_lines):
    n = fig.threads
    out = ["### The machine and the run", ""]
    out += [f"- {line}" for line in machine_lines] + [""]

    one = {s: ratio(fig.get(s, "kelp", "rays_per_s"), fig.get(s, "C", "rays_per_s")) for s in fig.scenes}
    many = {s: ratio(fig.get(s, "kelp", "rays_per_s", n), fig.get(s, "C", "rays_per_s", n))
            for s in fig.scenes}
    share = {side: {s: ratio(fig.get(s, side, "rays_per_s", n), None if fig.get(s, side, "rays_per_s") is None
                             else n * fig.get(s, side, "rays_per_s")) for s in fig.scenes}
             for side in ("kelp", "C")}
    first = {s: ratio(fig.get(s, "kelp", "first_ms"), fig.get(s, "C", "first_ms")) for s in fig.scenes}
    large = [s for s in fig.scenes if fig.triangles[s] >= LARGE]
    over = {mode: {s: ratio(fig.get(s, "kelp", "per_octree_max_MB", 1, mode), fig.get(s, "kelp", "limit_MB", 1, mode))
                   for s in large} for mode in ("default", "memory_saving")}

    out += ["### The goals", "",
            "Each goal with the worst figure of the run against it.", "",
            "| goal | worst measured (where) |  |", "|---|--:|---|"]

    def goal(text, found, ok):
        if found is None:
            out.append(f"| {text} | - | not measured |")
        else:
            out.append(f"| {text} | {found[0]:.2f} ({found[1]}) | {verdict(ok(found[0]))} |")

    goal(f"one thread: cast_rays / C interface, rays per second, >= {ONE_THREAD_RATIO}",
         worst((v, s) for s, v in one.items()), lambda v: v >= ONE_THREAD_RATIO)
    goal(f"all cores: cast_rays at {n} threads >= {SHARE} x {n} x its one-thread rate (share)",
         worst((v, s) for s, v in share["kelp"].items()), lambda v: v >= SHARE)
    goal(f"first 10,000 answers: cast_rays / C interface, time, <= {FIRST_RATIO:.2f}",
         worst(((v, s) for s, v in first.items()), low_is_bad=False), lambda v: v <= FIRST_RATIO)
    for mode, text in (("default", "default mode"), ("memory_saving", "memory_saving=True")):
        goal(f"10M scenes, {text}: stats() per-octree bytes / size limit <= 1",
             worst(((v, s) for s, v in over[mode].items()), low_is_bad=False), lambda v: v <= 1)
    out.append("")

    out += ["### Rays per second", "",
            f"Primary rays, 1024 x 1024, millions per second: the best warm pass. \"kelp\" is "
            f"`Scene.cast_rays` from Python, \"C\" the C interface over the same arrays "
            f"(`kelp_array_host`). \"share\" is the rate at {n} threads over {n} times the same "
            "side's one-thread rate of the same run.", "",
            f"| scene | triangles | kelp, 1 thread | C, 1 thread | kelp / C | kelp, {n} threads | "
            f"C, {n} threads | kelp / C | kelp share | C share |",
            "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"]
    for s in fig.scenes:
        out.append("| " + " | ".join([
            s, f"{fig.triangles[s]:,}",
            num(fig.get(s, "kelp", "rays_per_s") and fig.get(s, "kelp", "rays_per_s") / 1e6),
            num(fig.get(s, "C", "rays_per_s") and fig.get(s, "C", "rays_per_s") / 1e6),
            num(one[s]),
            num(fig.get(s, "kelp", "rays_per_s", n) and fig.get(s, "kelp", "rays_per_s", n) / 1e6),
            num(fig.get(s, "C", "rays_per_s", n) and fig.get(s, "C", "rays_per_s", n) / 1e6),
            num(many[s]), num(share["kelp"][s]), num(share["C"][s])]) + " |")
    agreement = [fig.get(s, "kelp", "agreement") for s in fig.scenes]
    agreement += [fig.get(s, "kelp", "agreement", n) for s in fig.scenes]
    agreement = [a for a in agreement if a is not None]
    if agreement:
        out += ["", f"The two sides' primitive_ids agree on {100 * min(agreement):.4f}% of the rays "
                "or more (every scene, one thread and all cores)."]
    out.append("")

    out += ["### Time to the first 10,000 answers", "",
            "From the arrays in memory: `kelp.Scene(vertices, triangles)` and `cast_rays` of the "
            "first 10,000 rays (100 x 100 pixels of the same camera) with `threads=1`, against "
            "`kelp_array_host --first 10000` (octree made, triangles declared, locked, rays "
            "traced); best of several fresh processes, milliseconds.", "",
            "| scene | triangles | kelp ms | C ms | kelp / C |", "|---|--:|--:|--:|--:|"]
    for s in fig.scenes:
        out.append(f"| {s} | {fig.triangles[s]:,} | {num(fig.get(s, 'kelp', 'first_ms'), 1)} | "
                   f"{num(fig.get(s, 'C', 'first_ms'), 1)} | {num(first[s])} |")
    out.append("")

    out += ["### Memory", "",
            "Peak RSS (ru_maxrss) of the one-thread processes: the arrays, the rays, the "
            "answers and the octree (for kelp also the interpreter, numpy and the module, "
            "\"of which start\"). Octree: the scene's `stats()` per octree after the passes, "
            "against its size limit (the host's size report gives the same bytes); "
            "`memory_saving=True` (`--memory-saving` on the host) gives back the tree as well as "
            "the records, never the surface table (16 bytes a triangle): the table shows what is "
            "left, and at what speed.", "",
            "| scene | peak RSS kelp MB | of which start | peak RSS C MB | octree MB kelp | octree MB C | "
            f"limit MB | {n} threads: all octrees MB | largest octree MB | memory_saving: octree MB kelp | "
            "octree MB C | memory_saving: kelp M rays/s | C M rays/s | kelp / C |",
            "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"]
    for s in fig.scenes:
        ms = "memory_saving"
        kelp_ms = fig.get(s, "kelp", "rays_per_s", 1, ms)
        c_ms = fig.get(s, "C", "rays_per_s", 1, ms)
        out.append("| " + " | ".join([
            s, num(fig.get(s, "kelp", "peak_rss_MB"), 0), num(fig.get(s, "kelp", "baseline_rss_MB"), 0),
            num(fig.get(s, "C", "peak_rss_MB"), 0), num(fig.get(s, "kelp", "per_octree_max_MB"), 1),
            num(fig.get(s, "C", "octree_MB"), 1), num(fig.get(s, "kelp", "limit_MB"), 0),
            num(fig.get(s, "kelp", "octree_MB", n), 0), num(fig.get(s, "kelp", "per_octree_max_MB", n), 1),
            num(fig.get(s, "kelp", "per_octree_max_MB", 1, ms), 1), num(fig.get(s, "C", "octree_MB", 1, ms), 1),
            num(kelp_ms and kelp_ms / 1e6), num(c_ms and c_ms / 1e6), num(ratio(kelp_ms, c_ms))]) + " |")
    out += ["", f"![Rays per second and time to the first answers, kelp and the C interface]({PLOT_NAME})"]
    return "\n".join(out) + "\n"


def plot(fig, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker  # noqa: F401 (the axes' number formats)
    import numpy as np

    n = fig.threads
    x = np.arange(len(fig.scenes))
    labels = [s.replace(" ", "\n") for s in fig.scenes]
    colours = {"kelp": "#9400d3", "C": "#009e73"}  # gnuplot's first two, as the page's other plots
    panels = [("rays_per_s", 1, 1e-6, "million rays per second", "One thread"),
              ("rays_per_s", n, 1e-6, "million rays per second", f"All cores ({n} threads)"),
              ("first_ms", 1, 1.0, "milliseconds", "Time to the first 10,000 answers")]
    figure, axes = plt.subplots(1, 3, figsize=(15, 5.2), dpi=100)
    for ax, (measure, threads, scale, ylabel, title) in zip(axes, panels):
        for k, (side, name) in enumerate((("kelp", "kelp (Python)"), ("C", "C interface"))):
            values = [fig.get(s, side, measure, threads) for s in fig.scenes]
            values = [np.nan if v is None else v * scale for v in values]
            ax.bar(x + (k - 0.5) * 0.38, values, 0.38, label=name, color=colours[side])
        ax.set_yscale("log")
        ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
        ax.yaxis.set_minor_formatter(matplotlib.ticker.FuncFormatter(
            lambda v, _: f"{v:g}" if f"{v:.0e}"[0] in "25" else ""))
        ax.set_xticks(x, labels, fontsize=9)
        ax.set_title(title)
        ax.set_ylabel(ylabel)
        ax.grid(True, which="both", axis="y", alpha=0.3)
        ax.legend(fontsize=9)
    figure.suptitle("The kelp module and the C interface on the same primary rays (log axes)")
    figure.tight_layout()
    figure.savefig(path)


def replace_between(path, text):
    with open(path) as f:
        old = f.read()
    a, b = old.find(BEGIN), old.find(END)
    if a < 0 or b < a:
        sys.exit(f"{path}: no '{BEGIN}' ... '{END}' lines to write between")
    with open(path, "w") as f:
        f.write(old[: a + len(BEGIN)] + "\n" + text + old[b:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("csv")
    parser.add_argument("--machine", help="lines about the machine and the run")
    parser.add_argument("--page", help="the page to write the tables into")
    parser.add_argument("--plot", help="the PNG to draw")
    args = parser.parse_args()
    fig = Figures(args.csv)
    machine = []
    if args.machine and os.path.exists(args.machine):
        with open(args.machine) as f:
            machine = [line.strip() for line in f if line.strip()]
    text = tables(fig, machine)
    if args.page:
        replace_between(args.page, text)
    else:
        print(text)
    if args.plot:
        plot(fig, args.plot)


if __name__ == "__main__":
    main()
