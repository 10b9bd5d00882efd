#!/usr/bin/env bash
# Builds the library twice (plain Release, then AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both (with
# the replay of every fuzz corpus, the short soak of a size-limited octree,
# soak_short, and in the first the Python module's tests), installs the
# Python package with pip into a new environment and tries it, then runs
# the bounded fuzz smoke runs, then the thread tests in a ThreadSanitizer
# build, then the same suite on KeLP.dll, cross-built for 32-bit Windows and
# run under Wine. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
echo "== Release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
# The scanned meshes that the Python module's tests compare on (an apt
# download); without them those tests say they skipped.
bash bench/fetch_meshes.sh >/dev/null ||
  echo "scanned meshes not fetched: the Python module's C-interface tests will skip"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== Python package: pip install from the checkout into a new environment"
bash scripts/test-python-install.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
# Optimised, but with assertions on: the walk's debug checks run here.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_SANITIZE=ON \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g" \
      -DKELP_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j "$jobs")

if [ -x fuzz/smoke.sh ]; then
  echo "== Fuzz smoke runs"
  bash fuzz/smoke.sh
fi

echo "== ThreadSanitizer build: octrees traced on several threads at once (kelp-render, the Python module's engine)"
tsan=-fsanitize=thread
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_BUILD_BENCH=OFF \
      -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
      -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan" >/dev/null
cmake --build build-tsan -j "$jobs" --target render_thread_tests render_tests kelp-render \
      python_engine_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 timeout 900 \
   ctest --output-on-failure -j "$jobs" --timeout 300 \
         -R '^(RenderThreads\.|RenderIdentical\.OneAndFourThreads$|PythonEngine\.)')

echo "== Windows: KeLP.dll cross-built with mingw-w64, the test suite under Wine"
bash scripts/test-win32.sh
