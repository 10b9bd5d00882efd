#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# renderer need and this machine lacks. Safe to run again.
set -euo pipefail
exec bash "$(dirname "$0")/install-missing.sh" \
  cmake g++ make pkg-config libgtest-dev libbenchmark-dev clang libclang-rt-14-dev \
  imagemagick libassimp-dev libcli11-dev valgrind
