#!/usr/bin/env bash
# Runs one unit-test program and fails it when the process ended before its tests returned
# (an _Exit or exit from inside a test reports 0 to CTest without checking anything).
# GoogleTest creates TEST_PREMATURE_EXIT_FILE as the tests start and removes it once they end.
set -u
marker=$(mktemp -u "${TMPDIR:-/tmp}/kavro-unit-exit-XXXXXX")
TEST_PREMATURE_EXIT_FILE=$marker "$@"
status=$?
if [[ -e $marker ]]; then
  rm -f "$marker"
  echo "the test process ended before its tests finished (exit status $status)" >&2
  exit 1
fi
exit "$status"
