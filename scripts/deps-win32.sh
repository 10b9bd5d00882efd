#!/usr/bin/env bash
# Installs, from Debian's packages, what the Windows cross-build and its
# tests need and this machine lacks: the mingw-w64 compilers for 32-bit
# Windows, the GoogleTest sources (built for the target), and Wine with its
# 32-bit half. Safe to run again.
set -euo pipefail
exec bash "$(dirname "$0")/install-missing.sh" \
  cmake make g++-mingw-w64-i686-posix googletest wine wine32:i386
