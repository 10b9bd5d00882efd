#!/usr/bin/env bash
# Puts real scanned meshes for the benchmarks into build/bench-data/: the
# Stanford bunny, the armadillo and the Chinese dragon from the data of
# Debian's libcgal-demo package (downloaded with apt, extracted here, not
# installed).
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/bench-data
meshes="bunny00.off armadillo.off ChineseDragon-10kv.off"
mkdir -p "$out"
missing=0
for m in $meshes; do [ -f "$out/$m" ] || missing=1; done
if [ "$missing" = 0 ]; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt's own user cannot write into a private temporary folder: as root,
# root downloads.
sandbox=()
if [ "$(id -u)" = 0 ]; then sandbox=(-o APT::Sandbox::User=root); fi
(cd "$work" && apt-get "${sandbox[@]}" download libcgal-demo >/dev/null)
dpkg-deb -x "$work"/libcgal-demo_*.deb "$work/x"
tar -xzf "$work/x/usr/share/doc/libcgal-dev/data.tar.gz" -C "$work" \
    $(for m in $meshes; do echo "data/meshes/$m"; done)
cp "$work"/data/meshes/*.off "$out/"
ls -l "$out"
