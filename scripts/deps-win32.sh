#!/usr/bin/env bash
# Installs, from Debian's packages, what the Windows cross-build and its
# tests need and this machine lacks: the mingw-w64 compilers for 32-bit
# Windows, the GoogleTest sources (built for the target), and Wine with its
# 32-bit half. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need=()
for pkg in cmake make g++-mingw-w64-i686-posix googletest wine wine32:i386; do
  have_pkg "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
