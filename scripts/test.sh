#!/usr/bin/env bash
# Sets everything up and runs every test: unit and end-to-end tests on the normal build,
# the unit tests again on the AddressSanitizer + UndefinedBehaviorSanitizer build, and each
# fuzz target for a short, bounded time on its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

scripts/build.sh default
ctest --preset default -j "$(nproc)"

scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$(nproc)" -L unit

scripts/fuzz.sh 20
