#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each one for a bounded time, starting from a
# scratch copy of its seeds so the repository's corpus stays as it is. Exits non-zero when a target
# crashes, hangs or trips a sanitizer; the input that did it is kept in build/fuzz/artifacts/<name>/.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Stack traces come out symbolized only when the sanitizers get the symbolizer's real path.
if symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(readlink -f "$symbolizer")}
fi

status=0
for harness in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$harness" _fuzz.cpp)
  corpus=$scratch/$name
  artifacts=build/fuzz/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  if [[ -d tests/fuzz/corpus/$name ]]; then cp -R "tests/fuzz/corpus/$name/." "$corpus/"; fi
  binary=build/fuzz/tests/fuzz/${name}_fuzz
  if [[ ! -x $binary ]]; then
    echo "== $name FAILED: no target; add it with kavro_add_fuzzer in tests/fuzz/CMakeLists.txt" >&2
    status=1
    continue
  fi
  echo "== $name: ${seconds}s" >&2
  if ! "$binary" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"; then
    echo "== $name FAILED; reproduce with: $binary $artifacts/<file>" >&2
    status=1
  fi
done
exit "$status"
