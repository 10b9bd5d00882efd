#!/bin/sh
# Runs a Windows program under Wine: the emulator through which CTest runs
# the tests of the cross-build (cmake/i686-w64-mingw32.cmake sets KELP_WINE
# and KELP_WINE_LOG).
#
# Wine 8 now and then crashes in its own code while a process ends, after
# the program is done: the Unix process dies of SIGSEGV (status 139), which
# no fault of a Windows program gives (those end with their exception's
# code). Such a run is made again, at most twice, and noted in KELP_WINE_LOG;
# the output passed on is that of the run that counts.
#
# With KELP_WINE_CHECKED_HEAP set, Wine checks its heap and fills freed
# blocks, so that a program working on freed memory faults at once instead
# of now and then.
if [ -n "$KELP_WINE_CHECKED_HEAP" ]; then
  WINEDEBUG=-all,warn+heap
  export WINEDEBUG
fi
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  "$KELP_WINE" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -ne 139 ] || [ "$attempt" -eq 3 ]; then break; fi
  echo "Wine crashed ending $* (run $attempt); ran it again" >>"${KELP_WINE_LOG:-/dev/null}"
  attempt=$((attempt + 1))
done
cat "$out"
cat "$err" >&2
exit "$status"
