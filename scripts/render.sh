#!/usr/bin/env bash
# The first command to run: installs any missing Debian package, builds
# libKeLP and kelp-render in build/, renders the built-in scene and prints
# what the library did and where the picture is. Arguments go to
# kelp-render: a mesh file, -o picture.bmp, --threads 4, --help ...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
log="$root/build/render-build.log"
mkdir -p "$root/build"
echo "building kelp-render in $root/build ..." >&2
if ! { cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$root/build" -j "$(nproc)" --target kelp-render; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "render.sh: the build failed; the whole log is in $log" >&2
  exit 1
fi
exec "$root/build/tools/render/kelp-render" "$@"
