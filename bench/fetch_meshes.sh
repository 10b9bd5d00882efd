#!/usr/bin/env bash
# Puts real scanned meshes for the benchmarks into build/bench-data/: the
# armadillo and the Chinese dragon from the data of Debian's libcgal-demo
# package (downloaded with apt, extracted here, not installed).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench-data
mkdir -p "$out"
if [ -f "$out/armadillo.off" ]; then exit 0; fi
work=$(mktemp -d)
(cd "$work" && apt-get download libcgal-demo >/dev/null)
dpkg-deb -x "$work"/libcgal-demo_*.deb "$work/x"
tar -xzf "$work/x/usr/share/doc/libcgal-dev/data.tar.gz" -C "$work" \
    data/meshes/armadillo.off data/meshes/ChineseDragon-10kv.off
cp "$work"/data/meshes/*.off "$out/"
rm -rf "$work"
ls -l "$out"
