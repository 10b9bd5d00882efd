#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests, the
# renderer and the Python module need and this machine lacks. Safe to run
# again.
set -euo pipefail
exec bash "$(dirname "$0")/install-missing.sh" \
  cmake g++ make pkg-config libgtest-dev libbenchmark-dev clang libclang-rt-14-dev \
  imagemagick libassimp-dev libcli11-dev valgrind \
  pybind11-dev python3-dev python3-numpy python3-pytest python3-tqdm \
  python3-venv python3-pip python3-setuptools python3-wheel
