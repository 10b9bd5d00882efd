#!/usr/bin/env bash
# Installs, from Debian's packages, those of the packages named on the
# command line that this machine lacks; a package of another architecture
# (name:i386) adds that architecture first. Safe to run again.
#
#   bash scripts/install-missing.sh cmake g++ wine32:i386
set -euo pipefail

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need=()
for pkg in "$@"; do
  have_pkg "$pkg" || need+=("$pkg")
done
((${#need[@]})) || exit 0

echo "installing: ${need[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
for pkg in "${need[@]}"; do
  case "$pkg" in
    *:*)
      arch="${pkg##*:}"
      if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        $SUDO dpkg --add-architecture "$arch"
      fi
      ;;
  esac
done
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
