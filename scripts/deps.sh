#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# renderer need and this machine lacks. Safe to run again.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake g++ make pkg-config libgtest-dev libbenchmark-dev clang libclang-rt-14-dev \
           imagemagick libassimp-dev libcli11-dev valgrind; do
  have_pkg "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
