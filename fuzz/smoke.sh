#!/usr/bin/env bash
# Bounded libFuzzer runs of every target (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer). FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELP_FUZZ=ON -DKELP_SANITIZE=ON -DKELP_BUILD_TESTS=OFF -DKELP_BUILD_BENCH=OFF \
  -DKELP_BUILD_TOOLS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" 
for dir in fuzz/*/; do
  name=$(basename "$dir")
  [ -f "$dir/$name.cpp" ] || continue
  work=$(mktemp -d)
  cp -r "$dir/corpus/." "$work/" 2>/dev/null || true
  # A target may ask for more time in fuzz/<name>/seconds, and for
  # libFuzzer options of its own (a per-input timeout, say) in
  # fuzz/<name>/options.
  run=$seconds
  if [ -z "${FUZZ_SECONDS:-}" ] && [ -f "$dir/seconds" ]; then run=$(cat "$dir/seconds"); fi
  options=()
  if [ -f "$dir/options" ]; then read -r -a options < "$dir/options"; fi
  # fuzz/<name>/variants lists other builds of the target (fuzz_<name>_<variant>),
  # each fuzzed from the same corpus for the same time.
  binaries=("fuzz_$name")
  if [ -f "$dir/variants" ]; then
    while read -r variant; do
      [ -n "$variant" ] && binaries+=("fuzz_${name}_$variant")
    done < "$dir/variants"
  fi
  for binary in "${binaries[@]}"; do
    echo "fuzzing $binary for ${run}s"
    ./build-fuzz/fuzz/$name/$binary -max_total_time="$run" -rss_limit_mb=2048 \
       -print_final_stats=1 "${options[@]}" "$work" 2>&1 | tail -n 12
  done
  rm -rf "$work"
done
