#!/usr/bin/env bash
# Cross-builds the library as KeLP.dll, a 32-bit Windows DLL, with mingw-w64
# (cmake/i686-w64-mingw32.cmake) in build-win32/, and runs the whole test
# suite under Wine through CTest. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps-win32.sh

start=$SECONDS
jobs=$(nproc)
build=build-win32
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"

# One Wine session for the whole run, in the build's own prefix (the
# toolchain file names the same one for every test): the server and its
# services start once, here, and stay up until the end, so that no test pays
# for starting them and none keeps CTest waiting on a pipe they inherited.
export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
if ! wineboot -i >"$build/wineboot.log" 2>&1; then
  cat "$build/wineboot.log" >&2
  echo "test-win32.sh: wineboot failed" >&2
  exit 1
fi
rm -f "$build/wine-crashes.log"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
if [ -s "$build/wine-crashes.log" ]; then
  echo "== Wine crashed in its own code ending these runs, each made again:"
  cat "$build/wine-crashes.log"
fi
echo "== Windows DLL stage: $((SECONDS - start)) s on $jobs cores"
