#!/usr/bin/env bash
# Every figure of docs/performance.md in one command: builds the Release
# benchmark, fetches the scanned meshes, runs bench_embree pinned to chosen
# cores, keeps its CSV and console output, then rewrites the page's tables,
# the README's headline ratios and the plots (gnuplot).
#
#   bash bench/performance.sh
#
#   CORE=10           core of the one-thread figures
#   CORES=0-7         cores of the all-cores figures, one thread each
#   JOBS=4            build jobs
#   BUILD=build       build folder (configured as Release)
#   KELP_BENCH_LARGE=0  leaves out the 10M-triangle scenes (a quick look;
#                       the page then lacks them)
# Installs what it needs and this machine lacks from Debian's packages (the
# build's through scripts/deps.sh, then Embree 3, gnuplot and python3). The
# run took 5 to 13 minutes on the machine of the page, the build included.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/deps.sh
bash scripts/install-missing.sh libembree-dev gnuplot-nox python3
core="${CORE:-10}"
cores="${CORES:-0-7}"
jobs="${JOBS:-4}"
build="${BUILD:-build}"
out="$build/performance"
mkdir -p "$out"
start=$(date +%s)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target bench_embree >/dev/null
bash bench/fetch_meshes.sh >/dev/null

echo "bench_embree: one thread on core $core, all cores on $cores; console output in $out/bench_embree.txt"
KELP_BENCH_CSV="$out/performance.csv" KELP_BENCH_CORE="$core" KELP_BENCH_CORES="$cores" \
    taskset -c "$core" "$build/bench/bench_embree" | tee "$out/bench_embree.txt"

elapsed=$(($(date +%s) - start))
source bench/machine.sh
{
    machine_lines
    echo "One thread on core $core; all-cores rows on $(count_cores "$cores") cores ($cores) of the $(nproc)"
    echo "Embree $(dpkg-query -W -f '${Version}' libembree3-3 2>/dev/null || echo '3'), one build thread; libKeLP at commit $(measured_commit), Release build"
    echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'); the whole command took $((elapsed / 60)) min $((elapsed % 60)) s"
    echo "Command: \`bash bench/performance.sh\`"
} >"$out/machine.txt"

python3 bench/performance_report.py "$out/performance.csv" --machine "$out/machine.txt" \
    --page docs/performance.md --readme README.md --plots docs
echo "wrote docs/performance.md, docs/performance-rays.png, docs/performance-first-rays.png and the README's headline; took $((elapsed / 60)) min $((elapsed % 60)) s"
