#!/usr/bin/env bash
# Sets everything up, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh default
binary=build/default/app/kavro-desktop

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  # No desktop session: give the window a virtual display of its own and say where it is.
  display=:77
  Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  echo "No display found: the window runs on the virtual display $display." >&2
  echo "Take a look with: DISPLAY=$display import -window root -depth 8 /tmp/kavro.png" >&2
fi
# Not exec: the virtual display, if one was started, is ended when the program ends.
"$binary"
