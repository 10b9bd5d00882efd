#!/usr/bin/env bash
# Every figure of the Python binding's section of docs/performance.md in one
# command: builds the Release module and kelp_array_host, fetches the
# scanned meshes, runs bench/python/bench_binding.py (the kelp module and the
# C interface on the same rays, side by side) and rewrites the section's
# tables and docs/performance-python.png (bench/python/report.py).
#
#   bash bench/python/run.sh
#
#   CORE=10           core of the one-thread figures and of the first answers
#   CORES=8-14        cores of the all-cores figures, one thread each
#   SCENES=bunny,terrain1m   a subset (dragon, armadillo, bunny, terrain1m,
#                     soup1m, terrain10m, soup10m); the page then lacks the rest
#   LARGE=0           leaves out the 10M-triangle scenes (a quick look)
#   ROUNDS=4          rounds of each side's throughput runs
#   JOBS=8            build jobs
#   BUILD=build       build folder (configured as Release)
#   PAGE=0            tables and plot in $BUILD/python-bench only (section.md)
# Needs Debian's /usr/bin/python3 with numpy and matplotlib (the python3
# first on PATH may be another). It took about 21 minutes on the machine of
# the page, the build excluded.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
python=/usr/bin/python3
bash scripts/install-missing.sh python3-numpy python3-matplotlib
core="${CORE:-10}"
cores="${CORES:-8-14}"
jobs="${JOBS:-8}"
build="${BUILD:-build}"
out="$build/python-bench"
mkdir -p "$out"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target _kelp kelp_array_host >/dev/null
bash bench/fetch_meshes.sh >/dev/null

# fetch_meshes.sh puts the meshes in build/bench-data, whichever BUILD is.
options=(--csv "$out/binding.csv" --build "$build" --data "$root/build/bench-data"
         --core "$core" --cores "$cores" --rounds "${ROUNDS:-4}" --python "$python")
if [ -n "${SCENES:-}" ]; then options+=(--scenes "$SCENES"); fi
if [ "${LARGE:-1}" = 0 ]; then options+=(--no-large); fi
start=$(date +%s)
echo "bench_binding: one thread on core $core, all cores on $cores; console output in $out/bench_binding.txt"
"$python" bench/python/bench_binding.py "${options[@]}" | tee "$out/bench_binding.txt"
elapsed=$(($(date +%s) - start))

source bench/machine.sh
{
    machine_lines
    echo "One thread on core $core (taskset); all cores: $(count_cores "$cores") threads on cores $cores of the $(nproc)"
    echo "Python $("$python" -c 'import platform; print(platform.python_version())'), numpy $("$python" -c 'import numpy; print(numpy.__version__)'); libKeLP at commit $(measured_commit), Release build"
    echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'); the benchmark took $((elapsed / 60)) min $((elapsed % 60)) s"
    echo "Command: \`bash bench/python/run.sh\`"
} >"$out/machine.txt"

if [ "${PAGE:-1}" = 0 ]; then
    "$python" bench/python/report.py "$out/binding.csv" --machine "$out/machine.txt" \
        --plot "$out/performance-python.png" >"$out/section.md"
    echo "wrote $out/section.md and $out/performance-python.png"
else
    "$python" bench/python/report.py "$out/binding.csv" --machine "$out/machine.txt" \
        --page docs/performance.md --plot docs/performance-python.png
    echo "wrote the Python binding's section of docs/performance.md and docs/performance-python.png"
fi
