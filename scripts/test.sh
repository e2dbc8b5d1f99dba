#!/usr/bin/env bash
# Sets everything up and runs every test: the formatting check, unit and end-to-end tests on the
# normal build, the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, each fuzz target for a short, bounded time on its seed corpus, and the Windows
# pieces under Wine.
# A failing step does not stop the ones after it, so one run shows every failure; the script
# exits non-zero if any step failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || exit 1

failed=()
step() {
  local name=$1
  shift
  echo "==> $name" >&2
  if ! "$@"; then
    echo "==> $name FAILED" >&2
    failed+=("$name")
  fi
}
# A later step that needs this build is skipped when it did not build.
built() { scripts/build.sh "$1" || { failed+=("build $1"); return 1; }; }

step "format" scripts/check-format.sh

if built default; then
  step "tests (default)" ctest --preset default -j "$(nproc)"
fi

if built asan; then
  step "unit tests (asan)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --preset asan -j "$(nproc)" -L unit
fi

if built tsan; then
  step "unit tests (tsan)" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --preset tsan -j "$(nproc)" -L unit
fi

step "fuzz" scripts/fuzz.sh 20

step "windows (mingw-w64, Wine)" scripts/test_windows.sh

if ((${#failed[@]})); then
  printf '==> failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "==> every step passed" >&2
