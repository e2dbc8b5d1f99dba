#!/usr/bin/env bash
# Builds the Windows pieces (preset "mingw") and runs their tests under Wine, in a Wine prefix of
# its own that is created here and removed at the end, on a virtual display of its own (the
# single-instance guard's message window needs a window system): the unit tests, the hand-over
# between copies of a program on the real single-instance plugin, the start-up of the Windows
# program, and its resources read back from the .exe.
# Usage: scripts/test_windows.sh [-k pattern ...]   (passed on to unittest to pick tests)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset mingw >/dev/null
cmake --build --preset mingw

scratch=$(mktemp -d)
trap 'WINEPREFIX=$scratch/prefix timeout 30 wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask on first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix is made on the same display as the tests: a desktop process that Wine starts
# without one stays without a window driver for every later program of the prefix. Its
# processes end before the display does, and the script is not replaced by the run, so that
# the trap above still removes the prefix.
status=0
timeout 900 xvfb-run --auto-servernum --server-args="-screen 0 640x480x24" bash -c '
  echo "== creating the Wine prefix" >&2
  timeout 300 wineboot --init >/dev/null 2>&1 || exit 1
  status=0
  python3 -m unittest discover -v -s tests/windows -p "test_*.py" "$@" || status=$?
  timeout 30 wineserver -k 2>/dev/null
  timeout 30 wineserver -w 2>/dev/null
  exit $status' bash "$@" || status=$?
exit $status
