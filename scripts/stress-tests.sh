#!/usr/bin/env bash
# Shows that the tests hold on a busy machine: with one busy loop per core beside them, the unit
# tests of the normal and both sanitizer builds run five times over with twice as many jobs as
# cores, and the end-to-end tests twice. Not part of CI: it takes a while.
# Usage: scripts/stress-tests.sh
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || exit 1
cores=$(nproc)

for preset in default asan tsan; do
  scripts/build.sh "$preset" || exit 1
done

load=()
stop_load() { ((${#load[@]})) && kill "${load[@]}" 2>/dev/null; wait 2>/dev/null; }
trap stop_load EXIT
for ((i = 0; i < cores; ++i)); do
  (while :; do :; done) &
  load+=($!)
done
echo "==> $cores busy loops running; load average: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

failed=()
run() {
  local name=$1
  shift
  echo "==> $name" >&2
  if "$@"; then echo "==> $name: passed" >&2; else failed+=("$name"); echo "==> $name: FAILED" >&2; fi
}
repeat=(--repeat until-fail:5 -j $((2 * cores)) -L unit)
run "unit tests (default) x5" ctest --preset default "${repeat[@]}"
run "unit tests (asan) x5" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan "${repeat[@]}"
run "unit tests (tsan) x5" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --preset tsan "${repeat[@]}"
for round in 1 2; do
  run "end-to-end tests, round $round" ctest --preset default -j "$cores" -L e2e
done

echo "==> load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
if ((${#failed[@]})); then
  printf '==> failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "==> every run passed under load" >&2
