#!/usr/bin/env bash
# Figures of kelp-render's default command (the built-in scene, 1280 x 720,
# 4 occlusion rays per pixel): render time and rays per second at one thread
# and at every core, the speed-up, and the peak memory, also at 15 threads,
# where it must stay below 2 GB. Each figure is the median of RUNS runs.
#   bash bench/render_figures.sh [build folder]      (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-3}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target kelp-render >/dev/null
exe="$build/tools/render/kelp-render"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
figure() { grep "$2" "$1" | head -n 1 | sed 's/[^:]*: *//' | awk '{ print $1 }'; }

echo "kelp-render default command; nproc = $(nproc); $runs runs each, medians"
printf '%8s %12s %12s %14s %14s\n' threads "lock s" "render s" "Mrays/s" "peak MB"
declare -A render
for threads in 1 "$(nproc)" 15; do
  [ -n "${render[$threads]:-}" ] && continue
  for ((i = 0; i < runs; ++i)); do
    "$exe" --threads "$threads" -o "$out/picture.bmp" 2>/dev/null >"$out/run$i"
  done
  lock=$(for f in "$out"/run*; do figure "$f" "lock time"; done | median)
  time=$(for f in "$out"/run*; do figure "$f" "render time"; done | median)
  rate=$(for f in "$out"/run*; do figure "$f" "rays per second"; done | median)
  peak=$(for f in "$out"/run*; do figure "$f" "peak memory"; done | median)
  render[$threads]=$time
  printf '%8s %12s %12s %14s %14s\n' "$threads" "$lock" "$time" "$rate" "$peak"
  rm -f "$out"/run*
done
awk -v a="${render[1]}" -v b="${render[$(nproc)]}" -v n="$(nproc)" \
    'BEGIN { printf "speed-up of the render at %d threads: %.1f x\n", n, a / b }'
